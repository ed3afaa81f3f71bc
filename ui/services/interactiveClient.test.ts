import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { InteractiveClient, type BasketItem } from './interactiveClient';
import type { OrderLeg, RoutingSettings } from './orderRouting';
import { createFakeFetch } from './testFakes';

const BASE = 'http://127.0.0.1:45999';

function sentLegs(fetch: ReturnType<typeof createFakeFetch>, call = 0): OrderLeg[] {
  return (fetch.requests[call]?.body as { orders: OrderLeg[] }).orders;
}

function protectedSettings(percentage: number): RoutingSettings {
  return { marketProtection: { enabled: true, percentage } };
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

describe('placeOrderWithSplit', () => {
  it.each([
    { name: 'NIFTY above the freeze limit', index: 'NIFTY', total: 4000, settings: undefined, legs: [1755, 1755, 490], segment: 'NSEFO' },
    // The exchange takes only whole lots: a cap of 1000 cuts legs of 15 lots of 65.
    { name: 'user cap below the freeze limit, cut to whole lots', index: 'NIFTY', total: 3900, settings: { maxQuantityPerOrder: 1000 }, legs: [975, 975, 975, 975], segment: 'NSEFO' },
    { name: 'lot sizes from the settings', index: 'NIFTY', total: 3000, settings: { maxQuantityPerOrder: 1000, lotSizes: { NIFTY: 75 } }, legs: [975, 975, 975, 75], segment: 'NSEFO' },
    { name: 'a freeze limit that is no lot multiple', index: 'SENSEX', total: 2000, settings: { freezeLimits: { NIFTY: 1755, SENSEX: 990 } }, legs: [980, 980, 40], segment: 'BSEFO' },
    { name: 'a cap below one lot still sends whole lots', index: 'NIFTY', total: 260, settings: { maxQuantityPerOrder: 50 }, legs: [65, 65, 65, 65], segment: 'NSEFO' },
    { name: 'exactly the limit', index: 'NIFTY', total: 1755, settings: undefined, legs: [1755], segment: 'NSEFO' },
    { name: 'SENSEX', index: 'SENSEX', total: 2500, settings: undefined, legs: [1000, 1000, 500], segment: 'BSEFO' },
    { name: 'BANKNIFTY from the default table', index: 'BANKNIFTY', total: 1000, settings: undefined, legs: [900, 100], segment: 'NSEFO' },
    { name: 'an index the settings lack takes NIFTY', index: 'BANKNIFTY', total: 2000, settings: { freezeLimits: { NIFTY: 1755, SENSEX: 1000 } }, legs: [1755, 245], segment: 'NSEFO' },
    { name: 'a zero freeze limit in settings falls back', index: 'NIFTY', total: 2000, settings: { freezeLimits: { NIFTY: 0 } }, legs: [1755, 245], segment: 'NSEFO' },
    { name: 'text quantity is read as an integer', index: 'NIFTY', total: '130.9', settings: undefined, legs: [130], segment: 'NSEFO' },
  ])('$name: one batch of $legs', async ({ index, total, settings, legs, segment }) => {
    const fetch = createFakeFetch({ body: { success: true, order_ids: [1] } });
    const client = new InteractiveClient({ baseUrl: BASE, fetch });
    await client.placeOrderWithSplit(43512, 'BUY', total, index, settings as RoutingSettings | undefined);
    expect(fetch.requests).toHaveLength(1);
    expect(fetch.requests[0]!.url).toBe(`${BASE}/place_batch_orders`);
    expect(fetch.requests[0]!.headers['Content-Type']).toBe('application/json');
    const sent = sentLegs(fetch);
    expect(sent.map((leg) => leg.quantity)).toEqual(legs);
    for (const leg of sent) {
      expect(leg).toEqual({ instrument_id: 43512, order_side: 'BUY', quantity: leg.quantity, exchange_segment: segment, product_type: 'NRML', time_in_force: 'DAY' });
    }
  });

  it('takes product type and validity from the settings getter when no settings are passed', async () => {
    const fetch = createFakeFetch({ body: { success: true } });
    const client = new InteractiveClient({ baseUrl: BASE, fetch });
    client.setSettingsGetter(() => ({ orderDefaults: { productType: 'MIS', timeInForce: 'IOC' } }));
    await client.placeOrderWithSplit(1, 'SELL', 65, 'NIFTY');
    expect(sentLegs(fetch)[0]).toMatchObject({ product_type: 'MIS', time_in_force: 'IOC', order_side: 'SELL' });
  });

  it('logs the split decision verbatim', async () => {
    const client = new InteractiveClient({ baseUrl: BASE, fetch: createFakeFetch({ body: { success: true } }) });
    await client.placeOrderWithSplit(7, 'BUY', 4000, 'NIFTY');
    const lines = vi.mocked(console.log).mock.calls.map((call) => call[0]);
    expect(lines).toEqual(
      expect.arrayContaining([
        '[placeOrderWithSplit] Index: NIFTY, TotalQty: 4000, FreezeLimit: 1755, MaxQty: 10000, EffectiveLimit: 1755',
        '[placeOrderWithSplit] Chunk 1: NIFTY BUY qty=1755',
        '[placeOrderWithSplit] Chunk 3: NIFTY BUY qty=490',
        '[placeOrderWithSplit] Placing 3 orders for total qty=4000 (limit=1755)',
        '[placeBatchOrders] Sending 3 orders to backend',
      ]),
    );
  });
});

describe('market protection', () => {
  it.each([
    { side: 'BUY', ltp: 101.3, pct: 2, price: 103.35 },
    { side: 'SELL', ltp: 0.04, pct: 5, price: 0.05 },
    { side: 'SELL', ltp: 100, pct: 5, price: 95 },
    { side: 'BUY', ltp: 0.05, pct: 0.1, price: 0.05 },
  ])('$side at LTP $ltp and $pct % becomes LIMIT @ $price', async ({ side, ltp, pct, price }) => {
    const fetch = createFakeFetch({ body: { success: true } });
    const client = new InteractiveClient({ baseUrl: BASE, fetch });
    client.setLtpMapRef(new Map([[501, ltp]]));
    await client.placeOrderWithSplit(501, side, 65, 'NIFTY', protectedSettings(pct));
    expect(sentLegs(fetch)[0]).toMatchObject({ order_type: 'LIMIT', limit_price: price });
  });

  it('reads the LTP map at the moment of use, not when it was handed over', async () => {
    const fetch = createFakeFetch({ body: { success: true } });
    const client = new InteractiveClient({ baseUrl: BASE, fetch });
    const ltpMap = new Map<number, number>();
    client.setLtpMapRef(ltpMap);
    ltpMap.set(501, 200);
    await client.placeOrderWithSplit(501, 'BUY', 65, 'NIFTY', protectedSettings(5));
    expect(sentLegs(fetch)[0]!.limit_price).toBe(210);
  });

  it('asks once per batch; "proceed" sends every unpriced leg as a market order', async () => {
    const fetch = createFakeFetch({ body: { success: true } });
    const client = new InteractiveClient({ baseUrl: BASE, fetch });
    const confirm = vi.fn(async () => true);
    client.setConfirmCallback(confirm);
    client.setLtpMapRef(new Map([[502, 0]]));
    await client.placeOrderWithSplit(502, 'BUY', 4000, 'NIFTY', protectedSettings(5));
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(confirm.mock.calls[0]).toEqual([
      'LTP not available for one or more instruments. Market Protection will be disabled for those orders. Proceed with market orders?',
    ]);
    expect(sentLegs(fetch).map((leg) => leg.order_type)).toEqual([undefined, undefined, undefined]);
  });

  it('"cancel" sends nothing', async () => {
    const fetch = createFakeFetch({ body: { success: true } });
    const client = new InteractiveClient({ baseUrl: BASE, fetch });
    client.setConfirmCallback(async () => false);
    const result = await client.placeStraddleOrder(11, 12, 'SELL', 65, 'NIFTY', protectedSettings(5));
    expect(result).toEqual({ success: false, message: 'Order cancelled - LTP not available for market protection' });
    expect(fetch.requests).toHaveLength(0);
  });

  it('prices the legs that have an LTP and leaves LIMIT legs alone', async () => {
    const fetch = createFakeFetch({ body: { success: true } });
    const client = new InteractiveClient({ baseUrl: BASE, fetch });
    client.setSettingsGetter(() => protectedSettings(10));
    client.setLtpMapRef(new Map([[1, 100], [2, 50]]));
    const legs: OrderLeg[] = [
      { instrument_id: 1, order_side: 'BUY', quantity: 65, exchange_segment: 'NSEFO', product_type: 'NRML', time_in_force: 'DAY', order_type: 'LIMIT', limit_price: 99 },
      { instrument_id: 2, order_side: 'SELL', quantity: 65, exchange_segment: 'NSEFO', product_type: 'NRML', time_in_force: 'DAY', order_type: 'MARKET' },
    ];
    await client.placeBatchOrders(legs);
    expect(sentLegs(fetch)).toMatchObject([{ order_type: 'LIMIT', limit_price: 99 }, { order_type: 'LIMIT', limit_price: 45 }]);
  });

  it('without wiring every leg goes out unchanged', async () => {
    const fetch = createFakeFetch({ body: { success: true } });
    const client = new InteractiveClient({ baseUrl: BASE, fetch });
    await client.placeStraddleOrder(11, 12, 'BUY', 65, 'SENSEX');
    expect(sentLegs(fetch)).toEqual([
      { instrument_id: 11, order_side: 'BUY', quantity: 65, exchange_segment: 'BSEFO', product_type: 'NRML', time_in_force: 'DAY', order_type: 'MARKET' },
      { instrument_id: 12, order_side: 'BUY', quantity: 65, exchange_segment: 'BSEFO', product_type: 'NRML', time_in_force: 'DAY', order_type: 'MARKET' },
    ]);
  });
});

describe('placeBatchOrders failures', () => {
  it.each([
    { name: 'an HTTP error', reply: { status: 500, text: 'engine down' }, message: 'HTTP 500: engine down', logged: false },
    { name: 'a refused connection', reply: new TypeError('fetch failed'), message: 'fetch failed', logged: true },
    { name: 'a body that is not JSON', reply: { text: '<html>' }, message: expect.stringContaining('JSON') as unknown as string, logged: true },
  ])('$name becomes a failure record, sent once', async ({ reply, message, logged }) => {
    const fetch = createFakeFetch(reply);
    const client = new InteractiveClient({ baseUrl: BASE, fetch });
    const result = await client.placeOrderWithSplit(1, 'BUY', 65, 'NIFTY');
    expect(result).toEqual({ success: false, message });
    expect(fetch.requests).toHaveLength(1);
    const errorLines = vi.mocked(console.error).mock.calls.filter((call) => call[0] === 'Batch orders error:');
    expect(errorLines).toHaveLength(logged ? 1 : 0);
  });

  it('returns the service answer unchanged and warns about an oversize batch', async () => {
    const answer = { success: true, total_orders: 2, successful_orders: 1, order_ids: ['a'] };
    const client = new InteractiveClient({ baseUrl: BASE, fetch: createFakeFetch({ body: answer }) });
    const leg: OrderLeg = { instrument_id: 1, order_side: 'BUY', quantity: 65, exchange_segment: 'NSEFO', product_type: 'NRML', time_in_force: 'DAY' };
    expect(await client.placeBatchOrders([leg, leg], 1)).toEqual(answer);
    expect(console.warn).toHaveBeenCalledWith('[placeBatchOrders] Batch size 2 exceeds provided limit 1');
  });
});

describe('placeBasketOrdersWithSplit', () => {
  it('sends the buy batch, waits 200 ms, then the sell batch', async () => {
    vi.useFakeTimers();
    const fetch = createFakeFetch({ body: { success: true, successful_orders: 2, order_ids: [1, 2] } }, { body: { success: true, order_ids: [3] } });
    const client = new InteractiveClient({ baseUrl: BASE, fetch });
    const pending = client.placeBasketOrdersWithSplit(
      [
        { instrumentId: 9, quantity: 65, side: 'SELL' },
        { instrumentId: 8, quantity: 2000, side: 'BUY' },
      ],
      'NIFTY',
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(fetch.requests).toHaveLength(1);
    expect(sentLegs(fetch, 0).map((leg) => [leg.order_side, leg.quantity, leg.order_type])).toEqual([
      ['BUY', 1755, 'MARKET'],
      ['BUY', 245, 'MARKET'],
    ]);
    await vi.advanceTimersByTimeAsync(199);
    expect(fetch.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    const result = await pending;
    expect(fetch.requests).toHaveLength(2);
    expect(sentLegs(fetch, 1)).toMatchObject([{ order_side: 'SELL', quantity: 65 }]);
    expect(result).toMatchObject({
      success: true,
      message: '3/3 basket orders placed (buy: 2/2, sell: 1/1)',
      total_orders: 3,
      successful_orders: 3,
      total_items: 2,
      order_ids: [1, 2, 3],
    });
  });

  it.each([
    { name: 'quantity 0', items: [{ instrumentId: 1, quantity: 65, side: 'BUY' }, { instrumentId: 2, quantity: 0, side: 'SELL' }], message: 'Invalid basket item(s): 2' },
    { name: 'bad id and side', items: [{ instrumentId: 'x', quantity: 65, side: 'BUY' }, { instrumentId: 2, quantity: 65, side: 'buy' }], message: 'Invalid basket item(s): 1, 2' },
    { name: 'no items', items: [], message: 'No basket orders provided' },
    { name: 'a missing item', items: [{ instrumentId: 1, quantity: 65, side: 'BUY' }, null as unknown as BasketItem], message: 'Invalid basket item(s): 2' },
  ])('$name sends nothing', async ({ items, message }) => {
    const fetch = createFakeFetch({ body: { success: true } });
    const client = new InteractiveClient({ baseUrl: BASE, fetch });
    const result = await client.placeBasketOrdersWithSplit(items, 'NIFTY');
    expect(result).toEqual({ success: false, message, total_orders: 0, successful_orders: 0, order_ids: [] });
    expect(fetch.requests).toHaveLength(0);
  });

  it('with market protection asks once before anything is sent; "no" sends neither half', async () => {
    const fetch = createFakeFetch({ body: { success: true } });
    const client = new InteractiveClient({ baseUrl: BASE, fetch, sleep: async () => {} });
    const questions: string[] = [];
    client.setConfirmCallback(async (question) => (questions.push(question), false));
    // The sell leg is priced, the buy leg is not: asking per half would have sent the sell.
    client.setLtpMapRef(new Map([[9, 100]]));
    const result = await client.placeBasketOrdersWithSplit(
      [
        { instrumentId: 8, quantity: 65, side: 'BUY' },
        { instrumentId: 9, quantity: 65, side: 'SELL' },
      ],
      'NIFTY',
      protectedSettings(2),
    );
    expect(questions).toHaveLength(1);
    expect(fetch.requests).toHaveLength(0);
    expect(result).toMatchObject({ success: false, message: 'Order cancelled - LTP not available for market protection', total_orders: 0 });
  });

  it('with market protection and a "yes", both halves go out priced once', async () => {
    const fetch = createFakeFetch({ body: { success: true } }, { body: { success: true } });
    const client = new InteractiveClient({ baseUrl: BASE, fetch, sleep: async () => {} });
    const confirm = vi.fn(async () => true);
    client.setConfirmCallback(confirm);
    client.setLtpMapRef(new Map([[9, 100]]));
    const result = await client.placeBasketOrdersWithSplit(
      [
        { instrumentId: 9, quantity: 65, side: 'SELL' },
        { instrumentId: 8, quantity: 65, side: 'BUY' },
      ],
      'NIFTY',
      protectedSettings(2),
    );
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(sentLegs(fetch, 0)).toMatchObject([{ order_side: 'BUY', instrument_id: 8, order_type: 'MARKET' }]);
    expect(sentLegs(fetch, 1)).toMatchObject([{ order_side: 'SELL', instrument_id: 9, order_type: 'LIMIT', limit_price: 98 }]);
    expect(result.success).toBe(true);
  });

  it('holds the sells back when not one buy leg was placed', async () => {
    const fetch = createFakeFetch({ body: { success: false, message: 'rejected' } }, { body: { success: true } });
    const client = new InteractiveClient({ baseUrl: BASE, fetch, sleep: async () => {} });
    const result = await client.placeBasketOrdersWithSplit(
      [
        { instrumentId: 8, quantity: 65, side: 'BUY' },
        { instrumentId: 9, quantity: 65, side: 'SELL' },
      ],
      'NIFTY',
    );
    expect(fetch.requests).toHaveLength(1);
    expect(result).toMatchObject({
      success: false,
      message: '0/2 basket orders placed (buy: 0/1, sell: 0/1) (sell legs not sent: no buy leg was placed) (partial/failed)',
      successful_orders: 0,
    });
  });

  it('reports a failed side as partial', async () => {
    const fetch = createFakeFetch({ body: { success: false, message: 'rejected' } });
    const client = new InteractiveClient({ baseUrl: BASE, fetch });
    const result = await client.placeBasketOrdersWithSplit([{ instrumentId: 1, quantity: 20, side: 'SELL', index: 'SENSEX' }]);
    expect(result.message).toBe('0/1 basket orders placed (buy: 0/0, sell: 0/1) (partial/failed)');
    expect(sentLegs(fetch)[0]!.exchange_segment).toBe('BSEFO');
  });
});

describe('placeStraddleOrder', () => {
  it('cuts both legs of a 3000 NIFTY straddle by the freeze limit, call and put alternating', async () => {
    const fetch = createFakeFetch({ body: { success: true } });
    const client = new InteractiveClient({ baseUrl: BASE, fetch });
    await client.placeStraddleOrder(11, 12, 'SELL', 3000, 'NIFTY');
    expect(fetch.requests).toHaveLength(1);
    expect(sentLegs(fetch).map((leg) => [leg.instrument_id, leg.order_side, leg.quantity, leg.order_type])).toEqual([
      [11, 'SELL', 1755, 'MARKET'],
      [12, 'SELL', 1755, 'MARKET'],
      [11, 'SELL', 1245, 'MARKET'],
      [12, 'SELL', 1245, 'MARKET'],
    ]);
  });

  it('sends nothing for a zero quantity', async () => {
    const fetch = createFakeFetch({ body: { success: true } });
    const client = new InteractiveClient({ baseUrl: BASE, fetch });
    expect(await client.placeStraddleOrder(11, 12, 'BUY', 0, 'SENSEX')).toMatchObject({ success: false, message: 'Quantity must be >= 1' });
    expect(fetch.requests).toHaveLength(0);
  });
});

describe('stop-loss and exits', () => {
  it('sends every chunk of a split stop-loss before any answer arrives', async () => {
    const releases: (() => void)[] = [];
    const bodies: unknown[] = [];
    const fetch = async (_url: string, init?: RequestInit): Promise<Response> => {
      bodies.push(JSON.parse(String(init?.body)));
      await new Promise<void>((resolve) => releases.push(resolve));
      return new Response(JSON.stringify({ success: true, order_id: bodies.length }));
    };
    const client = new InteractiveClient({ baseUrl: BASE, fetch });
    const pending = client.placeSLOrderWithSplit(5, 'SELL', 2100, 80, 79.5, 'SENSEX');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(bodies).toHaveLength(3);
    expect(bodies[0]).toEqual({ instrument_id: 5, order_side: 'SELL', quantity: 1000, stop_price: 80, limit_price: 79.5, index: 'SENSEX', product_type: 'NRML', time_in_force: 'DAY' });
    releases.forEach((release) => release());
    const result = await pending;
    expect(result).toMatchObject({ success: true, message: '3/3 SL-L orders placed', total_orders: 3, successful_orders: 3 });
    expect((result.order_ids as unknown[]).length).toBe(3);
  });

  it('a single stop-loss carries counts and its id', async () => {
    const client = new InteractiveClient({ baseUrl: BASE, fetch: createFakeFetch({ body: { success: true, order_id: 77 } }) });
    expect(await client.placeSLOrderWithSplit(5, 'SELL', 65, 80, 79.5, 'NIFTY', null, 'MIS')).toEqual({
      success: true,
      order_id: 77,
      total_orders: 1,
      successful_orders: 1,
      order_ids: [77],
    });
    expect(await client.placeSLOrderWithSplit(5, 'SELL', 0, 80, 79.5, 'NIFTY')).toMatchObject({ success: false, message: 'Quantity must be >= 1' });
  });

  it('exits a short of 3000 NIFTY with BUY legs 1755 and 1245 in one batch', async () => {
    const fetch = createFakeFetch({ body: { success: true, order_ids: [1, 2] } });
    const client = new InteractiveClient({ baseUrl: BASE, fetch });
    const result = await client.exitPositionWithSplit(42, -3000, 'BANKNIFTY');
    expect(sentLegs(fetch).map((leg) => [leg.order_side, leg.quantity, leg.order_type, leg.exchange_segment, leg.exit])).toEqual([
      ['BUY', 1755, 'MARKET', 'NSEFO', true],
      ['BUY', 1245, 'MARKET', 'NSEFO', true],
    ]);
    expect(result).toMatchObject({ success: true, message: '2/2 exit orders placed', total_orders: 2, successful_orders: 2, order_ids: [1, 2] });
  });

  it('exit and stop-loss legs are whole lots too: a long of 1950 NIFTY under a cap of 1000', async () => {
    const settings: RoutingSettings = { maxQuantityPerOrder: 1000 };
    const fetch = createFakeFetch({ body: { success: true } });
    const client = new InteractiveClient({ baseUrl: BASE, fetch });
    await client.exitPositionWithSplit(42, 1950, 'NIFTY', settings);
    expect(sentLegs(fetch).map((leg) => leg.quantity)).toEqual([975, 975]);
    await client.placeSLOrderWithSplit(42, 'SELL', 1950, 80, 79.5, 'NIFTY', settings);
    expect(fetch.requests.slice(1).map((request) => (request.body as { quantity: number }).quantity)).toEqual([975, 975]);
  });

  it('a zero net position sends nothing', async () => {
    const fetch = createFakeFetch({ body: { success: true } });
    const client = new InteractiveClient({ baseUrl: BASE, fetch });
    expect(await client.exitPositionWithSplit(42, '0', 'NIFTY')).toMatchObject({ success: false, message: 'Net position is zero, nothing to exit' });
    expect(fetch.requests).toHaveLength(0);
  });

  it('exit-all accepts both field spellings and protects priced entries', async () => {
    const fetch = createFakeFetch({ body: { success: true, successful_exits: 2 } });
    const client = new InteractiveClient({ baseUrl: BASE, fetch });
    client.setSettingsGetter(() => protectedSettings(5));
    client.setLtpMapRef(new Map([[1, 100], [2, 40]]));
    await client.exitAllPositions([
      { instrumentId: 1, netQty: 65, exchangeSegment: 'NSEFO' },
      { instrument_id: '2', net_position: '-20', exchange_segment: 'BSEFO', product_type: 'MIS', time_in_force: 'IOC' },
      { instrument_id: 3, net_position: 0, exchange_segment: 'NSEFO' },
    ]);
    expect(fetch.requests[0]!.body).toEqual({
      positions: [
        { instrument_id: 1, net_position: 65, exchange_segment: 'NSEFO', product_type: 'NRML', time_in_force: 'DAY', order_type: 'LIMIT', limit_price: 95 },
        { instrument_id: 2, net_position: -20, exchange_segment: 'BSEFO', product_type: 'MIS', time_in_force: 'IOC', order_type: 'LIMIT', limit_price: 42 },
        { instrument_id: 3, net_position: 0, exchange_segment: 'NSEFO', product_type: 'NRML', time_in_force: 'DAY' },
      ],
    });
    expect(console.log).toHaveBeenCalledWith('[MarketProtection] Exit SELL instrument=1 LTP=100 -> LIMIT @ 95');
  });

  it('exit-all cancelled at the question sends nothing', async () => {
    const fetch = createFakeFetch({ body: { success: true } });
    const client = new InteractiveClient({ baseUrl: BASE, fetch });
    client.setSettingsGetter(() => protectedSettings(5));
    const confirm = vi.fn(async () => false);
    client.setConfirmCallback(confirm);
    const result = await client.exitAllPositions([{ instrument_id: 1, net_position: 65 }, { instrument_id: 2, net_position: -65 }]);
    expect(result).toEqual({ success: false, message: 'Exit cancelled - LTP not available for market protection' });
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(fetch.requests).toHaveLength(0);
  });
});

describe('other operations', () => {
  it('cancel and modify send integer ids and the defaults', async () => {
    const fetch = createFakeFetch({ body: { success: true } });
    const client = new InteractiveClient({ baseUrl: BASE, fetch });
    client.setSettingsGetter(() => ({ orderDefaults: { timeInForce: 'IOC' } }));
    await client.cancelOrder('1200034');
    await client.modifyOrder({ app_order_id: '12', modified_order_quantity: '130', modified_limit_price: '101.5', modified_stop_price: 0 });
    expect(fetch.requests[0]).toMatchObject({ url: `${BASE}/cancel_order`, body: { app_order_id: 1200034 } });
    expect(fetch.requests[1]!.body).toEqual({
      app_order_id: 12,
      modified_order_quantity: 130,
      modified_limit_price: 101.5,
      modified_stop_price: 0,
      modified_order_type: 'LIMIT',
      modified_product_type: 'NRML',
      modified_disclosed_quantity: 0,
      modified_time_in_force: 'IOC',
    });
  });

  it.each([
    { op: 'getOrderBook', path: '/get_orderbook', label: 'Get orderbook error:' },
    { op: 'getPositions', path: '/get_positions', label: 'Get positions error:' },
    { op: 'getBalance', path: '/get_balance', label: 'Get balance error:' },
  ] as const)('$op returns an error body as it came and logs a failed request', async ({ op, path, label }) => {
    const fetch = createFakeFetch({ status: 503, body: { success: false, message: 'not logged in' } }, new TypeError('connect ECONNREFUSED'));
    const client = new InteractiveClient({ baseUrl: BASE, fetch });
    expect(await client[op]()).toEqual({ success: false, message: 'not logged in' });
    expect(fetch.requests[0]).toMatchObject({ url: `${BASE}${path}`, method: 'GET' });
    expect(await client[op]()).toEqual({ success: false, message: 'connect ECONNREFUSED' });
    expect(console.error).toHaveBeenCalledWith(label, expect.any(TypeError));
  });
});
