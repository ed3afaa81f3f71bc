import { describe, expect, it } from 'vitest';
import type { ChainRow } from '../../state/optionChainStore';
import { flatValueRange, getBaselineOi, getDefaultSelection, getLegOi, getOpenInterestBars, getSeriesKeys, getSeriesValues, getShownRange, MAX_SELECTED_SERIES, toggleSelection } from './oiChartData';

const strikes = (from: number, to: number, step: number): ChainRow[] => {
  const out: ChainRow[] = [];
  for (let s = from; s <= to; s += step) out.push({ strike: s, ce_id: s * 10 + 1, pe_id: s * 10 + 2 });
  return out;
};

describe('OI vs Time selection', () => {
  it('orders keys by strike as a number, the call first', () => {
    expect(getSeriesKeys({ '24050_PE': [], '9950_CE': [], '24050_CE': [], '24000.5_PE': [], junk: [] })).toEqual(['9950_CE', '24000.5_PE', '24050_CE', '24050_PE']);
  });

  it('chooses ATM call and put, the call above and the put below', () => {
    const rows = strikes(23950, 24100, 50);
    const keys = getSeriesKeys(Object.fromEntries(rows.flatMap((r) => [[`${r.strike}_CE`, []], [`${r.strike}_PE`, []]])));
    expect(getDefaultSelection(rows, 24012, keys)).toEqual(['24000_CE', '24000_PE', '24050_CE', '23950_PE']);
    expect(getDefaultSelection(rows, 24012, ['24000_PE', '99_CE'])).toEqual(['24000_PE']);
    expect(getDefaultSelection(rows, 0, keys)).toEqual([]);
  });

  it('adds up to twelve keys and takes a ticked key off', () => {
    const twelve = Array.from({ length: MAX_SELECTED_SERIES }, (_, i) => `${i}_CE`);
    expect(toggleSelection(twelve, '99_PE')).toBe(twelve);
    expect(toggleSelection(twelve, '3_CE')).toHaveLength(11);
    expect(toggleSelection(['1_CE'], '2_CE')).toEqual(['1_CE', '2_CE']);
  });

  it('plots an intraday point as the change since the baseline', () => {
    const rows: ChainRow[] = [{ strike: 24000, ce_id: 11, pe_id: 12 }];
    const baselineOi = getBaselineOi('24000_PE', rows, { '12': { oi: 400_000 } });
    expect(baselineOi).toBe(400_000);
    expect(getSeriesValues([{ time: 1, oi: 250_000 }], 'intraday', baselineOi)).toEqual([[1, -150_000]]);
    expect(getSeriesValues([{ time: 1, oi: 250_000 }], 'cumulative', baselineOi)).toEqual([[1, 250_000]]);
    expect(getBaselineOi('24050_CE', rows, { '12': { oi: 1 } })).toBe(0);
  });

  // The leg's 25850 CE OI went from 1,000,000 to 1,000,325 within 5 s of its last point, so
  // its series kept no point for it; the table shows +325.
  const held = [{ time: 1_000, oi: 1_000_000 }];
  it.each([
    ['ends the line on the OI the table shows', held, 1_000_325, 9_000, [[1_000, 0], [9_000, 325]]],
    ['adds nothing while the last point holds that OI', held, 1_000_000, 9_000, [[1_000, 0]]],
    ['adds nothing for a leg the chain does not hold', held, null, 9_000, [[1_000, 0]]],
    ['adds nothing at or before the last point', held, 1_000_325, 1_000, [[1_000, 0]]],
    ['adds nothing to an empty series', [], 1_000_325, 9_000, []],
  ])('intraday, the leg now: %s', (_name, points, oi, now, expected) => {
    expect(getSeriesValues(points, 'intraday', 1_000_000, { time: now, oi })).toEqual(expected);
  });

  it('reads the leg of a key from the rows', () => {
    const rows: ChainRow[] = [{ strike: 25850, ce_oi: 5, pe_oi: 7 }, { strike: 25900 }];
    expect([getLegOi('25850_CE', rows), getLegOi('25850_PE', rows), getLegOi('25900_CE', rows), getLegOi('26000_PE', rows)]).toEqual([5, 7, null, null]);
  });
});

describe('a flat value axis', () => {
  it.each([
    ['a spot of 25,870.5', 25_870.5, { min: 25_600, max: 26_200 }],
    ['an OI of 5,195,000', 5_195_000, { min: 5_140_000, max: 5_250_000 }],
    ['a change of -65', -65, { min: -65.7, max: -64.3 }],
    ['zero', 0, { min: -1, max: 1 }],
  ])('%s ends on whole steps', (_name, value, expected) => {
    expect(flatValueRange({ min: value, max: value })).toEqual(expected);
  });

  it('leaves an axis with a real span to the chart', () => {
    expect(flatValueRange({ min: 25_860, max: 25_880 })).toBeNull();
  });
});

describe('bar charts', () => {
  it.each([
    ['80 rows, centre at 10', 80, 10, { from: 0, to: 26 }],
    ['80 rows, centre at 40', 80, 40, { from: 25, to: 56 }],
    ['80 rows, centre at 79', 80, 79, { from: 64, to: 80 }],
    ['30 rows', 30, 10, { from: 0, to: 30 }],
  ])('shows the strikes around the centre: %s', (_name, count, at, range) => {
    const rows = strikes(0, (count - 1) * 50, 50);
    expect(getShownRange(rows, Number(rows[at].strike))).toEqual(range);
  });

  it('shows every row when the centre is unknown', () => {
    expect(getShownRange(strikes(0, 50 * 79, 50), null)).toEqual({ from: 0, to: 80 });
  });

  it('splits each side into the start-of-day base and the increase or decrease', () => {
    const bars = getOpenInterestBars([{ strike: 24000, ce_oi: 150_000, ce_oi_change: 50_000, pe_oi: 80_000, pe_oi_change: -20_000 }]);
    expect(bars).toEqual([{ strike: '24000', ceOIBase: 100_000, ceOIInc: 50_000, ceOIDec: 0, peOIBase: 80_000, peOIInc: 0, peOIDec: 20_000 }]);
  });
});
