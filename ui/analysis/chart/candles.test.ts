import { describe, expect, it } from 'vitest';
import { bucketOf, buildCandles, buildTickCandles, joinCandles, mergeHistory, readHistoryCandles, readTicks, tickTimeOf, type Candle, type Tick } from './candles';

/** Epoch ms of an India wall-clock time (UTC+5:30) on 15 Dec 2026. */
const ist = (hh: number, mm: number, day = 15) => Date.UTC(2026, 11, day, hh, mm) - 330 * 60_000;
const minuteCandle = (time: number, price: number, extra: Partial<Candle> = {}): Candle => ({
  timestamp: time,
  open: price,
  high: price + 1,
  low: price - 1,
  close: price,
  volume: 1,
  vwap: null,
  ...extra,
});
const tick = (time: number, price: number, cumulative = 0, qty = 0, atp = 0): Tick => ({
  timestamp: time,
  price,
  qty,
  total_traded_quantity: cumulative,
  average_traded_price: atp,
});

describe('buckets are whole multiples of the timeframe from the epoch', () => {
  it.each([
    { minutes: 1, at: ist(9, 15), start: ist(9, 15) },
    { minutes: 5, at: ist(9, 17), start: ist(9, 15) },
    // In India time the hour buckets run from half past: the first covers 09:15 to 09:30 only.
    { minutes: 60, at: ist(9, 15), start: ist(8, 30) },
    { minutes: 60, at: ist(9, 29), start: ist(8, 30) },
    { minutes: 60, at: ist(9, 30), start: ist(9, 30) },
    // 90-minute buckets start 00:00, 01:30, 03:00 ... UTC; 09:15 IST is 03:45 UTC.
    { minutes: 90, at: ist(9, 15), start: ist(8, 30) },
    { minutes: 90, at: ist(10, 0), start: ist(10, 0) },
  ])('$minutes min: the bucket of a time', ({ minutes, at, start }) => {
    expect(bucketOf(at, minutes)).toBe(start);
  });

  it('the first hour candle of a day holds 15 one-minute candles, the next 60', () => {
    const history = Array.from({ length: 90 }, (_, i) => minuteCandle(ist(9, 15) + i * 60_000, 100 + i));
    const hours = mergeHistory(history, 60);
    expect(hours.map((c) => [c.timestamp, c.volume])).toEqual([
      [ist(8, 30), 15],
      [ist(9, 30), 60],
      [ist(10, 30), 15],
    ]);
  });
});

describe('merging history into a longer timeframe', () => {
  it('takes the first open, the extremes, the last close, the summed volume and the last known VWAP', () => {
    const history = [
      minuteCandle(ist(9, 15), 100, { open: 99, high: 104, low: 98, volume: 10, vwap: 100.5 }),
      minuteCandle(ist(9, 16), 102, { high: 106, low: 101, volume: Number.NaN, vwap: 101 }),
      minuteCandle(ist(9, 17), 97, { high: 103, low: 95, volume: 5, vwap: null }),
      minuteCandle(ist(9, 20), 110, { open: 108, volume: 7 }),
    ];
    expect(mergeHistory(history, 5)).toEqual([
      { timestamp: ist(9, 15), open: 99, high: 106, low: 95, close: 97, volume: 15, vwap: 101 },
      { timestamp: ist(9, 20), open: 108, high: 111, low: 109, close: 110, volume: 7, vwap: null },
    ]);
  });

  it('leaves 1-minute history as received', () => {
    const history = [minuteCandle(ist(9, 15, 12), 1), minuteCandle(ist(9, 15, 11), 2)];
    expect(mergeHistory(history, 1)).toEqual(history);
  });
});

