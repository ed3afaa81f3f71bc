import { describe, expect, it } from 'vitest';
import { getMarketData, indiaDate, marketDataPaths } from './marketDataRequests';
import { createFakeFetch } from './testFakes';

describe('direct market data requests', () => {
  it.each([
    { name: 'an answer', reply: { body: { success: true, data: [1] } }, result: { success: true, data: [1] } },
    { name: '/data without a success field', reply: { body: { nifty_spot: 26000 } }, result: { nifty_spot: 26000 } },
    { name: 'success false', reply: { body: { success: false, error: 'no data' } }, result: null },
    { name: 'an HTTP error', reply: { status: 404, body: { success: true } }, result: null },
    { name: 'a refused connection', reply: new TypeError('fetch failed'), result: null },
    { name: 'a list body', reply: { body: [1, 2] }, result: null },
  ])('$name gives $result', async ({ reply, result }) => {
    const fetch = createFakeFetch(reply);
    expect(await getMarketData(marketDataPaths.cpr('nifty'), { baseUrl: 'http://127.0.0.1:41000', fetch })).toEqual(result);
    expect(fetch.requests[0]!.url).toBe('http://127.0.0.1:41000/cpr/nifty');
  });

  it('builds the paths with India dates', () => {
    // 20:00 UTC on 15 December is already 16 December in India.
    const at = Date.UTC(2026, 11, 15, 20, 0, 0);
    expect(indiaDate(at)).toBe('2026-12-16');
    expect(marketDataPaths.ohlc(43512, indiaDate(at - 5760 * 60_000), indiaDate(at))).toBe('/get_ohlc/43512?start_date=2026-12-12&end_date=2026-12-16&interval=1');
    expect(marketDataPaths.chartTicks(26000, '2026-12-15')).toBe('/get_chart_ticks/26000?date=2026-12-15');
  });
});
