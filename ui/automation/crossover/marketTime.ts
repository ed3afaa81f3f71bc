// India wall-clock arithmetic for the strategy's market-hour rules. India keeps one offset
// all year (no daylight saving), so shifting by it and reading UTC fields is exact and
// costs nothing per tick, unlike a time-zone formatter.
const INDIA_OFFSET_MS = (5 * 60 + 30) * 60_000;
const DAY_MS = 86_400_000;

export const ENTRY_FIRST_MINUTE = 9 * 60 + 15;
export const ENTRY_LAST_MINUTE = 15 * 60 + 15;
export const FORCE_CLOSE_MINUTE = 15 * 60 + 15;

/** Minutes since India midnight (09:15 is 555). */
export function indiaMinuteOfDay(epochMs: number): number {
  const local = epochMs + INDIA_OFFSET_MS;
  return Math.floor((((local % DAY_MS) + DAY_MS) % DAY_MS) / 60_000);
}

/** The epoch time of the given India wall-clock minute on the India date of `epochMs`. */
export function indiaTimeOnSameDay(epochMs: number, minuteOfDay: number): number {
  const local = epochMs + INDIA_OFFSET_MS;
  const midnight = local - (((local % DAY_MS) + DAY_MS) % DAY_MS);
  return midnight + minuteOfDay * 60_000 - INDIA_OFFSET_MS;
}

const two = (n: number) => String(n).padStart(2, '0');

/** HH:MM:SS of the machine's own clock, as the trader reads times in the log. */
export function localClockText(epochMs: number): string {
  const at = new Date(epochMs);
  return `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}`;
}

/** HH:MM:SS.mmm of the machine's own clock, for the time-sync line. */
export function localClockTextMs(epochMs: number): string {
  return `${localClockText(epochMs)}.${String(new Date(epochMs).getMilliseconds()).padStart(3, '0')}`;
}
