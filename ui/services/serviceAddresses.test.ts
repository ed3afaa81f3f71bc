import { afterEach, describe, expect, it, vi } from 'vitest';
import { InteractiveClient } from './interactiveClient';
import { getServiceAddresses, streamUrlFor } from './serviceAddresses';
import { createMarketDataStream } from './streamClient';
import { createFakeFetch, FakeSocket } from './testFakes';

afterEach(() => {
  globalThis.__KZ_SERVICE_ADDRESSES__ = undefined;
});

describe('service addresses', () => {
  it('default to the fixed loopback ports', () => {
    expect(getServiceAddresses()).toEqual({ marketDataBaseUrl: 'http://127.0.0.1:5001', interactiveBaseUrl: 'http://127.0.0.1:5002' });
    expect(streamUrlFor('http://127.0.0.1:5001/')).toBe('ws://127.0.0.1:5001/ws');
  });

  it.each([
    { given: 'http://127.0.0.1:43121', used: 'http://127.0.0.1:43121' },
    { given: 'http://localhost:43121', used: 'http://localhost:43121' },
    { given: 'http://[::1]:43121', used: 'http://[::1]:43121' },
    { given: 'http://broker.example.com:5002', used: 'http://127.0.0.1:5002' },
    { given: 'http://127.0.0.1.example.com:5002', used: 'http://127.0.0.1:5002' },
    { given: 'https://127.0.0.1:5002', used: 'http://127.0.0.1:5002' },
    { given: 'http://user:pw@127.0.0.1:5002', used: 'http://127.0.0.1:5002' },
    { given: 'not a url', used: 'http://127.0.0.1:5002' },
  ])('an override of $given is taken as $used', ({ given, used }) => {
    globalThis.__KZ_SERVICE_ADDRESSES__ = { interactiveBaseUrl: given };
    expect(getServiceAddresses().interactiveBaseUrl).toBe(used);
  });

  it('clients and streams built without an address follow the override', async () => {
    globalThis.__KZ_SERVICE_ADDRESSES__ = { interactiveBaseUrl: 'http://127.0.0.1:40001', marketDataBaseUrl: 'http://127.0.0.1:40002' };
    const fetch = createFakeFetch({ body: { success: true } });
    await new InteractiveClient({ fetch }).cancelOrder(1);
    expect(fetch.requests[0]!.url).toBe('http://127.0.0.1:40001/cancel_order');
    FakeSocket.reset();
    const stream = createMarketDataStream({ createSocket: (url) => new FakeSocket(url) });
    vi.spyOn(console, 'log').mockImplementation(() => {});
    stream.connect();
    expect(FakeSocket.latest().url).toBe('ws://127.0.0.1:40002/ws?batch=1');
    stream.disconnect();
  });
});
