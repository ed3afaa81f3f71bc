import { beforeEach, describe, expect, it, vi } from 'vitest';
import { MarketDataClient } from './marketDataClient';
import { createFakeFetch } from './testFakes';

const BASE = 'http://127.0.0.1:45998';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

type Op = (client: MarketDataClient) => Promise<unknown>;

describe('failure records', () => {
  const refused = new TypeError('fetch failed');
  it.each<{ name: string; op: Op; path: string; http: unknown; noAnswer: unknown; label: string }>([
    { name: 'getStatus', op: (c) => c.getStatus(), path: '/status', http: { success: false, ready: false }, noAnswer: { success: false, ready: false, error: 'fetch failed' }, label: 'Status check error:' },
    { name: 'generateMaster', op: (c) => c.generateMaster(), path: '/generate_master', http: { success: false, error: 'HTTP 500: boom' }, noAnswer: { success: false, error: 'fetch failed' }, label: 'Generate master error:' },
    { name: 'subscribeInstruments', op: (c) => c.subscribeInstruments([]), path: '/subscribe_instruments', http: { success: false, error: 'HTTP 500: boom' }, noAnswer: { success: false, error: 'fetch failed' }, label: 'Subscribe instruments error:' },
    { name: 'startBacktestJob', op: (c) => c.startBacktestJob({ strategy: 'x' }), path: '/backtest/jobs', http: { success: false, error: 'HTTP 500: boom' }, noAnswer: { success: false, error: 'fetch failed' }, label: 'Start backtest job error:' },
    { name: 'getBacktestJob', op: (c) => c.getBacktestJob('job 1/a'), path: '/backtest/jobs/job%201%2Fa', http: { success: false, error: 'HTTP 500: boom' }, noAnswer: { success: false, error: 'fetch failed' }, label: 'Get backtest job error:' },
    { name: 'getBacktestResult', op: (c) => c.getBacktestResult('j7'), path: '/backtest/jobs/j7/result', http: { success: false, error: 'HTTP 500: boom' }, noAnswer: { success: false, error: 'fetch failed' }, label: 'Get backtest result error:' },
    { name: 'cancelBacktestJob', op: (c) => c.cancelBacktestJob('bt 9'), path: '/backtest/jobs/bt%209/cancel', http: { success: false, error: 'HTTP 500: boom' }, noAnswer: { success: false, error: 'fetch failed' }, label: 'Cancel backtest job error:' },
  ])('$name: HTTP error and no answer', async ({ op, path, http, noAnswer, label }) => {
    const fetch = createFakeFetch({ status: 500, text: 'boom' }, refused);
    const client = new MarketDataClient({ baseUrl: BASE, fetch });
    expect(await op(client)).toEqual(http);
    expect(fetch.requests[0]!.url).toBe(`${BASE}${path}`);
    expect(await op(client)).toEqual(noAnswer);
    expect(fetch.requests).toHaveLength(2);
    expect(console.error).toHaveBeenCalledTimes(1);
    expect(console.error).toHaveBeenCalledWith(label, refused);
  });

  it.each<{ name: string; op: Op; path: string; noAnswer: unknown; label: string }>([
    { name: 'getUnderlyings', op: (c) => c.getUnderlyings(), path: '/master/underlyings', noAnswer: { success: false, underlyings: [] }, label: 'Get underlyings error:' },
    { name: 'getExpiries', op: (c) => c.getExpiries('NIFTY 50'), path: '/master/expiries?underlying=NIFTY%2050', noAnswer: { success: false, expiries: [] }, label: 'Get expiries error:' },
    { name: 'getStrikeRange', op: (c) => c.getStrikeRange('NIFTY', '30:12:2026'), path: '/master/strikes?underlying=NIFTY&expiry=30%3A12%3A2026', noAnswer: { success: false, min: 0, max: 0 }, label: 'Get strike range error:' },
    { name: 'getSavedSubscription', op: (c) => c.getSavedSubscription(), path: '/master/saved_subscription', noAnswer: { success: false, saved: false }, label: 'Get saved subscription error:' },
    { name: 'getBacktestStrategies', op: (c) => c.getBacktestStrategies(), path: '/backtest/strategies', noAnswer: { success: false, strategies: [] }, label: 'Get backtest strategies error:' },
    { name: 'getBacktestExpiries', op: (c) => c.getBacktestExpiries('SENSEX&x'), path: '/backtest/expiries?underlying=SENSEX%26x', noAnswer: { success: false, expiries: [] }, label: 'Get backtest expiries error:' },
  ])('$name: a JSON error body is the answer; HTML is no answer', async ({ op, path, noAnswer, label }) => {
    const fetch = createFakeFetch({ status: 404, body: { success: false, error: 'unknown underlying' } }, { status: 502, text: '<html>bad gateway</html>' });
    const client = new MarketDataClient({ baseUrl: BASE, fetch });
    expect(await op(client)).toEqual({ success: false, error: 'unknown underlying' });
    expect(fetch.requests[0]).toMatchObject({ url: `${BASE}${path}`, method: 'GET' });
    expect(await op(client)).toEqual(noAnswer);
    expect(console.error).toHaveBeenCalledWith(label, expect.any(SyntaxError));
  });
});

describe('requests', () => {
  it('getStatus while the service is down answers at once, without retrying', async () => {
    const fetch = createFakeFetch(new TypeError('connect ECONNREFUSED 127.0.0.1:5001'));
    const client = new MarketDataClient({ baseUrl: BASE, fetch });
    expect(await client.getStatus()).toEqual({ success: false, ready: false, error: 'connect ECONNREFUSED 127.0.0.1:5001' });
    expect(fetch.requests).toHaveLength(1);
  });

  it.each([
    { oi: undefined, sent: false },
    { oi: false, sent: false },
    { oi: true, sent: true },
  ])('subscribeInstruments with OI $oi sends subscribe_oi $sent', async ({ oi, sent }) => {
    const fetch = createFakeFetch({ body: { success: true, count: 160 } });
    const client = new MarketDataClient({ baseUrl: BASE, fetch });
    const subscriptions = [{ underlying: 'NIFTY', expiry: '16:12:2026', strike_min: 25000, strike_max: 27000 }];
    expect(await client.subscribeInstruments(subscriptions, oi)).toEqual({ success: true, count: 160 });
    expect(fetch.requests[0]).toMatchObject({ method: 'POST', headers: { 'Content-Type': 'application/json' }, body: { subscriptions, subscribe_oi: sent } });
  });

  it('generateMaster posts without a body or content type', async () => {
    const fetch = createFakeFetch({ body: { success: true, count: 4200 } });
    await new MarketDataClient({ baseUrl: `${BASE}/`, fetch }).generateMaster();
    expect(fetch.requests[0]).toEqual({ url: `${BASE}/generate_master`, method: 'POST', headers: {}, body: undefined });
  });
});
