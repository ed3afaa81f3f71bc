import { describe, expect, it } from 'vitest';
import { CandleEmaTracker, fullEma, type Candle } from './candleEmaTracker';

const T0 = Date.UTC(2026, 0, 5, 4, 0); // a whole minute
const minute = (k: number) => T0 + k * 60_000;
const candle = (k: number, close: number, vwap: number | null = 100): Candle => ({ timestamp: minute(k), open: close, high: close, low: close, close, vwap });

/** One tick per listed minute at second 5, with the close as price. */
function feed(tracker: CandleEmaTracker, closes: readonly number[], firstMinute = 0) {
  return closes.map((close, k) => tracker.onTick(close, 100, minute(firstMinute + k) + 5000));
}

describe('candle EMA tracker', () => {
  it('has no EMA before nine candles have closed; the ninth gives the plain average of the nine closes', () => {
    const tracker = new CandleEmaTracker(() => T0);
    const results = feed(tracker, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    // The tenth minute's first tick closes the ninth candle.
    expect(results.slice(0, 9).every((r) => r?.ema === null && r.closedSnapshot === null)).toBe(true);
    expect(results[9]?.closedSnapshot?.ema).toBe(5);
    expect(results[9]?.ema).toBeCloseTo(10 * 0.2 + 5 * 0.8, 10);
    // Later candles step the EMA: close × 0.2 + EMA × 0.8.
    const next = tracker.onTick(11, 100, minute(10) + 1000);
    expect(next?.closedSnapshot?.ema).toBeCloseTo(10 * 0.2 + 5 * 0.8, 10);
  });

  it('makes no candle for a minute without ticks', () => {
    const tracker = new CandleEmaTracker(() => T0);
    tracker.onTick(10, 100, minute(0));
    tracker.onTick(20, 100, minute(5));
    expect(tracker.candles.map((c) => c.timestamp)).toEqual([minute(0)]);
    expect(tracker.currentCandle?.timestamp).toBe(minute(5));
  });

  it('keeps high, low, close and the last VWAP of a forming candle, and ignores prices that are not above 0', () => {
    const tracker = new CandleEmaTracker(() => T0);
    tracker.onTick(10, 99, minute(0));
    tracker.onTick(12, 0, minute(0) + 1000);
    tracker.onTick(9, 101, minute(0) + 2000);
    expect(tracker.onTick(0, 100, minute(0) + 3000)).toBeNull();
    expect(tracker.currentCandle).toEqual({ timestamp: minute(0), open: 10, high: 12, low: 9, close: 9, vwap: 101 });
  });

  it.each([
    ['last seed candle in the current minute keeps forming with live ticks', 8, 8, minute(8)],
    ['seed ending a minute earlier closes nothing until a live tick opens a new minute', 9, 9, null],
  ])('%s', (_name, nowMinute, closedCount, forming) => {
    const tracker = new CandleEmaTracker(() => minute(nowMinute) + 30_000);
    tracker.seedCandles(Array.from({ length: 9 }, (_, k) => candle(k, 100 + k)));
    expect(tracker.candles).toHaveLength(closedCount);
    expect(tracker.currentCandle?.timestamp ?? null).toBe(forming);
    // The first live tick of the current minute closes nothing in either case.
    const result = tracker.onTick(200, 100, minute(nowMinute) + 50_000);
    expect(result?.closedSnapshot).toBeNull();
    expect(tracker.candles).toHaveLength(closedCount);
  });

  it('seeds the closed EMA and the last closed snapshot from history', () => {
    const tracker = new CandleEmaTracker(() => minute(30));
    const list = Array.from({ length: 12 }, (_, k) => candle(k, 90 + k, 95));
    tracker.seedCandles(list);
    expect(tracker.closedEma).toBeCloseTo(fullEma(list) ?? Number.NaN, 12);
    expect(tracker.lastClosedSnapshot).toMatchObject({ timestamp: minute(11), ema: tracker.closedEma, vwap: 95 });
  });
});
