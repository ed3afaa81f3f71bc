// Live prices for one chart: which stream events belong to it, when a tick happened, how much
// volume it brought, and what the newest candle becomes.
import { isRecord, readDecimalOrNull } from '../../services/fieldReading';
import { bucketOf, type Candle, type Tick } from './candles';

export const SPOT_IDS = { NIFTY: 26000, SENSEX: 26065 } as const;

/** Past this many held ticks the list is cut to the newest TICKS_KEPT, so a day-long panel stays bounded. */
export const TICK_CAP = 50_000;
export const TICKS_KEPT = 30_000;

const DAY_MS = 86_400_000;
/** Below this an exchange time is in seconds (10^12 ms is September 2001). */
const MILLISECOND_FLOOR = 1e12;

/** A price update for one instrument, in the touchline's own field names. */
export interface Touchline {
  last_traded_price?: unknown;
  timestamp?: unknown;
  exchange_timestamp?: unknown;
  last_update_time?: unknown;
  last_traded_time?: unknown;
  total_traded_quantity?: unknown;
  last_traded_quantity?: unknown;
  average_traded_price?: unknown;
}

export type ChartEvent = 'touchline' | 'option_chain_delta' | 'spot_update';
export const CHART_EVENTS: readonly ChartEvent[] = ['touchline', 'option_chain_delta', 'spot_update'];

/** The event as a touchline for this instrument, or null when it is about another one. */
export function touchlineFor(event: ChartEvent, payload: unknown, instrumentId: number, now: number): Touchline | null {
  if (!isRecord(payload)) return null;
  switch (event) {
    case 'touchline':
      return readDecimalOrNull(payload.exchange_instrument_id) === instrumentId ? payload : null;
    case 'option_chain_delta':
      if (readDecimalOrNull(payload.instrument_id) !== instrumentId) return null;
      return { last_traded_price: payload.price, last_traded_quantity: 0, last_traded_time: now };
    case 'spot_update': {
      const index = payload.index;
      const forNifty = (index === 'nifty' || index === 'NIFTY') && instrumentId === SPOT_IDS.NIFTY;
      const forSensex = (index === 'sensex' || index === 'SENSEX') && instrumentId === SPOT_IDS.SENSEX;
      if (!forNifty && !forSensex) return null;
      return { last_traded_price: payload.spot, last_traded_quantity: 0, last_traded_time: now };
    }
  }
}

function numberOrNull(value: unknown): number | null {
  if (value === undefined || value === null || value === '') return null;
  const read = readDecimalOrNull(value);
  return read !== null && Number.isFinite(read) ? read : null;
}

/**
 * When the tick happened. The event's own millisecond `timestamp` wins; otherwise the first
 * exchange time present, read as seconds when small. An exchange time more than a day from
 * now is a clock or unit fault, so the tick is placed at now instead of far off the chart.
 */
export function touchlineTime(line: Touchline, now: number): number {
  const stamp = numberOrNull(line.timestamp);
  if (stamp !== null && stamp > 0) return stamp;
  const fallback = [line.exchange_timestamp, line.last_update_time, line.last_traded_time].map(numberOrNull).find((v) => v !== null);
  if (fallback === undefined || fallback === null) return now;
  const time = fallback < MILLISECOND_FLOOR ? fallback * 1000 : fallback;
  return Math.abs(time - now) > DAY_MS ? now : time;
}

/**
 * Volume a live tick brings and the new last cumulative volume. Unlike a rebuild, an
 * unchanged or falling cumulative value still counts the tick's own traded quantity.
 */
export function liveVolume(line: Touchline, lastCumulative: number): { volume: number; cumulative: number } {
  const cumulative = numberOrNull(line.total_traded_quantity) ?? 0;
  const traded = numberOrNull(line.last_traded_quantity) ?? 0;
  if (cumulative <= 0) return { volume: traded, cumulative: lastCumulative };
  if (lastCumulative > 0 && cumulative >= lastCumulative) {
    const rise = cumulative - lastCumulative;
    return { volume: rise === 0 ? traded : rise, cumulative };
  }
  return { volume: traded, cumulative };
}

/** The tick to hold for a touchline, or null when it carries no price. */
export function tickFromTouchline(line: Touchline, lastCumulative: number, now: number): { tick: Tick; cumulative: number } | null {
  const price = numberOrNull(line.last_traded_price);
  if (price === null || price === 0) return null;
  const { volume, cumulative } = liveVolume(line, lastCumulative);
  return {
    tick: {
      timestamp: touchlineTime(line, now),
      price,
      qty: volume,
      total_traded_quantity: numberOrNull(line.total_traded_quantity) ?? 0,
      average_traded_price: numberOrNull(line.average_traded_price) ?? 0,
    },
    cumulative,
  };
}

/** Appends in place; past the cap the oldest ticks go so that TICKS_KEPT remain. */
export function appendTick(ticks: Tick[], tick: Tick): void {
  ticks.push(tick);
  if (ticks.length > TICK_CAP) ticks.splice(0, ticks.length - TICKS_KEPT);
}

export type LiveAction = 'UPDATE' | 'APPEND';

/** What the newest candle becomes: the same bucket updates it, any other starts a new one. */
export function liveCandle(newest: Candle | null, tick: Tick, minutes: number): { candle: Candle; action: LiveAction } {
  const bucket = bucketOf(tick.timestamp, minutes);
  const atp = tick.average_traded_price !== 0 ? tick.average_traded_price : null;
  if (newest && newest.timestamp === bucket) {
    return {
      action: 'UPDATE',
      candle: {
        timestamp: bucket,
        open: newest.open,
        high: Math.max(newest.high, tick.price),
        low: Math.min(newest.low, tick.price),
        close: tick.price,
        volume: (newest.volume || 0) + tick.qty,
        vwap: atp ?? newest.vwap ?? null,
      },
    };
  }
  return {
    action: 'APPEND',
    candle: { timestamp: bucket, open: tick.price, high: tick.price, low: tick.price, close: tick.price, volume: tick.qty, vwap: atp },
  };
}