describe('candles from ticks', () => {
  it('counts volume as the rise of the cumulative value, the first one by its own quantity', () => {
    const ticks = [
      tick(ist(9, 15), 100, 0, 5), // no cumulative: nothing, reference unchanged
      tick(ist(9, 15) + 1000, 101, 100, 7), // first cumulative: its own qty
      tick(ist(9, 15) + 2000, 99, 130, 3), // rise of 30
      tick(ist(9, 16), 98, 130, 4), // no rise: nothing
      tick(ist(9, 16) + 1000, 97, 120, 4), // fell: nothing, reference now 120
      tick(ist(9, 16) + 2000, 96, 150, 1), // rise of 30 over 120
    ];
    expect(buildTickCandles(ticks, 1).map((c) => c.volume)).toEqual([37, 30]);
  });

  it('widens the candle of the bucket and keeps the latest positive average price', () => {
    const ticks = [tick(ist(9, 15), 100, 0, 0, 99.5), tick(ist(9, 16), 105, 0, 0, 0), tick(ist(9, 17), 95, 0, 0, 100.2), tick(ist(9, 20), 96)];
    expect(buildTickCandles(ticks, 5)).toEqual([
      { timestamp: ist(9, 15), open: 100, high: 105, low: 95, close: 95, volume: 0, vwap: 100.2 },
      { timestamp: ist(9, 20), open: 96, high: 96, low: 96, close: 96, volume: 0, vwap: null },
    ]);
  });
});

describe('joining history and tick candles', () => {
  const history = [minuteCandle(ist(15, 28, 14), 1), minuteCandle(ist(9, 15), 2), minuteCandle(ist(9, 16), 3), minuteCandle(ist(9, 17), 4)];
  const fromTicks = buildTickCandles([tick(ist(9, 16) + 30_000, 50), tick(ist(9, 18), 51)], 1);

  it.each([
    { name: 'no history: the tick candles', history: [], ticks: fromTicks, closes: [50, 51] },
    { name: 'no ticks: the history', history, ticks: [], closes: [1, 2, 3, 4] },
    { name: 'overlap: history before the first tick candle, then the ticks', history, ticks: fromTicks, closes: [1, 2, 50, 51] },
  ])('$name', ({ history, ticks, closes }) => {
    expect(joinCandles(history, ticks).map((c) => c.close)).toEqual(closes);
  });

  it('drops history from the first tick candle\'s bucket onwards at any timeframe', () => {
    const candles = buildCandles(history, [tick(ist(9, 17), 60)], 5);
    expect(candles.map((c) => [c.timestamp, c.close])).toEqual([
      [ist(15, 25, 14), 1],
      [ist(9, 15), 60],
    ]);
  });
});

describe('reading the service', () => {
  const now = Date.UTC(2026, 11, 15, 6, 0);

  it.each([
    { value: 1_765_000_000_000, time: 1_765_000_000_000 },
    { value: '1765000000000', time: 1_765_000_000_000 },
    { value: '2026-12-15T09:15:00+05:30', time: ist(9, 15) },
    { value: 'not a time', time: now },
    { value: null, time: now },
  ])('a tick time of $value', ({ value, time }) => {
    expect(tickTimeOf(value, now)).toBe(time);
  });

  it('keeps rows it can draw and fills absent fields', () => {
    expect(readTicks([{ timestamp: '1000', price: '101.5' }, { timestamp: 1, price: null }, 'junk'], now)).toEqual([
      { timestamp: 1000, price: 101.5, qty: 0, total_traded_quantity: 0, average_traded_price: 0 },
    ]);
    expect(readHistoryCandles([{ timestamp: 60_000, close: 5 }, { close: 6 }, { timestamp: 1, open: 1, high: 2, low: 0.5, close: 1.5, volume: 9, vwap: 1.2 }])).toEqual([
      { timestamp: 60_000, open: 5, high: 5, low: 5, close: 5, volume: 0, vwap: null },
      { timestamp: 1, open: 1, high: 2, low: 0.5, close: 1.5, volume: 9, vwap: 1.2 },
    ]);
  });
});
