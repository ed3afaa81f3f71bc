import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryBackend, setStorageBackend } from '../../state/persistentStorage';
import {
  browserTimers,
  createStraddleSeriesStore,
  getStraddleAxis,
  getVisiblePoints,
  MAX_POINTS,
  startStraddleRecorder,
  STRADDLE_STORAGE_KEY,
  zoomIn,
  zoomOut,
  type StraddleIndex,
  type StraddleInputs,
  type StraddlePoint,
} from './straddleSeries';

const start = new Date(2026, 11, 15, 9, 20, 0).getTime();

function point(k: number, price = 200 + k): StraddlePoint {
  return { time: `09:${String(k % 60).padStart(2, '0')}:00`, price, strike: 23500, timestamp: start - 1000 * (100 - k) };
}

describe('straddle recorder', () => {
  let memory: ReturnType<typeof createMemoryBackend>;
  let inputs: Record<StraddleIndex, StraddleInputs>;
  let logs: unknown[][];

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(start);
    memory = createMemoryBackend();
    setStorageBackend(memory);
    logs = [];
    inputs = {
      NIFTY: { rows: [{ strike: 23450, straddle: 250 }, { strike: 23500, straddle: 201.236 }], atmStrike: 23500 },
      SENSEX: { rows: [], atmStrike: null },
    };
  });
  afterEach(() => {
    vi.useRealTimers();
    setStorageBackend(null);
  });

  function record() {
    const store = createStraddleSeriesStore();
    const stop = startStraddleRecorder({
      store,
      getInputs: (index) => inputs[index],
      now: () => Date.now(),
      timers: browserTimers,
      log: (...parts) => logs.push(parts),
      logError: (...parts) => logs.push(parts),
    });
    return { store, stop };
  }

  it('samples each index every 30 s, skipping an index without a priced ATM row', () => {
    const { store, stop } = record();
    vi.advanceTimersByTime(29_999);
    expect(store.getState().nifty).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(store.getState().nifty).toEqual([{ time: '09:20:30', price: 201.24, strike: 23500, timestamp: start + 30_000 }]);
    expect(store.getState().sensex).toEqual([]);

    // The expiry changes to one whose ATM row has no straddle yet: no point, same series.
    inputs.NIFTY = { rows: [{ strike: 23600, straddle: 0 }], atmStrike: 23600 };
    inputs.SENSEX = { rows: [{ strike: 80000, straddle: 612.5 }], atmStrike: 80000 };
    vi.advanceTimersByTime(30_000);
    expect(store.getState().nifty).toHaveLength(1);
    expect(store.getState().sensex.map((p) => p.price)).toEqual([612.5]);
    expect(logs.some(([text]) => text === '📊 SENSEX chart data point added:')).toBe(true);
    stop();
  });

  it('keeps the newest 1000 points, dropping the oldest at each new sample', () => {
    const { store, stop } = record();
    store.getState().replace(Array.from({ length: MAX_POINTS }, (_, k) => point(k)), []);
    vi.advanceTimersByTime(30_000);
    const nifty = store.getState().nifty;
    expect(nifty).toHaveLength(MAX_POINTS);
    expect(nifty[0]).toEqual(point(1));
    expect(nifty[MAX_POINTS - 1]!.timestamp).toBe(start + 30_000);
    stop();
  });

  it("saves one second after the last change and reloads only today's points", () => {
    const first = record();
    vi.advanceTimersByTime(30_000);
    expect(memory.data.has(STRADDLE_STORAGE_KEY)).toBe(false);
    vi.advanceTimersByTime(1000);
    const saved = JSON.parse(memory.data.get(STRADDLE_STORAGE_KEY)!);
    expect(saved.date).toBe('Tue Dec 15 2026');
    expect(saved.nifty).toHaveLength(1);
    first.stop();

    const again = record();
    expect(again.store.getState().nifty).toEqual(saved.nifty);
    expect(logs.some(([text]) => text === '📊 Loaded NIFTY chart data from localStorage')).toBe(true);
    again.stop();
  });

  it("drops yesterday's points and overwrites them at the next save", () => {
    memory.data.set(STRADDLE_STORAGE_KEY, JSON.stringify({ date: 'Mon Dec 14 2026', nifty: [point(1)], sensex: [point(2)] }));
    const { store, stop } = record();
    expect(store.getState().nifty).toEqual([]);
    expect(logs.some(([text]) => text === '📊 Old chart data (not from today) — will be overwritten on save')).toBe(true);
    vi.advanceTimersByTime(31_000);
    const saved = JSON.parse(memory.data.get(STRADDLE_STORAGE_KEY)!);
    expect(saved.date).toBe('Tue Dec 15 2026');
    expect(saved.nifty.map((p: StraddlePoint) => p.timestamp)).toEqual([start + 30_000]);
    expect(saved.sensex).toEqual([]);
    stop();
  });

  it('starts an index empty when its saved list is damaged, keeping the other', () => {
    memory.data.set(STRADDLE_STORAGE_KEY, JSON.stringify({ date: 'Tue Dec 15 2026', nifty: [{ price: 'x' }], sensex: [point(2)] }));
    const { store, stop } = record();
    expect(store.getState().nifty).toEqual([]);
    expect(store.getState().sensex).toEqual([point(2)]);
    expect(logs.some(([text]) => text === 'Error loading NIFTY chart data:')).toBe(true);
    stop();
  });
});

describe('straddle chart view', () => {
  it.each([
    { name: 'in on 12 points', total: 12, from: null, step: zoomIn, to: 10 },
    { name: 'in again stays at 10', total: 12, from: 10, step: zoomIn, to: 10 },
    { name: 'in on 100', total: 100, from: null, step: zoomIn, to: 70 },
    { name: 'out from 70 of 100', total: 100, from: 70, step: zoomOut, to: 91 },
    { name: 'out stops at every point', total: 100, from: 91, step: zoomOut, to: 100 },
    { name: 'in with a single point', total: 1, from: null, step: zoomIn, to: null },
  ])('zoom $name', ({ total, from, step, to }) => {
    expect(step(from, total)).toBe(to);
  });

  it('shows the newest points of the zoom window', () => {
    const points = Array.from({ length: 12 }, (_, k) => point(k));
    expect(getVisiblePoints(points, 10)).toEqual(points.slice(2));
    expect(getVisiblePoints(points, null)).toBe(points);
  });

  it.each([
    { name: 'a flat day gets ₹5 either side', prices: [200, 200, 200], axis: { min: 195, max: 205 } },
    { name: 'a wide range gets 8 %', prices: [100, 200, 300], axis: { min: 84, max: 316 } },
    // 100 prices 1..100: low is the 3rd (3), high the 98th (98); pad 7.6.
    { name: 'the extreme 2 % is ignored', prices: Array.from({ length: 100 }, (_, k) => k + 1), axis: { min: -5, max: 106 } },
  ])('vertical axis: $name', ({ prices, axis }) => {
    expect(getStraddleAxis(prices)).toEqual(axis);
  });
});
