import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildLiveOrderRecord, extractOrderList, extractPositionList, formatOrderTime, getUnderlying, parseSymbol, unwrapPositionMessage, type OrderRecord } from './orderRecords';
import { createOrderEventRecorder, createOrdersStore, localDateKey, type OrdersStore } from './ordersStore';
import { createMemoryBackend, setStorageBackend } from './persistentStorage';
import { getEntryPrice, getRealizedMtm, getTotalMtm, getUnrealizedMtm } from './positionMath';

let storage: ReturnType<typeof createMemoryBackend>;
let clock: number;
const now = () => clock;

beforeEach(() => {
  vi.useFakeTimers();
  clock = new Date(2026, 11, 15, 11, 30, 0).getTime();
  vi.setSystemTime(clock);
  storage = createMemoryBackend();
  setStorageBackend(storage);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  setStorageBackend(null);
  vi.useRealTimers();
});

const order = (id: number, extra: Record<string, unknown> = {}) => ({
  AppOrderID: id,
  TradingSymbol: 'NIFTY 16DEC2026 CE 26000',
  OrderSide: 'BUY',
  OrderType: 'MARKET',
  OrderQuantity: 65,
  OrderStatus: 'New',
  ExchangeInstrumentID: 43512,
  ...extra,
});

describe('record rules', () => {
  it.each([
    { symbol: 'NIFTY 27MAR2025 CE 23500', strike: 23500, type: 'CE', underlying: 'NIFTY' },
    { symbol: 'SENSEX 18DEC2026 PE 85000.5', strike: 85000.5, type: 'PE', underlying: 'SENSEX' },
    { symbol: 'BSX 18DEC2026 XX 85000', strike: 85000, type: null, underlying: 'NIFTY' },
    { symbol: 'BSE FUT', strike: null, type: null, underlying: 'SENSEX' },
    { symbol: 'NIFTY27MAR2025CE23500', strike: null, type: null, underlying: 'NIFTY' },
    { symbol: '', strike: null, type: null, underlying: 'NIFTY' },
  ])('$symbol', ({ symbol, strike, type, underlying }) => {
    expect(parseSymbol(symbol)).toEqual({ strike, optionType: type });
    expect(getUnderlying(symbol)).toBe(underlying);
  });

  it.each([
    { text: '15-12-2026 10:15:30', time: '10:15:30' },
    { text: '10:15:30', time: '10:15:30' },
    { text: '2026-12-15T10:15:30', time: '10:15:30' },
    { text: String(new Date(2026, 11, 15, 9, 5, 7).getTime()), time: '09:05:07' },
    { text: 'Dec 15 2026 14:01:02', time: '14:01:02' },
    { text: 'no time in this text at all', time: 'no time in this text' },
    { text: undefined, time: 'N/A' },
  ])('order time $text reads as $time', ({ text, time }) => {
    expect(formatOrderTime(text)).toBe(time);
  });

  it('builds a live record with its defaults', () => {
    const record = buildLiveOrderRecord({ AppOrderID: 7, OrderAverageTradedPrice: 'NaN', OrderPrice: '101.5', exchangeInstrumentID: '55' }, clock);
    expect(record).toEqual({
      orderId: 7,
      timestamp: '11:30:00',
      sortTimestamp: clock,
      tradingSymbol: '',
      strike: null,
      optionType: null,
      side: '',
      orderType: '',
      quantity: 0,
      fillPrice: 0,
      limitPrice: 101.5,
      stopPrice: 0,
      status: 'Unknown',
      instrumentId: 55,
      underlying: 'NIFTY',
      cancelRejectReason: '',
      productType: '',
      timeInForce: 'DAY',
    });
  });
});

