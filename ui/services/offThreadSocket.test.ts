import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { OffThreadSocket, offThreadSocketFactory, type WorkerLike } from './offThreadSocket';
import { BATCH_WINDOW_MS, type RelayCommand } from './socketRelay';
import { createMarketDataStream } from './streamClient';
import { FakeSocket, workerPair } from './testFakes';

const URL = 'ws://127.0.0.1:45997/ws';

/** Lets `ms` pass; posts arrive as they are made. */
const elapse = (ms: number) => vi.advanceTimersByTimeAsync(ms);

beforeEach(() => {
  FakeSocket.reset();
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('market data socket in a worker', () => {
  it('delivers every message in order, a burst in one hand-over, and answers pings through the worker', async () => {
    const { worker, batches } = workerPair();
    const stream = createMarketDataStream({ url: URL, createSocket: (url) => new OffThreadSocket(url, worker) });
    const prices: number[] = [];
    const statuses: unknown[] = [];
    stream.on('option_chain_delta', (payload) => prices.push((payload as { price: number }).price));
    stream.on('status', (payload) => statuses.push(payload));
    stream.connect();
    await elapse(0);
    const server = FakeSocket.latest();
    server.serverOpen();
    await elapse(0);
    expect(statuses).toEqual([{ connected: true, status: 'Connected' }]);

    const send = (price: number) => server.serverSend({ event: 'option_chain_delta', data: { price } });
    send(1);
    await elapse(0);
    expect(prices).toEqual([1]);
    for (let price = 2; price <= 100; price += 1) send(price);
    await elapse(BATCH_WINDOW_MS - 1);
    expect(prices).toEqual([1]);
    await elapse(1);
    expect(prices).toEqual(Array.from({ length: 100 }, (_, i) => i + 1));
    expect(batches).toEqual([1, 99]);

    server.serverSend({ event: 'ping' });
    await elapse(BATCH_WINDOW_MS);
    expect(server.sent).toEqual([JSON.stringify({ event: 'pong' })]);
  });

  it('hands over what arrived before an error and close first, then ends the worker', async () => {
    const { worker } = workerPair();
    const socket = new OffThreadSocket(URL, worker);
    const seen: string[] = [];
    socket.onopen = () => seen.push('open');
    socket.onmessage = ({ data }) => seen.push(String(data));
    socket.onerror = () => seen.push('error');
    socket.onclose = ({ code }) => seen.push(`close ${code}`);
    await elapse(0);
    const server = FakeSocket.latest();
    server.serverOpen();
    server.serverSend('a');
    server.serverSend('b');
    server.serverSend('c');
    server.serverFail();
    await elapse(0);
    expect(seen).toEqual(['open', 'a', 'b', 'c', 'error', 'close 1006']);
    expect(socket.readyState).toBe(3);
    expect(worker.terminated).toBe(true);
  });

  it('sends only while open and delivers nothing once the page has closed it', async () => {
    const { worker } = workerPair();
    const socket = new OffThreadSocket(URL, worker);
    const messages: unknown[] = [];
    socket.onmessage = ({ data }) => messages.push(data);
    expect(() => socket.send('early')).toThrow('The socket is not open');
    await elapse(0);
    const server = FakeSocket.latest();
    server.serverOpen();
    await elapse(0);
    socket.send('hello');
    await elapse(0);
    expect(server.sent).toEqual(['hello']);

    server.serverSend('before');
    await elapse(0);
    server.serverSend('after');
    socket.close();
    expect(socket.readyState).toBe(2);
    await elapse(BATCH_WINDOW_MS);
    expect(messages).toEqual(['before']);
    expect(server.readyState).toBe(FakeSocket.CLOSED);
  });

  it('falls back to a socket on the page once a worker fails to start', () => {
    vi.stubGlobal('Worker', class {});
    vi.stubGlobal('WebSocket', FakeSocket);
    const started: Array<WorkerLike & { posted: RelayCommand[] }> = [];
    const factory = offThreadSocketFactory(() => {
      const worker = { onmessage: null, onerror: null, posted: [] as RelayCommand[], postMessage: (c: RelayCommand) => worker.posted.push(c), terminate: () => {} };
      started.push(worker);
      return worker;
    });
    const first = factory(URL) as OffThreadSocket;
    const seen: string[] = [];
    first.onerror = () => seen.push('error');
    first.onclose = ({ code }) => seen.push(`close ${code}`);
    expect(started[0]!.posted).toEqual([{ type: 'open', url: URL }]);
    started[0]!.onerror?.({});
    expect(seen).toEqual(['error', 'close 1006']);
    const second = factory(URL);
    expect(second).toBeInstanceOf(FakeSocket);
    expect(started).toHaveLength(1);
  });
});
