// Candles of any timeframe built from the held 1-minute history and today's ticks. Nothing
// here knows the chart kit: the chart panel hands the result to it as the initial load.
import { isRecord, readDecimalOrNull } from '../../services/fieldReading';

export interface Candle {
  /** Epoch milliseconds of the start of the candle's bucket. */
  timestamp: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
  vwap: number | null;
}

/** One of today's ticks, in arrival order; field names as the service sends them. */
export interface Tick {
  timestamp: number;
  price: number;
  /** Volume attributed to this tick when it arrived live. */
  qty: number;
  /** The day's cumulative traded volume as reported; 0 when absent. */
  total_traded_quantity: number;
  /** The exchange's average traded price of the day; 0 when absent. */
  average_traded_price: number;
}

const MINUTE_MS = 60_000;

/**
 * Start of the bucket holding time t. Buckets are whole multiples of T minutes from the Unix
 * epoch, not from the market open: in India time an hour bucket runs from half past to half
 * past, so the first hour candle of a day covers only 09:15 to 09:30.
 */
export function bucketOf(time: number, minutes: number): number {
  const size = minutes * MINUTE_MS;
  return Math.floor(time / size) * size;
}

/** History as received for 1 minute; otherwise consecutive candles of one bucket merged. */
export function mergeHistory(history: readonly Candle[], minutes: number): Candle[] {
  if (minutes === 1) return history.slice();
  const merged: Candle[] = [];
  let current: Candle | null = null;
  for (const candle of history) {
    const bucket = bucketOf(candle.timestamp, minutes);
    const volume = Number.isFinite(candle.volume) ? candle.volume : 0;
    if (current && current.timestamp === bucket) {
      if (candle.high > current.high) current.high = candle.high;
      if (candle.low < current.low) current.low = candle.low;
      current.close = candle.close;
      current.volume += volume;
      if (candle.vwap !== null) current.vwap = candle.vwap;
      continue;
    }
    current = { timestamp: bucket, open: candle.open, high: candle.high, low: candle.low, close: candle.close, volume, vwap: candle.vwap };
    merged.push(current);
  }
  return merged;
}

/**
 * Candles from today's ticks. A tick's volume is the rise of the cumulative volume over the
 * previous tick that had one; the first such tick brings its own `qty`. A cumulative value
 * that does not rise adds nothing (a falling one still becomes the new reference).
 */
export function buildTickCandles(ticks: readonly Tick[], minutes: number): Candle[] {
  const candles: Candle[] = [];
  let last: Candle | null = null;
  let previousCumulative = 0;
  for (const tick of ticks) {
    const cumulative = tick.total_traded_quantity || 0;
    let volume = 0;
    if (cumulative > 0) {
      if (previousCumulative > 0 && cumulative > previousCumulative) volume = cumulative - previousCumulative;
      else if (previousCumulative === 0) volume = tick.qty || 0;
      previousCumulative = cumulative;
    }
    const price = tick.price;
    const bucket = bucketOf(tick.timestamp, minutes);
    const atp = tick.average_traded_price > 0 ? tick.average_traded_price : null;
    if (last && last.timestamp === bucket) {
      if (price > last.high) last.high = price;
      if (price < last.low) last.low = price;
      last.close = price;
      last.volume += volume;
      if (atp !== null) last.vwap = atp;
      continue;
    }
    last = { timestamp: bucket, open: price, high: price, low: price, close: price, volume, vwap: atp };
    candles.push(last);
  }
  return candles;
}

/** History up to the first tick candle, then the tick candles: ticks win where both overlap. */
export function joinCandles(history: readonly Candle[], tickCandles: Candle[]): Candle[] {
  if (history.length === 0) return tickCandles;
  if (tickCandles.length === 0) return history.slice();
  const firstTick = tickCandles[0].timestamp;
  const joined: Candle[] = [];
  for (const candle of history) {
    if (candle.timestamp < firstTick) joined.push(candle);
  }
  for (const candle of tickCandles) joined.push(candle);
  return joined;
}

export function buildCandles(history: readonly Candle[], ticks: readonly Tick[], minutes: number): Candle[] {
  return joinCandles(mergeHistory(history, minutes), buildTickCandles(ticks, minutes));
}

function finiteOr(value: unknown, fallback: number): number {
  const read = readDecimalOrNull(value);
  return read === null || !Number.isFinite(read) ? fallback : read;
}

/** History candles as the service sends them; rows without a time or price are dropped. */
export function readHistoryCandles(data: unknown): Candle[] {
  if (!Array.isArray(data)) return [];
  const candles: Candle[] = [];
  for (const row of data) {
    if (!isRecord(row)) continue;
    const timestamp = finiteOr(row.timestamp, Number.NaN);
    const close = finiteOr(row.close, Number.NaN);
    if (!Number.isFinite(timestamp) || !Number.isFinite(close)) continue;
    const vwap = readDecimalOrNull(row.vwap);
    candles.push({
      timestamp,
      open: finiteOr(row.open, close),
      high: finiteOr(row.high, close),
      low: finiteOr(row.low, close),
      close,
      volume: finiteOr(row.volume, 0),
      vwap: vwap !== null && Number.isFinite(vwap) ? vwap : null,
    });
  }
  return candles;
}

/**
 * A tick time as epoch milliseconds: a number as it is, text holding a number as that
 * number, other text as a date-time; text that reads as none of these becomes now.
 */
export function tickTimeOf(value: unknown, now: number): number {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  if (typeof value === 'string') {
    const trimmed = value.trim();
    if (trimmed !== '' && Number.isFinite(Number(trimmed))) return Number(trimmed);
    const parsed = Date.parse(trimmed);
    if (Number.isFinite(parsed)) return parsed;
  }
  return now;
}

/** Today's ticks as the service sends them; rows without a price are dropped. */
export function readTicks(data: unknown, now: number): Tick[] {
  if (!Array.isArray(data)) return [];
  const ticks: Tick[] = [];
  for (const row of data) {
    if (!isRecord(row)) continue;
    const price = finiteOr(row.price, Number.NaN);
    if (!Number.isFinite(price)) continue;
    ticks.push({
      timestamp: tickTimeOf(row.timestamp, now),
      price,
      qty: finiteOr(row.qty, 0),
      total_traded_quantity: finiteOr(row.total_traded_quantity, 0),
      average_traded_price: finiteOr(row.average_traded_price, 0),
    });
  }
  return ticks;
}