describe('live order events', () => {
  let store: OrdersStore;
  let record: ReturnType<typeof createOrderEventRecorder>;

  beforeEach(() => {
    store = createOrdersStore({ now, autoPersist: false });
    record = createOrderEventRecorder(store, now);
  });

  it('drops a repeated fill but records a fill after other statuses', () => {
    expect(record(order(1, { OrderStatus: 'New' }))?.isFinal).toBe(false);
    expect(record({ data: order(1, { OrderStatus: 'Filled', OrderAverageTradedPrice: '102.5' }) })).toMatchObject({ isFinal: true, record: { fillPrice: 102.5 } });
    expect(record(order(1, { OrderStatus: 'Filled' }))).toBeNull();
    expect(console.log).toHaveBeenCalledWith('Order already processed:', '1_43512');
    expect(store.getState().orders).toHaveLength(1);
    expect(record(order(1, { OrderStatus: 'Filled', ExchangeInstrumentID: 999 }))).not.toBeNull();
  });

  it('remembers the 500 most recent fills only', () => {
    for (let id = 1; id <= 501; id += 1) record(order(id, { OrderStatus: 'Filled' }));
    expect(record(order(501, { OrderStatus: 'Filled' }))).toBeNull();
    expect(record(order(1, { OrderStatus: 'Filled' }))).not.toBeNull();
  });

  it.each(['Rejected', 'Cancelled', 'Canceled'])('%s is final', (status) => {
    expect(record(order(3, { OrderStatus: status }))?.isFinal).toBe(true);
  });

  it('keeps 100 orders in the list and 1000 in the book, oldest out first', () => {
    for (let id = 1; id <= 101; id += 1) {
      clock += 1;
      record(order(id));
    }
    const { orders, orderBook } = store.getState();
    expect(orders).toHaveLength(100);
    expect(orders[0]!.orderId).toBe(101);
    expect(orders.at(-1)!.orderId).toBe(2);
    expect(orderBook['1']).toBeDefined();
    for (let id = 102; id <= 1001; id += 1) {
      clock += 1;
      record(order(id));
    }
    expect(Object.keys(store.getState().orderBook)).toHaveLength(1000);
    expect(store.getState().orderBook['1']).toBeUndefined();
    expect(store.getState().orderBook['2']).toBeDefined();
  });

  it('an update keeps its place in the list', () => {
    record(order(1));
    record(order(2));
    record(order(1, { OrderStatus: 'Filled' }));
    expect(store.getState().orders.map((o) => [o.orderId, o.status])).toEqual([
      [2, 'New'],
      [1, 'Filled'],
    ]);
  });
});

