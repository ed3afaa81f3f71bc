import { describe, expect, it } from 'vitest';
import type { ChainRow } from '../../state/optionChainStore';
import { formatOiChange, formatOiLabel } from '../../terminal/format';
import {
  computeMaxPain,
  formatChangePercent,
  formatMagnitude,
  formatTotalOi,
  getBuildup,
  getPcrFigure,
  getPcrPoint,
  getSpotAtmStrike,
  getTableRows,
} from './oiMath';

const rows = (list: Array<[number, number, number]>): ChainRow[] => list.map(([strike, ce_oi, pe_oi]) => ({ strike, ce_oi, pe_oi }));

describe('max pain', () => {
  it('sums what holders are paid at each strike and picks the smallest', () => {
    // At 100 the 200 put pays 100 × 10; at 300 the 200 call pays 100 × 10; at 200 nothing.
    const pain = computeMaxPain(rows([[100, 0, 0], [200, 10, 10], [300, 0, 0]]), 24012);
    expect(pain.points.map((p) => p.totalPain)).toEqual([1000, 0, 1000]);
    expect(pain.points[0]).toEqual({ strike: 100, cePain: 0, pePain: 1000, totalPain: 1000 });
    expect(pain.maxPainStrike).toBe(200);
  });

  it('lets the first strike win a tie and measures the distance from the spot', () => {
    const pain = computeMaxPain(rows([[100, 10, 0], [200, 0, 0], [300, 0, 10]]), 150);
    expect(pain.points.map((p) => p.totalPain)).toEqual([2000, 2000, 2000]);
    expect(pain.maxPainStrike).toBe(100);
    expect(pain.distance).toBe(-50);
    expect(pain.distancePct).toBe(-33.33);
  });

  it('has no strike without rows and no distance without a spot', () => {
    expect(computeMaxPain([], 100)).toEqual({ points: [], maxPainStrike: null, distance: 0, distancePct: 0 });
    expect(computeMaxPain(rows([[100, 1, 1]]), 0)).toMatchObject({ maxPainStrike: 100, distance: 0, distancePct: 0 });
  });
});

describe('build-up', () => {
  it.each([
    [1, 1, 'long-buildup'],
    [1, 0, 'short-buildup'],
    [1, -1, 'short-buildup'],
    [-1, -1, 'long-unwinding'],
    [-1, 0, 'short-covering'],
    [-1, 1, 'short-covering'],
    [0, 5, 'neutral'],
    [0, -5, 'neutral'],
  ])('OI change %d with price change %d is %s', (oi, price, expected) => {
    expect(getBuildup(oi, price)).toBe(expected);
  });

  it('reads the price change against the baseline, and none for a leg it does not know', () => {
    const chain: ChainRow[] = [
      { strike: 24000, ce_id: 1, pe_id: 2, ce_price: 80, pe_price: 120, ce_oi_change: 500, pe_oi_change: -300 },
      { strike: 24050, ce_id: 3, pe_id: 4, ce_price: 80, pe_price: 120, ce_oi_change: 500, pe_oi_change: -300 },
    ];
    const table = getTableRows(chain, { '1': { oi: 0, ltp: 90 }, '2': { oi: 0, ltp: 100 } });
    expect(table.map((r) => [r.ceBuildup, r.peBuildup])).toEqual([
      ['short-buildup', 'short-covering'],
      ['short-buildup', 'short-covering'],
    ]);
  });

  it('hands back the rows whose figures did not move as the same objects', () => {
    const before = getTableRows(rows([[100, 10, 20], [200, 30, 40]]), {});
    const after = getTableRows(rows([[100, 10, 20], [200, 31, 40]]), {}, before);
    expect(after[0]).toBe(before[0]);
    expect(after[1]).not.toBe(before[1]);
    expect(after[1].ceOI).toBe(31);
    // Another expiry's strikes in the same places are rows of their own.
    expect(getTableRows(rows([[150, 10, 20]]), {}, before)[0].strike).toBe(150);
  });
});

describe('header figures', () => {
  it.each([
    [100, 100, '1.00', 'neutral'],
    [100, 101, '1.01', 'bullish'],
    [100, 80, '0.80', 'neutral'],
    [100, 79, '0.79', 'bearish'],
    [1000, 795, '0.80', 'neutral'],
    [0, 50, '--', 'neutral'],
  ])('call OI %d and put OI %d give PCR %s (%s)', (ce, pe, text, tone) => {
    expect(getPcrFigure(rows([[24000, ce, pe]]))).toEqual({ text, tone });
  });

  it.each([
    [25_000_000, '2.50 Cr'],
    [500_000, '5.00 L'],
    [99_999, '99,999'],
    [1_234_567, '12.35 L'],
    [0, '--'],
  ])('total OI %d reads %s', (total, text) => {
    expect(formatTotalOi(total)).toBe(text);
  });

  it('keeps four decimals in a PCR point and makes none without call OI', () => {
    expect(getPcrPoint(rows([[1, 3, 1]]), 7)).toEqual({ time: 7, pcr: 0.3333, totalCeOI: 3, totalPeOI: 1 });
    expect(getPcrPoint(rows([[1, 0, 1]]), 7)).toBeNull();
  });

  it('takes the strike nearest the spot, the first on a tie', () => {
    const chain = rows([[23950, 0, 0], [24000, 0, 0], [24050, 0, 0]]);
    expect(getSpotAtmStrike(chain, 24012)).toBe(24000);
    expect(getSpotAtmStrike(chain, 24025)).toBe(24000);
    expect(getSpotAtmStrike(chain, 0)).toBeNull();
  });
});

describe('table and chart labels', () => {
  it.each([
    [75_000, 75_000, 'New', '75.0K (+75.0K)'],
    [120_000, -30_000, '-20.0%', '1.20L (-30.0K)'],
    [150_000, 50_000, '+50.0%', '1.50L (+50.0K)'],
    [5_000, 0, '--', '5.0K'],
    // Tiny changes on large OI round to a zero, shown without a sign.
    [5_195_000, 325, '0.0%', '51.95L (+325)'],
    [6_260_000, -65, '0.0%', '62.60L (-65)'],
  ])('OI %d with change %d shows %s and %s', (oi, change, percent, label) => {
    expect(formatChangePercent(oi, change).text).toBe(percent);
    const changeText = formatOiChange(change);
    expect(changeText ? `${formatOiLabel(oi)} (${changeText})` : formatOiLabel(oi)).toBe(label);
  });

  it.each([
    [25_000_000, '2.5Cr'],
    [-150_000, '-1.5L'],
    [80_000, '80K'],
    [-20_000, '-20K'],
    [999, '999'],
  ])('magnitude %d reads %s', (value, text) => {
    expect(formatMagnitude(value)).toBe(text);
  });
});
