import { describe, expect, it } from 'vitest';
import {
  getExpiryText,
  getIndexText,
  getPriceLines,
  getSortMark,
  getStatusReason,
  getStatusTone,
  isWorkingOrder,
  matchesOrderSearch,
  type OrderView,
} from './orderCells';
import { buildModifyRequest, getInitialModifyFields } from './modifyRules';

describe('expiry and index texts from the trading symbol', () => {
  it.each([
    ['NIFTY 27MAR2025 CE 23500', '27-Mar'],
    ['NIFTY 3jun2025 PE 23500', '3-Jun'],
    ['SENSEX 2512318 CE 80000', '25123'],
    ['NIFTY', 'N/A'],
    [undefined, 'N/A'],
  ])('%s has expiry %s', (symbol, text) => {
    expect(getExpiryText(symbol)).toBe(text);
  });

  it.each([
    ['nifty 27MAR2025 CE 23500', 'NIFTY'],
    ['BANKNIFTY 27MAR2025 CE 50000', 'NIFTY'],
    ['BSXOPT 27MAR2025 CE 80000', 'BSXOPT'],
    ['SENSEX50 27MAR2025 CE 80000', 'SENSEX'],
    ['BSE 27MAR2025', 'SENSEX'],
    ['', 'N/A'],
  ])('%s has index %s', (symbol, text) => {
    expect(getIndexText(symbol)).toBe(text);
  });
});

describe('order status', () => {
  it.each([
    ['Filled', 'filled', false],
    ['PartiallyFilled', 'filled', true],
    ['Rejected', 'rejected', false],
    ['Cancelled', 'cancelled', false],
    ['Canceled', 'cancelled', false],
    ['PendingNew', 'working', true],
    ['New', 'working', true],
    ['Open', 'working', true],
    ['Replaced', 'other', true],
    ['Unknown', 'other', false],
  ])('%s is %s, working: %s', (status, tone, working) => {
    expect(getStatusTone(status)).toBe(tone);
    expect(isWorkingOrder(status)).toBe(working);
  });

  it('shows the reason only on a rejected or cancelled order that has one', () => {
    expect(getStatusReason({ status: 'Rejected' })).toBeNull();
    expect(getStatusReason({ status: 'Rejected', cancelRejectReason: 'Freeze limit' })).toBe('Freeze limit');
    expect(getStatusReason({ status: 'Filled', cancelRejectReason: 'x' })).toBeNull();
  });
});

it('stacks limit, trigger and average prices, or -- when all are 0', () => {
  expect(getPriceLines({ limitPrice: 101.5, stopPrice: 100, fillPrice: 0 })).toEqual(['Lim: 101.50', 'Tri: 100.00']);
  expect(getPriceLines({ fillPrice: 88.25 })).toEqual(['Avg: 88.25']);
  expect(getPriceLines({})).toEqual(['--']);
});

it('marks sorting ascending, descending and unsorted', () => {
  expect([getSortMark('asc'), getSortMark('desc'), getSortMark(false)]).toEqual([' ▲', ' ▼', ' ⇅']);
});

describe('order search', () => {
  const order: OrderView = {
    orderId: 7,
    timestamp: '10:15:30',
    tradingSymbol: 'NIFTY 27MAR2025 CE 23500',
    strike: 23500,
    optionType: 'CE',
    side: 'BUY',
    orderType: 'Limit',
    quantity: 65,
    fillPrice: 102.5,
    status: 'Filled',
    productType: 'NRML',
  };

  it.each([
    ['27-mar', true],
    ['nifty', true],
    ['limit', true],
    ['102.5', true],
    ['10:15', true],
    ['sell', false],
    ['', true],
  ])('"%s" matches: %s', (search, matches) => {
    expect(matchesOrderSearch(order, search)).toBe(matches);
  });
});

describe('modify request', () => {
  const order: OrderView = { orderId: 42, quantity: 130, orderType: 'Limit', limitPrice: 101.5, stopPrice: 0 };

  it('starts from the order and sends limit 0 once the type is MARKET', () => {
    const fields = getInitialModifyFields(order);
    expect(fields).toEqual({ quantity: '130', orderType: 'LIMIT', limitPrice: '101.5', stopPrice: '0' });
    expect(buildModifyRequest(order, { ...fields, orderType: 'MARKET' })).toEqual({
      app_order_id: 42,
      modified_order_quantity: 130,
      modified_limit_price: 0,
      modified_stop_price: 0,
      modified_order_type: 'MARKET',
      modified_product_type: 'NRML',
      modified_disclosed_quantity: 0,
    });
  });

  it('sends both prices for a stop-limit and only the stop for a stop-market', () => {
    const fields = { quantity: '65', orderType: 'STOPLIMIT', limitPrice: '99.5', stopPrice: '100' };
    const stopLimit = buildModifyRequest({ ...order, productType: 'MIS' }, fields);
    expect([stopLimit.modified_limit_price, stopLimit.modified_stop_price, stopLimit.modified_product_type]).toEqual([
      99.5,
      100,
      'MIS',
    ]);
    const stopMarket = buildModifyRequest(order, { ...fields, orderType: 'STOPMARKET' });
    expect([stopMarket.modified_limit_price, stopMarket.modified_stop_price]).toEqual([0, 100]);
  });

  it('starts a quantity-less, type-less order at 1 and LIMIT', () => {
    expect(getInitialModifyFields({ orderId: 1 })).toMatchObject({ quantity: '1', orderType: 'LIMIT' });
  });
});
