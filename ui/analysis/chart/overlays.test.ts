import { describe, expect, it } from 'vitest';
import { bucketOf } from './candles';
import { cprSegments, latestSessionStart, offsetClock, readCprLevels, sessionBreakTimes, simpleRsi, type CprLevels } from './overlays';

const india = offsetClock(330);
const ist = (day: number, hh: number, mm: number) => Date.UTC(2026, 11, day, hh, mm) - 330 * 60_000;

/** Candle start times of the given timeframe for whole trading days, 09:15 to 15:29. */
function sessionTimes(days: number[], minutes: number): number[] {
  const times: number[] = [];
  for (const day of days) {
    for (let t = ist(day, 9, 15); t <= ist(day, 15, 29); t += 60_000) {
      const bucket = bucketOf(t, minutes);
      if (times[times.length - 1] !== bucket) times.push(bucket);
    }
  }
  return times;
}

describe('session-break lines', () => {
  it.each([
    { minutes: 1, lastCandle: '15:29', breaks: 2 },
    { minutes: 5, lastCandle: '15:25', breaks: 2 },
    { minutes: 15, lastCandle: '15:15', breaks: 0 },
    { minutes: 30, lastCandle: '15:00', breaks: 0 },
    { minutes: 60, lastCandle: '14:30', breaks: 0 },
  ])('$minutes min (last candle of a day at $lastCandle): $breaks breaks over three days', ({ minutes, breaks }) => {
    const times = sessionTimes([11, 14, 15], minutes);
    const found = sessionBreakTimes(times, india);
    expect(found).toHaveLength(breaks);
    if (breaks > 0) expect(found).toEqual([bucketOf(ist(14, 9, 15), minutes), bucketOf(ist(15, 9, 15), minutes)]);
  });

  it('draws no line into a day that opens outside 09:00–09:30', () => {
    expect(sessionBreakTimes([ist(14, 15, 29), ist(15, 2, 0)], india)).toEqual([]);
  });
});

describe('the start of the latest session', () => {
  it.each([
    { name: 'the first candle of the newest day', times: [ist(14, 15, 28), ist(14, 15, 29), ist(15, 9, 15), ist(15, 9, 16)], start: 2 },
    { name: 'the candle after a gap of over four hours in one day', times: [ist(15, 9, 15), ist(15, 9, 16), ist(15, 13, 17), ist(15, 13, 18)], start: 2 },
    { name: 'a gap of exactly four hours is not a break', times: [ist(15, 9, 15), ist(15, 13, 15)], start: 0 },
    { name: 'one day without gaps starts at its first candle', times: [ist(15, 9, 15), ist(15, 9, 16)], start: 0 },
  ])('$name', ({ times, start }) => {
    expect(latestSessionStart(times, india)).toBe(start);
  });
});

describe('CPR levels', () => {
  // A previous day with high 24,500, low 24,200 and close 24,400, worked by hand:
  // PP = (24500 + 24200 + 24400) / 3 = 24366.67; BC = (24500 + 24200) / 2 = 24350; TC = 2 PP − BC = 24383.33;
  // R1 = 2 PP − L = 24533.33; S1 = 2 PP − H = 24233.33; R2 = PP + 300 = 24666.67; S2 = PP − 300 = 24066.67;
  // R3 = H + 2 (PP − L) = 24833.33; S3 = L − 2 (H − PP) = 23933.33.
  const levels: CprLevels = { pp: 24366.67, tc: 24383.33, bc: 24350, r1: 24533.33, r2: 24666.67, r3: 24833.33, s1: 24233.33, s2: 24066.67, s3: 23933.33 };
  const times = [ist(14, 15, 29), ist(15, 9, 15), ist(15, 9, 16), ist(15, 9, 17)];

  it('spans every level across the latest session with its label and colour', () => {
    const segments = cprSegments(levels, times, india);
    expect(segments.map((s) => [s.label, s.value])).toEqual([
      ['PP', 24366.67],
      ['TC', 24383.33],
      ['BC', 24350],
      ['R1', 24533.33],
      ['R2', 24666.67],
      ['R3', 24833.33],
      ['S1', 24233.33],
      ['S2', 24066.67],
      ['S3', 23933.33],
    ]);
    expect(segments.every((s) => s.from === ist(15, 9, 15) && s.to === ist(15, 9, 17))).toBe(true);
    expect(segments[0]).toMatchObject({ color: 'rgba(255, 255, 255, 0.5)', width: 1.5 });
    expect(segments[8]).toMatchObject({ color: 'rgba(244, 67, 54, 0.2)', width: 1 });
  });

  it.each([
    { name: 'R3 and S3 of 0 leave seven segments', levels: { ...levels, r3: 0, s3: 0 }, count: 7 },
    { name: 'a missing R2 is skipped', levels: { ...levels, r2: undefined }, count: 8 },
    { name: 'no pivot, no segments', levels: { ...levels, pp: undefined }, count: 0 },
    { name: 'no bottom central level, no segments', levels: { ...levels, bc: undefined }, count: 0 },
  ])('$name', ({ levels: given, count }) => {
    expect(cprSegments(given, times, india)).toHaveLength(count);
  });

  it('draws nothing without candles or levels', () => {
    expect(cprSegments(levels, [], india)).toEqual([]);
    expect(cprSegments(null, times, india)).toEqual([]);
  });

  it('reads only the numeric levels of the service record', () => {
    expect(readCprLevels({ pp: 10, tc: '11', bc: 9, r1: 'x', s1: null, extra: 5 })).toEqual({ pp: 10, tc: 11, bc: 9 });
    expect(readCprLevels(null)).toBeNull();
  });
});

describe('RSI 14 from the plain sums of rises and falls', () => {
  it('matches a hand-worked value and has no value before 14 changes', () => {
    // Fourteen changes: seven rises of 2 and seven falls of 1 -> rises 14, falls 7, RSI = 100 − 100 / 3.
    const closes = [100];
    for (let i = 0; i < 14; i++) closes.push(closes[i] + (i % 2 === 0 ? 2 : -1));
    const rsi = simpleRsi(closes, 14);
    expect(rsi.slice(0, 14).every((v) => v === null)).toBe(true);
    expect(rsi[14]).toBeCloseTo(100 - 100 / 3, 9);
  });

  it('slides its window: the oldest change leaves as a new one enters', () => {
    const closes = [10, 11, 12, 11, 13];
    // Window of 3: changes (+1, +1, −1) -> 100 − 100 / 3; then (+1, −1, +2) -> rises 3, falls 1 -> 75.
    expect(simpleRsi(closes, 3)).toEqual([null, null, null, expect.closeTo(100 - 100 / 3, 9), expect.closeTo(75, 9)]);
  });

  it.each([
    { closes: [1, 2, 3, 4], value: 100 },
    { closes: [4, 3, 2, 1], value: 0 },
    { closes: [5, 5, 5, 5], value: 50 },
  ])('$closes reads $value', ({ closes, value }) => {
    expect(simpleRsi(closes, 3)[3]).toBeCloseTo(value, 9);
  });
});
