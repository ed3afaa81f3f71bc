import { describe, expect, it } from 'vitest';
import { describeRunningRule, dragRightColumn, getNeighbourPrice, getRuleWatch } from './panelView';
import { chainRows, idOf, position } from './testHarness';
import type { Rule, Strategy } from './types';

const strategy: Strategy = {
  id: 'SENSEX_81000_80500_STRANGLE',
  type: 'Strangle',
  isManual: false,
  underlying: 'SENSEX',
  strike: 80750,
  ce: position(81000, 'CE', -20, { underlying: 'SENSEX' }),
  pe: position(80500, 'PE', -20, { underlying: 'SENSEX' }),
  ceHedges: [],
  peHedges: [],
};

describe('non-directional panel view', () => {
  it.each([
    { from: 280, moved: -100, width: 380 },
    { from: 1200, moved: -50, width: 1200 },
    { from: 160, moved: 40, width: 150 },
  ])('the right-hand column at $from dragged by $moved px is $width px', ({ from, moved, width }) => {
    expect(dragRightColumn(from, moved)).toBe(width);
  });

  it('reads the neighbour price from the live prices, falling back to the row, and gives none past the chain', () => {
    const rows = chainRows('SENSEX', 80000, 81100, 100);
    const prices = new Map([[idOf(80900, 'CE', 'SENSEX'), 212.35]]);
    const priceOf = (id: number) => prices.get(id) ?? 0;
    expect(getNeighbourPrice(rows, 'SENSEX', 81000, 'CE', 'closer', priceOf)).toBe(212.35);
    expect(getNeighbourPrice(rows, 'SENSEX', 81100, 'CE', 'away', priceOf)).toBeNull();
    rows[0]!.pe_price = 40;
    expect(getNeighbourPrice(rows, 'SENSEX', 80100, 'PE', 'away', priceOf)).toBe(40);
  });

  it('describes running rules, also when their strategy is gone, and says whether they watch anything', () => {
    const ltp: Rule = { id: 1, strategyId: strategy.id, type: 'ltp_check', legType: 'PE', ltpThreshold: 150, condition: '<', action: 'closer', status: 'pending' };
    const diff: Rule = { id: 2, strategyId: 'gone', type: 'ltp_diff', threshold: '25', status: 'active' };
    expect(describeRunningRule(ltp, strategy)).toBe('⏳ SENSEX 80500 PE LTP < 150 → Closer');
    expect(describeRunningRule({ ...ltp, status: 'active' }, undefined)).toBe('▶️ NIFTY ? PE LTP < 150 → Closer');
    expect(describeRunningRule(diff, undefined)).toBe('▶️ NIFTY Price Diff > 25 → Shift Closer');
    expect(getRuleWatch(diff, undefined, new Set())).toBe('gone');
    expect(getRuleWatch(diff, undefined, new Set([2]))).toBe('following');
    expect(getRuleWatch(ltp, strategy, new Set())).toBe('watching');
  });
});
