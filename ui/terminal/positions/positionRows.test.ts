import { describe, expect, it } from 'vitest';
import {
  buildExitAllEntries,
  getExitAllMessage,
  getShownPositions,
  matchesPositionSearch,
  orderOpenFirst,
  type PositionView,
} from './positionRows';
import { getRiskTotals } from './riskDesk';

function position(id: number, overrides: Partial<PositionView> = {}): PositionView {
  return {
    instrumentId: id,
    underlying: 'NIFTY',
    strike: 23500,
    optionType: 'CE',
    buyQty: 65,
    sellQty: 0,
    buyAvg: 100,
    sellAvg: 0,
    netQty: 65,
    ProductType: 'NRML',
    ...overrides,
  };
}

it('shows only option positions', () => {
  const shown = getShownPositions({
    a: position(1),
    b: position(2, { optionType: '' }),
    c: position(3, { optionType: 'PE' }),
  });
  expect(shown.map((p) => p.instrumentId)).toEqual([1, 3]);
});

it('lists closed positions below open ones, keeping the sorted order inside each group', () => {
  const rows = [position(1, { netQty: 0 }), position(2), position(3, { netQty: 0 }), position(4, { netQty: -20 })];
  expect(orderOpenFirst(rows, (p) => p.netQty).map((p) => p.instrumentId)).toEqual([2, 4, 1, 3]);
});

describe('position search', () => {
  it.each([
    ['pe', 'PE', true],
    ['PE', 'PE', true],
    ['pe', 'CE', false],
    ['nrml', 'CE', true],
    ['1300', 'CE', true],
  ])('"%s" on a %s row matches: %s', (search, optionType, matches) => {
    expect(matchesPositionSearch(position(1, { optionType }), 1300, search)).toBe(matches);
  });
});

it('needs a price above 0 for every open position; a closed one needs none', () => {
  const prices = new Map([[1, 100]]);
  const ltpOf = (id: number) => prices.get(id) ?? 0;
  expect(getRiskTotals([position(1)], ltpOf).allPricesPresent).toBe(true);
  expect(getRiskTotals([position(1), position(2)], ltpOf).allPricesPresent).toBe(false);
  expect(getRiskTotals([position(1), position(2, { netQty: 0 })], ltpOf).allPricesPresent).toBe(true);
});

it('builds one exit-all entry per open position with its segment and defaults', () => {
  expect(
    buildExitAllEntries([position(1, { netQty: -130, ProductType: '' }), position(2, { underlying: 'SENSEX', ProductType: 'MIS' })], undefined),
  ).toEqual([
    { instrument_id: 1, net_position: -130, exchange_segment: 'NSEFO', product_type: 'NRML', time_in_force: 'DAY' },
    { instrument_id: 2, net_position: 65, exchange_segment: 'BSEFO', product_type: 'MIS', time_in_force: 'DAY' },
  ]);
});

it('words the exit-all answer', () => {
  expect(getExitAllMessage({ success: true, successful_exits: 2, total_positions: 2, short_count: 1, long_count: 1 })).toEqual({
    message: 'Exited 2/2 positions (shorts: 1, longs: 1)',
    kind: 'success',
  });
  expect(getExitAllMessage({ success: false, message: 'HTTP 500: x' })).toEqual({
    message: 'Exit all failed: HTTP 500: x',
    kind: 'error',
  });
});
