// The day's ATM straddle premium of both indices, sampled every 30 s from the moment the
// terminal starts (also while the chart is hidden or not yet loaded) and kept for the rest of
// the day in the persistent store, so a restart at noon still shows the morning.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { readText, writeJson } from '../../state/persistentStorage';
import { formatClock } from '../../state/orderRecords';

export type StraddleIndex = 'NIFTY' | 'SENSEX';

export interface StraddlePoint {
  time: string;
  price: number;
  strike: number;
  timestamp: number;
}

export interface StraddleSeriesState {
  nifty: readonly StraddlePoint[];
  sensex: readonly StraddlePoint[];
  clear: (index: StraddleIndex) => void;
  append: (index: StraddleIndex, point: StraddlePoint) => void;
  replace: (nifty: readonly StraddlePoint[], sensex: readonly StraddlePoint[]) => void;
}

export const STRADDLE_STORAGE_KEY = 'atmChartData';
export const SAMPLE_INTERVAL_MS = 30_000;
export const MAX_POINTS = 1000;
export const SAVE_DELAY_MS = 1000;

const fieldOf = (index: StraddleIndex) => (index === 'NIFTY' ? 'nifty' : 'sensex');

export function createStraddleSeriesStore(): StoreApi<StraddleSeriesState> {
  return createStore<StraddleSeriesState>()((set, get) => ({
    nifty: [],
    sensex: [],
    clear: (index) => set({ [fieldOf(index)]: [] }),
    append: (index, point) => {
      const next = [...get()[fieldOf(index)], point];
      set({ [fieldOf(index)]: next.length > MAX_POINTS ? next.slice(next.length - MAX_POINTS) : next });
    },
    replace: (nifty, sensex) => set({ nifty, sensex }),
  }));
}

export interface StraddleRow {
  strike: number | string;
  straddle?: number;
}

export interface StraddleInputs {
  rows: readonly StraddleRow[];
  atmStrike: number | null;
}

export interface Timers {
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (id: unknown) => void;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (id: unknown) => void;
}

export const browserTimers: Timers = {
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
};

export interface StraddleRecorderDeps {
  store: StoreApi<StraddleSeriesState>;
  /** The latest selected-expiry chain and ATM strike of an index, read at each sample. */
  getInputs: (index: StraddleIndex) => StraddleInputs;
  now: () => number;
  timers: Timers;
  log?: (...parts: unknown[]) => void;
  logError?: (...parts: unknown[]) => void;
}

/** The stored date: "Mon Jan 06 2025", the local calendar day. */
export function getDayText(time: number): string {
  return new Date(time).toDateString();
}

function isPoint(value: unknown): value is StraddlePoint {
  if (typeof value !== 'object' || value === null) return false;
  const p = value as Record<string, unknown>;
  return typeof p.time === 'string' && typeof p.price === 'number' && typeof p.strike === 'number' && typeof p.timestamp === 'number';
}

function readPoints(value: unknown): StraddlePoint[] {
  if (!Array.isArray(value) || !value.every(isPoint)) throw new Error('not a list of chart points');
  return value.slice(-MAX_POINTS);
}

/**
 * Loads today's saved series into the store. Anything from another day is left out; it is
 * overwritten by the next save.
 */
export function loadSavedSeries(deps: Pick<StraddleRecorderDeps, 'store' | 'now' | 'log' | 'logError'>): void {
  const log = deps.log ?? console.log;
  const logError = deps.logError ?? console.error;
  const text = readText(STRADDLE_STORAGE_KEY, (error) => {
    logError('Error loading NIFTY chart data:', error);
    logError('Error loading SENSEX chart data:', error);
  });
  if (text === null) return;
  let saved: Record<string, unknown>;
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed !== 'object' || parsed === null) return;
    saved = parsed as Record<string, unknown>;
  } catch {
    return;
  }
  if (saved.date !== getDayText(deps.now())) {
    log('📊 Old chart data (not from today) — will be overwritten on save');
    return;
  }
  const lists: Record<'nifty' | 'sensex', StraddlePoint[]> = { nifty: [], sensex: [] };
  for (const index of ['NIFTY', 'SENSEX'] as const) {
    const field = fieldOf(index);
    if (saved[field] === undefined) continue;
    try {
      lists[field] = readPoints(saved[field]);
      log(`📊 Loaded ${index} chart data from localStorage`);
    } catch (error) {
      logError(`Error loading ${index} chart data:`, error);
    }
  }
  deps.store.getState().replace(lists.nifty, lists.sensex);
}

