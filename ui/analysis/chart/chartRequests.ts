// The chart's own requests to the market data service. An unreachable service is an error
// (logged by the panel); an answer with `success` false or no rows is simply no data.
import { isRecord } from '../../services/fieldReading';
import { globalFetch, requestJson, trimBase, type FetchLike } from '../../services/httpJson';
import { indiaDate, marketDataPaths } from '../../services/marketDataRequests';
import { getServiceAddresses } from '../../services/serviceAddresses';
import { readHistoryCandles, readTicks } from './candles';
import type { ChartDataSource } from './chartSession';
import { readCprLevels, type CprLevels } from './overlays';
import { cprIndexFor, previousWeekdays } from './timeframes';

export interface ChartRequestOptions {
  baseUrl?: string;
  fetch?: FetchLike;
  now?: () => number;
}

async function getRows(path: string, options: ChartRequestOptions): Promise<unknown[]> {
  const base = trimBase(options.baseUrl ?? getServiceAddresses().marketDataBaseUrl);
  const outcome = await requestJson(options.fetch ?? globalFetch, `${base}${path}`, { method: 'GET', mapHttpErrors: true });
  if (outcome.kind === 'no-answer') throw outcome.error;
  if (outcome.kind !== 'answer' || !isRecord(outcome.body) || outcome.body.success !== true) return [];
  return Array.isArray(outcome.body.data) ? outcome.body.data : [];
}

/** The computer's calendar day as YYYY-MM-DD: the weekdays are walked on that calendar. */
export function calendarDate(day: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${day.getFullYear()}-${pad(day.getMonth() + 1)}-${pad(day.getDate())}`;
}

export function serviceChartSource(instrumentId: number, options: ChartRequestOptions = {}): ChartDataSource {
  const now = options.now ?? Date.now;
  return {
    async history() {
      const [older, newer] = previousWeekdays(new Date(now()));
      return readHistoryCandles(await getRows(marketDataPaths.ohlc(instrumentId, calendarDate(older), calendarDate(newer)), options));
    },
    async ticks() {
      return readTicks(await getRows(marketDataPaths.chartTicks(instrumentId, indiaDate(now())), options), now());
    },
  };
}

/** The spot's CPR levels, or null for any failure: a chart without them simply draws none. */
export async function fetchCprLevels(instrumentId: number, options: ChartRequestOptions = {}): Promise<CprLevels | null> {
  const base = trimBase(options.baseUrl ?? getServiceAddresses().marketDataBaseUrl);
  const outcome = await requestJson(options.fetch ?? globalFetch, `${base}${marketDataPaths.cpr(cprIndexFor(instrumentId))}`, {
    method: 'GET',
    mapHttpErrors: true,
  });
  if (outcome.kind !== 'answer' || !isRecord(outcome.body) || outcome.body.success !== true) return null;
  return readCprLevels(outcome.body.cpr);
}
