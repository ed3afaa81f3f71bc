import { describe, expect, it } from 'vitest';
import { computePayoff, formatBreakEvens, getPayoffAxes, getPositionsSignature, getVisibleCurve, type PayoffPosition } from './payoff';

function short(optionType: 'CE' | 'PE', strike: number, price: number, qty: number): PayoffPosition {
  return { optionType, strike, netQty: -qty, buyQty: 0, sellQty: qty, buyAvg: 0, sellAvg: price };
}
function long(optionType: 'CE' | 'PE', strike: number, price: number, qty: number): PayoffPosition {
  return { optionType, strike, netQty: qty, buyQty: qty, sellQty: 0, buyAvg: price, sellAvg: 0 };
}
function closed(optionType: 'CE' | 'PE', strike: number, buyAvg: number, sellAvg: number, qty: number): PayoffPosition {
  return { optionType, strike, netQty: 0, buyQty: qty, sellQty: qty, buyAvg, sellAvg };
}

describe('computePayoff', () => {
  it('short straddle: break-evens at strike ± credit and a maximum profit of the credit', () => {
    const result = computePayoff([short('CE', 23500, 100, 65), short('PE', 23500, 90, 65)], 23500)!;
    expect(result.breakEvens.map((be) => be.toFixed(2))).toEqual(['23310.00', '23690.00']);
    expect(formatBreakEvens(result.breakEvens, 23500)).toBe('23310.00, 23690.00');
    expect(result.maxProfit).toBeCloseTo(12350, 6);
    expect(result.curve).toHaveLength(501);
    expect(result.curve[0]!.x).toBeCloseTo(0.6 * 23500);
    expect(result.curve[500]!.x).toBeCloseTo(1.4 * 23500);
  });

  it('long call: the loss is capped at the premium, the profit is the value at the end of the grid', () => {
    const result = computePayoff([long('CE', 23500, 100, 65)], 23400)!;
    expect(result.maxLoss).toBeCloseTo(-6500, 6);
    expect(result.maxProfit).toBeCloseTo((1.4 * 23500 - 23500 - 100) * 65, 6);
    expect(result.breakEvens.map((be) => be.toFixed(2))).toEqual(['23600.00']);
  });

  it('iron condor with an earlier closed trade, worked out by hand', () => {
    // Credit 120 − 50 + 110 − 40 = 140 a unit, wings 200 wide; the closed put made 15 a unit.
    const positions = [
      short('CE', 23500, 120, 65),
      long('CE', 23700, 50, 65),
      short('PE', 23300, 110, 65),
      long('PE', 23100, 40, 65),
      closed('PE', 23000, 30, 45, 65),
    ];
    const result = computePayoff(positions, 23400)!;
    const realized = 15 * 65;
    expect(result.maxProfit).toBeCloseTo(140 * 65 + realized, 6);
    expect(result.maxLoss).toBeCloseTo(-(200 - 140) * 65 + realized, 6);
    // 10075 − 65 × (P − 23500) = 0 above, and its mirror below 23300.
    expect(result.breakEvens.map((be) => be.toFixed(2))).toEqual(['23145.00', '23655.00']);
    expect(result.curve[0]!.x).toBeCloseTo(0.6 * 23000);
    expect(result.curve[500]!.x).toBeCloseTo(1.4 * 23700);
  });

  it.each([
    { name: 'a profit', positions: [closed('CE', 23500, 100, 120, 65)], flat: 1300 },
    { name: 'nothing', positions: [closed('CE', 23500, 100, 100, 65), closed('PE', 23400, 80, 80, 130)], flat: 0 },
  ])('net-zero positions that realized $name draw a flat line with no break-evens', ({ positions, flat }) => {
    const result = computePayoff(positions, 23500)!;
    expect(new Set(result.curve.map((p) => p.y))).toEqual(new Set([flat]));
    expect(result.maxProfit).toBe(flat);
    expect(result.maxLoss).toBe(flat);
    expect(result.breakEvens).toEqual([]);
    expect(formatBreakEvens(result.breakEvens, 23500)).toBe('—');
  });

  it('futures and other non-option records add only their realized part', () => {
    const future = { optionType: '', strike: 0, netQty: 50, buyQty: 100, sellQty: 50, buyAvg: 23000, sellAvg: 23010 };
    const result = computePayoff([future], 23000)!;
    expect(result.maxProfit).toBe(500);
    // Without a strike the grid is spread around the spot.
    expect(result.curve[0]!.x).toBeCloseTo(0.6 * 0.6 * 23000);
  });

  it('has nothing to draw without positions or without a spot', () => {
    expect(computePayoff([], 23500)).toBeNull();
    expect(computePayoff([long('CE', 23500, 100, 65)], 0)).toBeNull();
  });

  it('keeps at most three break-evens, nearest to the spot first', () => {
    expect(formatBreakEvens([100, 250, 180, 199.5], 200)).toBe('199.50, 180.00, 250.00');
  });

  it('caps a far tail loss at three times the profit bound while auto-fit is off', () => {
    // A naked short call far in the money on the grid's right end dwarfs the credit.
    const result = computePayoff([short('CE', 23500, 10, 65)], 23500)!;
    expect(result.profitBound).toBeCloseTo(650, 6);
    expect(result.lossBound).toBeCloseTo(-3 * 650, 6);
    const axes = getPayoffAxes(result, 23500, { autoFit: false, centred: true });
    expect(axes.yMax).toBeCloseTo(650 + Math.max(0.08 * 2600, 60));
    expect(axes.xMin).toBeCloseTo(0.98 * 23500);
    expect(axes.xMax).toBeCloseTo(1.02 * 23500);
    expect(getVisibleCurve(result, axes).every((p) => p.x >= axes.xMin && p.x <= axes.xMax)).toBe(true);
    const fitted = getPayoffAxes(result, 23500, { autoFit: true, centred: false });
    expect(fitted.yMin).toBeCloseTo(result.maxLoss - 0.08 * (result.maxProfit - result.maxLoss));
    expect(fitted.xMin).toBe(result.curve[0]!.x);
  });
});

describe('getPositionsSignature', () => {
  const base = [short('CE', 23500, 100, 65), short('PE', 23500, 90, 65)];
  it.each([
    { name: 'a new average price', next: [{ ...base[0]!, sellAvg: 105 }, base[1]!], changes: false },
    { name: 'a changed net quantity', next: [{ ...base[0]!, netQty: -130 }, base[1]!], changes: true },
    { name: 'a new position', next: [...base, closed('CE', 23600, 10, 10, 65)], changes: true },
  ])('$name changes it: $changes', ({ next, changes }) => {
    expect(getPositionsSignature(next) !== getPositionsSignature(base)).toBe(changes);
  });
});