describe('server lists', () => {
  it('orders come newest first with stamps rising in server order', () => {
    const store = createOrdersStore({ now, autoPersist: false });
    store.getState().mergeServerOrders([order(1, { OrderGeneratedDateTime: '15-12-2026 09:20:00' }), order(2), { OrderStatus: 'New' }]);
    const { orders, orderBook } = store.getState();
    expect(orders.map((o) => o.orderId)).toEqual([`order_${clock}`, 2, 1]);
    expect(orders.map((o) => o.sortTimestamp)).toEqual([clock - 1, clock - 2, clock - 3]);
    expect(orders[2]!.timestamp).toBe('09:20:00');
    expect(orders[1]!.timestamp).toBe('11:30:00');
    expect(orders[1]!.timeInForce).toBeUndefined();
    expect(Object.keys(orderBook).sort()).toEqual(['1', '2', `order_${clock}`]);
  });

  it('positions replace the old map and take the day-wise quantities', () => {
    const store = createOrdersStore({ now, autoPersist: false });
    store.getState().mergeServerPositions([{ ExchangeInstrumentID: 9, TradingSymbol: 'X', ProductType: 'MIS' }]);
    store.getState().mergeServerPositions([
      { ExchangeInstrumentId: 43512, TradingSymbol: 'NIFTY 16DEC2026 CE 26000', OpenBuyQuantity: '130', BuyQuantity: 999, SellQuantity: 65, ActualBuyAveragePrice: '100.5', Quantity: 65, ProductType: 'NRML' },
      { ExchangeInstrumentID: 77, TradingSymbol: 'NIFTY DEC FUT', Quantity: 'x', ProductType: 'NRML' },
    ]);
    expect(store.getState().positions).toEqual({
      '43512__NRML': { instrumentId: 43512, underlying: 'NIFTY', tradingSymbol: 'NIFTY 16DEC2026 CE 26000', strike: 26000, optionType: 'CE', buyQty: 130, sellQty: 65, buyAvg: 100.5, sellAvg: 0, netQty: 65, ProductType: 'NRML' },
      '77__NRML': { instrumentId: 77, underlying: 'NIFTY', tradingSymbol: 'NIFTY DEC FUT', strike: 0, optionType: '', buyQty: 0, sellQty: 0, buyAvg: 0, sellAvg: 0, netQty: 0, ProductType: 'NRML' },
    });
  });

  it.each([
    { name: 'other level', message: { StatisticsLevel: 'DayLevel', ExchangeInstrumentID: 1, TradingSymbol: 'NIFTY X CE 1', ProductType: 'NRML' }, changes: false },
    { name: 'not an option', message: { StatisticsLevel: 'ParentLevel', ExchangeInstrumentID: 1, TradingSymbol: 'NIFTY FUT', ProductType: 'NRML' }, changes: false },
    { name: 'parent-level option', message: { StatisticsLevel: 'ParentLevel', ExchangeInstrumentID: '1', TradingSymbol: 'NIFTY X PE 1', ProductType: 'NRML', NetPosition: '-65', ShortPosition: 65, SellAveragePrice: 12 }, changes: true },
  ])('a position update at $name changes the positions: $changes', ({ message, changes }) => {
    const store = createOrdersStore({ now, autoPersist: false });
    store.getState().mergeServerPositions([{ ExchangeInstrumentID: 2, TradingSymbol: 'NIFTY X CE 2', ProductType: 'NRML' }]);
    const before = store.getState().positions;
    store.getState().handlePositionUpdate(message);
    const after = store.getState().positions;
    expect(after !== before).toBe(changes);
    if (changes) {
      expect(after['2__NRML']).toBe(before['2__NRML']);
      expect(after['1__NRML']).toMatchObject({ instrumentId: 1, netQty: -65, sellQty: 65, sellAvg: 12, optionType: 'PE' });
      expect(console.log).toHaveBeenCalledWith('[Position Update] Updated via WebSocket:', 'NIFTY X PE 1', 'NetQty:', -65);
    }
  });
});

describe('saving and restoring', () => {
  const saved = () => JSON.parse(storage.data.get('tradingData') ?? 'null') as { date: string; orders: OrderRecord[] } | null;

  it('saves 1000 ms after the last change', () => {
    const store = createOrdersStore({ now });
    const record = createOrderEventRecorder(store, now);
    record(order(1));
    vi.advanceTimersByTime(800);
    record(order(2));
    vi.advanceTimersByTime(999);
    expect(saved()).toBeNull();
    vi.advanceTimersByTime(1);
    expect(saved()?.orders.map((o) => o.orderId)).toEqual([2, 1]);
    expect(saved()?.date).toBe('2026-12-15');
  });

  it('restores the same day and trims what it restores', () => {
    const orders = Array.from({ length: 120 }, (_, i) => ({ orderId: i, sortTimestamp: i }));
    const orderBook = Object.fromEntries(Array.from({ length: 1005 }, (_, i) => [String(i), { orderId: i, sortTimestamp: i }]));
    storage.data.set('tradingData', JSON.stringify({ date: localDateKey(new Date(clock)), orders, orderBook }));
    const store = createOrdersStore({ now, autoPersist: false });
    store.getState().hydrate();
    expect(store.getState().orders).toHaveLength(100);
    expect(Object.keys(store.getState().orderBook)).toHaveLength(1000);
    expect(store.getState().orderBook['4']).toBeUndefined();
    expect(store.getState().positions).toEqual({});
    expect(console.log).toHaveBeenCalledWith('✅ Orders store hydrated from localStorage');
  });

  it.each([
    { name: 'yesterday', text: JSON.stringify({ date: '2026-12-14', orders: [{ orderId: 1 }] }), kept: false, logged: false },
    { name: 'unparsable', text: '{"date":', kept: true, logged: true },
  ])('state saved $name leaves the store empty', ({ text, kept, logged }) => {
    storage.data.set('tradingData', text);
    const store = createOrdersStore({ now, autoPersist: false });
    store.getState().hydrate();
    expect(store.getState().orders).toEqual([]);
    expect(storage.data.has('tradingData')).toBe(kept);
    expect(vi.mocked(console.error).mock.calls.some((call) => call[0] === 'Failed to hydrate orders store:')).toBe(logged);
  });

  it('logs a failed save', () => {
    setStorageBackend({
      getItem: () => null,
      setItem: () => {
        throw new Error('quota');
      },
      removeItem: () => {},
    });
    createOrdersStore({ now, autoPersist: false }).getState().persist();
    expect(console.error).toHaveBeenCalledWith('Failed to persist orders store:', expect.any(Error));
  });
});

