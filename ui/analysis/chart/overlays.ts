// What a chart draws over its candles besides the kit's own indicators: the indicator
// switches, the RSI in its simple-average form, the CPR levels of the latest session and
// the session-break lines. Plain data in, plain data out; the panel hands it to the kit.
import { isRecord, readDecimalOrNull } from '../../services/fieldReading';

export type IndicatorId = 'ema_9' | 'rsi' | 'vwap' | 'cpr' | 'session_breaks' | 'volume';

export const INDICATORS: readonly { id: IndicatorId; label: string; defaultOn: boolean }[] = [
  { id: 'ema_9', label: 'EMA 9', defaultOn: true },
  { id: 'rsi', label: 'RSI', defaultOn: false },
  { id: 'vwap', label: 'VWAP', defaultOn: true },
  { id: 'cpr', label: 'CPR Levels', defaultOn: true },
  { id: 'session_breaks', label: 'Session Breaks', defaultOn: true },
  { id: 'volume', label: 'Volume', defaultOn: true },
];

export type IndicatorSwitches = Record<IndicatorId, boolean>;

export function defaultSwitches(): IndicatorSwitches {
  return Object.fromEntries(INDICATORS.map(({ id, defaultOn }) => [id, defaultOn])) as IndicatorSwitches;
}

export const CPR_GROUP = 'cpr_overlays';
export const SESSION_BREAK_GROUP = 'session_break_overlays';

/**
 * RSI from the plain sums of rises and falls over the last `period` changes of close (not
 * the smoothed form). Null until `period` changes exist; a window without falls reads 100.
 */
export function simpleRsi(closes: readonly number[], period: number): (number | null)[] {
  const result: (number | null)[] = new Array(closes.length).fill(null);
  let rises = 0;
  let falls = 0;
  for (let i = 1; i < closes.length; i++) {
    const change = closes[i] - closes[i - 1];
    if (change > 0) rises += change;
    else falls -= change;
    if (i > period) {
      const leaving = closes[i - period] - closes[i - period - 1];
      if (leaving > 0) rises -= leaving;
      else falls += leaving;
    }
    if (i >= period) {
      // Running sums drift by rounding; a window of equal closes must read exactly flat.
      const up = Math.max(rises, 0);
      const down = Math.max(falls, 0);
      result[i] = down === 0 ? (up === 0 ? 50 : 100) : 100 - 100 / (1 + up / down);
    }
  }
  return result;
}

export interface CprLevels {
  pp?: number;
  tc?: number;
  bc?: number;
  r1?: number;
  r2?: number;
  r3?: number;
  s1?: number;
  s2?: number;
  s3?: number;
}

const LEVEL_KEYS = ['pp', 'tc', 'bc', 'r1', 'r2', 'r3', 's1', 's2', 's3'] as const;

/** The service's `cpr` record; only numeric fields are kept. */
export function readCprLevels(value: unknown): CprLevels | null {
  if (!isRecord(value)) return null;
  const levels: CprLevels = {};
  for (const key of LEVEL_KEYS) {
    const read = typeof value[key] === 'number' || typeof value[key] === 'string' ? readDecimalOrNull(value[key]) : null;
    if (read !== null && Number.isFinite(read)) levels[key] = read;
  }
  return levels;
}

/** Local calendar day and minute of day of a time, on the computer's clock unless told. */
export type LocalClock = (time: number) => { day: number; minute: number };

export const computerClock: LocalClock = (time) => {
  const date = new Date(time);
  return { day: date.getFullYear() * 10_000 + (date.getMonth() + 1) * 100 + date.getDate(), minute: date.getHours() * 60 + date.getMinutes() };
};

/** A fixed-offset clock, for India time whatever the computer's zone (tests, e2e). */
export function offsetClock(offsetMinutes: number): LocalClock {
  return (time) => {
    const shifted = new Date(time + offsetMinutes * 60_000);
    return {
      day: shifted.getUTCFullYear() * 10_000 + (shifted.getUTCMonth() + 1) * 100 + shifted.getUTCDate(),
      minute: shifted.getUTCHours() * 60 + shifted.getUTCMinutes(),
    };
  };
}

