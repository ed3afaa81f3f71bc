import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStreamFilterSource, filteredSocketFactory } from './filteredSocket';
import type { RelayCommand } from './socketRelay';
import { createMarketDataStream, RECONNECT_DELAYS_MS } from './streamClient';
import { FakeSocket, workerPair } from './testFakes';

const URL = 'ws://127.0.0.1:45997/ws';
const CHART_EVENTS = ['touchline', 'option_chain_delta', 'spot_update'];

beforeEach(() => {
  FakeSocket.reset();
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('a market data stream that takes only its charts’ instruments', () => {
  it('delivers the wanted prices, follows filter changes and keeps the filter across a reconnect', async () => {
    vi.stubGlobal('Worker', class {});
    const filters = createStreamFilterSource({ events: CHART_EVENTS, instruments: [41001] });
    const workers: Array<ReturnType<typeof workerPair>['worker'] & { posted: RelayCommand[] }> = [];
    const stream = createMarketDataStream({
      url: URL,
      createSocket: filteredSocketFactory(filters, () => {
        const { worker } = workerPair();
        const posted: RelayCommand[] = [];
        const post = worker.postMessage.bind(worker);
        const recorded = Object.assign(worker, { posted, postMessage: (command: RelayCommand) => (posted.push(command), post(command)) });
        workers.push(recorded);
        return recorded;
      }),
    });
    const seen: string[] = [];
    stream.on('option_chain_delta', (p) => seen.push(`delta ${(p as { instrument_id: number }).instrument_id}`));
    stream.on('touchline', (p) => seen.push(`touchline ${(p as { exchange_instrument_id: number }).exchange_instrument_id}`));
    stream.on('spot_update', () => seen.push('spot'));
    stream.on('option_chain_update', () => seen.push('full chain'));
    stream.connect();
    await vi.advanceTimersByTimeAsync(0);
    let server = FakeSocket.latest();
    server.serverOpen();

    const tick = (...ids: number[]) => {
      server.serverSend({ event: 'option_chain_deltas', data: ids.map((id) => ({ instrument_id: id, price: 10 })) });
      for (const id of ids) server.serverSend({ event: 'touchline', data: { exchange_instrument_id: id, last_traded_price: 10 } });
      server.serverSend({ event: 'spot_update', data: { index: 'nifty', spot: 24000 } });
      server.serverSend({ event: 'option_chain_update', data: {} });
    };
    tick(41001, 41002, 41003);
    server.serverSend({ event: 'ping' });
    await vi.advanceTimersByTimeAsync(10);
    expect(seen).toEqual(['delta 41001', 'touchline 41001', 'spot']);
    expect(server.sent).toEqual([JSON.stringify({ event: 'pong' })]);

    // A chart added for 41002.
    seen.length = 0;
    filters.set({ events: CHART_EVENTS, instruments: [41001, 41002] });
    await vi.advanceTimersByTimeAsync(0);
    tick(41002, 41003);
    await vi.advanceTimersByTimeAsync(10);
    expect(seen).toEqual(['delta 41002', 'touchline 41002', 'spot']);

    // The connection drops; the next socket's worker filters from its first message.
    server.serverFail();
    await vi.advanceTimersByTimeAsync(RECONNECT_DELAYS_MS[0]!);
    expect(workers).toHaveLength(2);
    expect(workers[0]!.terminated).toBe(true);
    expect(workers[1]!.posted[0]).toEqual({ type: 'filter', filter: { events: CHART_EVENTS, instruments: [41001, 41002] } });
    server = FakeSocket.latest();
    server.serverOpen();
    seen.length = 0;
    filters.set({ events: CHART_EVENTS, instruments: [41003] });
    await vi.advanceTimersByTimeAsync(0);
    tick(41001, 41003);
    await vi.advanceTimersByTimeAsync(10);
    expect(seen).toEqual(['delta 41003', 'touchline 41003', 'spot']);
    // The ended worker is told nothing more.
    expect(workers[0]!.posted.filter((c) => c.type === 'filter')).toHaveLength(2);
    stream.disconnect();
  });
});
