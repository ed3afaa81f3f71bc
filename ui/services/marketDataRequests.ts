// The plain GET requests that the chart, algo and analysis parts send to the market
// data service themselves. They have no failure records of their own: any failure, a
// status other than 2xx or `success` false is simply "no result" (null) for the caller.
import { isRecord } from './fieldReading';
import { globalFetch, requestJson, trimBase, type FetchLike } from './httpJson';
import { getServiceAddresses } from './serviceAddresses';

const indiaDateFormat = new Intl.DateTimeFormat('en-CA', { timeZone: 'Asia/Kolkata', year: 'numeric', month: '2-digit', day: '2-digit' });

/** The calendar date in India, YYYY-MM-DD: the form every date sent to the services takes. */
export function indiaDate(at: Date | number): string {
  return indiaDateFormat.format(typeof at === 'number' ? new Date(at) : at);
}

export type SpotIndex = 'nifty' | 'sensex';

// Ids are digits and dates are YYYY-MM-DD, so they go into the path as they are.
export const marketDataPaths = {
  data: () => '/data',
  ohlc: (instrumentId: number | string, startDate: string, endDate: string) => `/get_ohlc/${instrumentId}?start_date=${startDate}&end_date=${endDate}&interval=1`,
  chartTicks: (instrumentId: number | string, date: string) => `/get_chart_ticks/${instrumentId}?date=${date}`,
  cpr: (index: SpotIndex) => `/cpr/${index}`,
  oiSnapshot: (index: SpotIndex) => `/oi_snapshot/${index}`,
  oiHistory: (index: SpotIndex) => `/oi_history/${index}`,
  oiBaseline: (index: SpotIndex) => `/oi_baseline/${index}`,
};

export interface DirectRequestOptions {
  baseUrl?: string;
  fetch?: FetchLike;
}

/** One direct GET; the answer record, or null for any kind of failure. */
export async function getMarketData(path: string, options: DirectRequestOptions = {}): Promise<Record<string, unknown> | null> {
  const base = trimBase(options.baseUrl ?? getServiceAddresses().marketDataBaseUrl);
  const outcome = await requestJson(options.fetch ?? globalFetch, `${base}${path}`, { method: 'GET', mapHttpErrors: true });
  if (outcome.kind !== 'answer' || !isRecord(outcome.body) || outcome.body.success === false) return null;
  return outcome.body;
}