const FOUR_HOURS_MS = 4 * 3_600_000;

/**
 * Index of the first candle of the latest session: walking back from the newest, the first
 * candle that opens the newest candle's day or follows a gap of more than four hours.
 */
export function latestSessionStart(times: readonly number[], clock: LocalClock = computerClock): number {
  if (times.length === 0) return 0;
  const newestDay = clock(times[times.length - 1]).day;
  for (let r = times.length - 1; r >= 1; r--) {
    const day = clock(times[r]).day;
    if (day !== clock(times[r - 1]).day && day === newestDay) return r;
    if (times[r] - times[r - 1] > FOUR_HOURS_MS) return r;
  }
  return 0;
}

export interface LevelSegment {
  key: keyof CprLevels;
  label: string;
  value: number;
  color: string;
  width: number;
  from: number;
  to: number;
}

const LEVEL_STYLES: readonly { key: keyof CprLevels; label: string; color: string; width: number }[] = [
  { key: 'pp', label: 'PP', color: 'rgba(255, 255, 255, 0.5)', width: 1.5 },
  { key: 'tc', label: 'TC', color: 'rgba(255, 255, 255, 0.35)', width: 1 },
  { key: 'bc', label: 'BC', color: 'rgba(255, 255, 255, 0.35)', width: 1 },
  { key: 'r1', label: 'R1', color: 'rgba(76, 175, 80, 0.4)', width: 1 },
  { key: 'r2', label: 'R2', color: 'rgba(76, 175, 80, 0.3)', width: 1 },
  { key: 'r3', label: 'R3', color: 'rgba(76, 175, 80, 0.2)', width: 1 },
  { key: 's1', label: 'S1', color: 'rgba(244, 67, 54, 0.4)', width: 1 },
  { key: 's2', label: 'S2', color: 'rgba(244, 67, 54, 0.3)', width: 1 },
  { key: 's3', label: 'S3', color: 'rgba(244, 67, 54, 0.2)', width: 1 },
];

const CENTRAL = new Set<keyof CprLevels>(['pp', 'tc', 'bc']);

/**
 * The CPR segments across the latest session, or none when the pivot and both central
 * levels are not all known. Resistances and supports of 0 are levels the service left out.
 */
export function cprSegments(levels: CprLevels | null, times: readonly number[], clock: LocalClock = computerClock): LevelSegment[] {
  if (!levels || times.length === 0) return [];
  if (levels.pp === undefined || levels.bc === undefined || levels.tc === undefined) return [];
  const from = times[latestSessionStart(times, clock)];
  const to = times[times.length - 1];
  const segments: LevelSegment[] = [];
  for (const style of LEVEL_STYLES) {
    const value = levels[style.key];
    if (value === undefined || !Number.isFinite(value)) continue;
    if (!CENTRAL.has(style.key) && value === 0) continue;
    segments.push({ ...style, value, from, to });
  }
  return segments;
}

const SESSION_CLOSE_FROM = 15 * 60 + 25;
const SESSION_OPEN_FROM = 9 * 60;
const SESSION_OPEN_TO = 9 * 60 + 30;

/**
 * Times of the candles that open a trading day after the previous day's close. Timeframes
 * whose last candle of the day starts before 15:25 draw no breaks, by design of the rule.
 */
export function sessionBreakTimes(times: readonly number[], clock: LocalClock = computerClock): number[] {
  const breaks: number[] = [];
  for (let i = 1; i < times.length; i++) {
    const before = clock(times[i - 1]);
    const after = clock(times[i]);
    if (before.day === after.day) continue;
    if (before.minute >= SESSION_CLOSE_FROM && after.minute >= SESSION_OPEN_FROM && after.minute <= SESSION_OPEN_TO) breaks.push(times[i]);
  }
  return breaks;
}