describe('position arithmetic', () => {
  it.each([
    { name: 'part-closed long', p: { buyQty: 130, sellQty: 65, buyAvg: 100, sellAvg: 120, netQty: 65 }, ltp: 110, entry: 100, realized: 1300, unrealized: 650, total: 1950 },
    { name: 'short', p: { buyQty: 0, sellQty: 20, buyAvg: 0, sellAvg: 50, netQty: -20 }, ltp: 40, entry: 50, realized: 0, unrealized: 200, total: 200 },
    { name: 'long without a price', p: { buyQty: 65, sellQty: 0, buyAvg: 10, sellAvg: 0, netQty: 65 }, ltp: 0, entry: 10, realized: 0, unrealized: -650, total: -650 },
    { name: 'closed', p: { buyQty: 65, sellQty: 65, buyAvg: 10, sellAvg: 8, netQty: 0 }, ltp: 9, entry: 10, realized: -130, unrealized: 0, total: -130 },
  ])('$name', ({ p, ltp, entry, realized, unrealized, total }) => {
    expect([getEntryPrice(p), getRealizedMtm(p), getUnrealizedMtm(p, ltp), getTotalMtm(p, ltp)]).toEqual([entry, realized, unrealized, total]);
  });
});

describe('unwrapping server messages', () => {
  const orders = [{ AppOrderID: 1 }];
  it.each([
    { name: 'result as list', message: { success: true, data: { result: orders } }, any: false, list: orders },
    { name: 'orderList', message: { success: true, data: { result: { orderList: orders } } }, any: false, list: orders },
    { name: 'other list name, stream', message: { success: true, data: { result: { orders } } }, any: false, list: [] },
    { name: 'other list name, refresh', message: { success: true, data: { result: { count: 1, orders } } }, any: true, list: orders },
    { name: 'failure', message: { success: false, data: { result: orders } }, any: true, list: null },
    { name: 'no data', message: { success: true }, any: false, list: null },
  ])('order list: $name', ({ message, any, list }) => {
    expect(extractOrderList(message, any)).toEqual(list);
  });

  it.each([
    { message: { success: true, data: { result: { positionList: [{ Quantity: 1 }] } } }, list: [{ Quantity: 1 }] },
    { message: { success: true, data: { result: {} } }, list: [] },
    { message: { success: false, data: {} }, list: null },
  ])('position list of $message', ({ message, list }) => {
    expect(extractPositionList(message)).toEqual(list);
  });

  it('unwraps a position update', () => {
    expect(unwrapPositionMessage({ data: { a: 1 } })).toEqual({ a: 1 });
    expect(unwrapPositionMessage({ a: 1 })).toEqual({ a: 1 });
  });
});