/** Takes one sample of each index; exported so tests and the recorder share it. */
export function createSampler(deps: StraddleRecorderDeps): () => void {
  const lastSample: Record<StraddleIndex, number> = { NIFTY: 0, SENSEX: 0 };
  const log = deps.log ?? console.log;
  return () => {
    for (const index of ['NIFTY', 'SENSEX'] as const) {
      const { rows, atmStrike } = deps.getInputs(index);
      if (rows.length === 0 || atmStrike === null) continue;
      const row = rows.find((r) => Number(r.strike) === atmStrike);
      const straddle = row?.straddle;
      if (typeof straddle !== 'number' || !(straddle > 0)) continue;
      const time = deps.now();
      if (time - lastSample[index] < SAMPLE_INTERVAL_MS) continue;
      lastSample[index] = time;
      const point: StraddlePoint = { time: formatClock(new Date(time)), price: Math.round(straddle * 100) / 100, strike: atmStrike, timestamp: time };
      deps.store.getState().append(index, point);
      log(`📊 ${index} chart data point added:`, point);
    }
  };
}

/**
 * Starts the day's recording: loads today's points, samples every 30 s and saves one second
 * after the last change. Returns the function that stops it.
 */
export function startStraddleRecorder(deps: StraddleRecorderDeps): () => void {
  loadSavedSeries(deps);
  const sample = createSampler(deps);
  const logError = deps.logError ?? console.error;
  const { timers, store } = deps;
  let saveTimer: unknown = null;
  const save = () => {
    saveTimer = null;
    const { nifty, sensex } = store.getState();
    const error = writeJson(STRADDLE_STORAGE_KEY, { date: getDayText(deps.now()), nifty, sensex });
    if (error) logError('Error saving chart data:', error);
  };
  const unsubscribe = store.subscribe((state, previous) => {
    if (state.nifty === previous.nifty && state.sensex === previous.sensex) return;
    if (saveTimer !== null) timers.clearTimeout(saveTimer);
    saveTimer = timers.setTimeout(save, SAVE_DELAY_MS);
  });
  const interval = timers.setInterval(sample, SAMPLE_INTERVAL_MS);
  return () => {
    timers.clearInterval(interval);
    unsubscribe();
    if (saveTimer !== null) {
      timers.clearTimeout(saveTimer);
      save();
    }
  };
}

/** Zoom "+": the last 70 % of the shown span, never fewer than 10 points. Null means all points. */
export function zoomIn(length: number | null, total: number): number | null {
  if (total < 2) return length;
  return Math.max(10, Math.floor(0.7 * (length ?? total)));
}

/** Zoom "-": 130 % of the shown span, at most every point. */
export function zoomOut(length: number | null, total: number): number | null {
  if (total < 2) return length;
  return Math.min(total, Math.floor(1.3 * (length ?? total)));
}

/** The points a zoom length shows: always the newest ones. */
export function getVisiblePoints(points: readonly StraddlePoint[], length: number | null): readonly StraddlePoint[] {
  return length === null || length >= points.length ? points : points.slice(points.length - length);
}

/**
 * Vertical range that ignores the extreme 2 % at either end, so a single bad print does not
 * squash the day's curve, with at least ₹5 of air.
 */
export function getStraddleAxis(prices: readonly number[]): { min: number; max: number } | null {
  if (prices.length === 0) return null;
  const sorted = [...prices].sort((a, b) => a - b);
  const n = sorted.length;
  const at = (k: number) => sorted[Math.min(n - 1, Math.max(0, k))]!;
  const low = at(Math.floor(0.02 * n));
  const high = at(Math.ceil(0.98 * n) - 1);
  const pad = Math.max(0.08 * (high - low), 5);
  return { min: Math.floor(low - pad), max: Math.ceil(high + pad) };
}
