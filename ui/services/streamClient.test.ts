import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createInteractiveStream, createMarketDataStream, RECONNECT_DELAYS_MS, type StreamClient } from './streamClient';
import { FakeSocket } from './testFakes';

const URL = 'ws://127.0.0.1:45997/ws';
const createSocket = (url: string) => new FakeSocket(url);

beforeEach(() => {
  FakeSocket.reset();
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

const kinds = [
  { kind: 'interactive', make: () => createInteractiveStream({ url: URL, createSocket }), open: 'Connected', error: 'Error', close: 'Disconnected' },
  {
    kind: 'market data',
    make: () => createMarketDataStream({ url: URL, createSocket }),
    open: { connected: true, status: 'Connected' },
    error: { connected: false, status: 'Error' },
    close: { connected: false, status: 'Disconnected' },
  },
];

function openClient(make: () => StreamClient): { client: StreamClient; socket: FakeSocket } {
  const client = make();
  client.connect();
  const socket = FakeSocket.latest();
  socket.serverOpen();
  return { client, socket };
}

describe.each(kinds)('$kind stream', ({ make, open, error, close }) => {
  it('reports open, error and close as local status events', () => {
    const client = make();
    const statuses: unknown[] = [];
    client.on('status', (payload) => statuses.push(payload));
    client.connect();
    FakeSocket.latest().serverOpen();
    FakeSocket.latest().serverFail();
    expect(statuses).toEqual([open, error, close]);
    client.disconnect();
  });

  it('answers a ping with exactly one pong and tells no listener', () => {
    const { client, socket } = openClient(make);
    const listener = vi.fn();
    client.on('ping', listener);
    client.on('status', listener);
    socket.serverSend({ event: 'ping' });
    expect(socket.sent).toEqual(['{"event":"pong"}']);
    expect(listener).not.toHaveBeenCalled();
  });

  it('keeps dispatching after a listener throws', () => {
    const { client, socket } = openClient(make);
    const seen: unknown[] = [];
    client.on('option_chain_update', () => {
      throw new Error('panel bug');
    });
    client.on('option_chain_update', (payload) => seen.push(payload));
    socket.serverSend({ event: 'option_chain_update', data: { n: 1 } });
    expect(seen).toEqual([{ n: 1 }]);
    expect(vi.mocked(console.error).mock.calls.some((call) => String(call[0]).includes('Listener error:'))).toBe(true);
  });

  it('calls a listener registered twice twice; off and unsubscribe remove one registration each', () => {
    const { client, socket } = openClient(make);
    const listener = vi.fn();
    client.on('option_chain_update', listener);
    const unsubscribe = client.subscribe('option_chain_update', listener);
    socket.serverSend({ event: 'option_chain_update', data: 1 });
    expect(listener).toHaveBeenCalledTimes(2);
    client.off('option_chain_update', listener);
    socket.serverSend({ event: 'option_chain_update', data: 2 });
    expect(listener).toHaveBeenCalledTimes(3);
    unsubscribe();
    socket.serverSend({ event: 'option_chain_update', data: 3 });
    expect(listener).toHaveBeenCalledTimes(3);
  });

  it('drops a send while the socket is not open', () => {
    const client = make();
    client.connect();
    client.send({ event: 'pong' });
    expect(FakeSocket.latest().sent).toEqual([]);
  });

  it('retries quickly at first, then less often up to every 2 s, and starts over after an open', () => {
    const client = make();
    const statuses: unknown[] = [];
    client.on('status', (payload) => statuses.push(payload));
    // The gaps between attempts while every socket fails at once, from the failure before them.
    const gapsWhileFailing = (count: number): number[] => {
      const gaps: number[] = [];
      for (let k = 0; k < count; k += 1) {
        const before = FakeSocket.instances.length;
        const from = Date.now();
        FakeSocket.latest().serverFail();
        while (FakeSocket.instances.length === before) vi.advanceTimersByTime(10);
        gaps.push(Date.now() - from);
      }
      return gaps;
    };
    client.connect();
    expect(gapsWhileFailing(7)).toEqual([250, 500, 1000, 2000, 2000, 2000, 2000]);
    FakeSocket.latest().serverOpen();
    expect(statuses.at(-1)).toEqual(open);
    expect(client.reconnectAttempts).toBe(0);
    const opened = FakeSocket.instances.length;
    vi.advanceTimersByTime(10_000);
    expect(FakeSocket.instances).toHaveLength(opened);
    // A later drop is a new spell: quick again.
    expect(gapsWhileFailing(2)).toEqual([250, 500]);
    client.disconnect();
  });

  it('keeps retrying on schedule while an attempt neither opens nor fails', () => {
    const client = make();
    client.connect();
    FakeSocket.latest().serverFail();
    // Every attempt from here on hangs while connecting; each is replaced by the next.
    vi.advanceTimersByTime(250 + 500 + 1000 + 2000);
    expect(FakeSocket.instances).toHaveLength(5);
    expect(FakeSocket.instances.slice(1, 4).every((socket) => socket.readyState === FakeSocket.CLOSED)).toBe(true);
    FakeSocket.latest().serverOpen();
    vi.advanceTimersByTime(10_000);
    expect(FakeSocket.instances).toHaveLength(5);
    client.disconnect();
  });

  it('disconnect stops retrying and a late close of the old socket changes nothing', () => {
    const { client, socket } = openClient(make);
    const statuses: unknown[] = [];
    client.on('status', (payload) => statuses.push(payload));
    client.disconnect();
    socket.serverFail();
    vi.advanceTimersByTime(10_000);
    expect(FakeSocket.instances).toHaveLength(1);
    expect(statuses).toEqual([]);
  });

  it('a socket replaced by a reconnect cannot tear down the new one', () => {
    const client = make();
    client.connect();
    const first = FakeSocket.latest();
    first.serverFail();
    vi.advanceTimersByTime(RECONNECT_DELAYS_MS[0]!);
    const second = FakeSocket.latest();
    second.serverOpen();
    first.onclose?.({ code: 1006, reason: 'late' });
    vi.advanceTimersByTime(4000);
    expect(FakeSocket.instances).toEqual([first, second]);
    client.disconnect();
  });

  it('a socket that cannot even be created is retried', () => {
    let failures = 2;
    const client = (make === kinds[0]!.make ? createInteractiveStream : createMarketDataStream)({
      url: URL,
      createSocket: (url) => {
        if (failures-- > 0) throw new SyntaxError('bad url');
        return new FakeSocket(url);
      },
    });
    client.connect();
    vi.advanceTimersByTime(250 + 500);
    expect(FakeSocket.instances).toHaveLength(1);
    FakeSocket.latest().serverOpen();
    vi.advanceTimersByTime(10_000);
    expect(FakeSocket.instances).toHaveLength(1);
    client.disconnect();
  });
});

describe('interactive specifics', () => {
  it.each(['Order_Update', 'orderUpdate', 'order-update', 'status'])('logs "%s" as an unknown event and tells nobody', (name) => {
    const { client, socket } = openClient(() => createInteractiveStream({ url: URL, createSocket }));
    const listener = vi.fn();
    client.on('order_update', listener);
    client.on(name, listener);
    socket.serverSend({ event: name, data: {} });
    expect(listener).not.toHaveBeenCalled();
    expect(console.warn).toHaveBeenCalledWith('Unknown event:', name);
  });

  it('logs each reconnect tick and refuses a new timer after ten attempts', () => {
    const client = createInteractiveStream({ url: URL, createSocket });
    client.connect();
    FakeSocket.latest().serverFail();
    for (let tick = 0; tick < 10; tick += 1) {
      vi.advanceTimersToNextTimer();
      FakeSocket.latest().serverFail();
    }
    expect(console.log).toHaveBeenCalledWith('🔄 Reconnecting... (attempt 1/10)');
    expect(console.log).toHaveBeenCalledWith('🔄 Reconnecting... (attempt 10/10)');
    client.disconnect();
    client.connect();
    FakeSocket.latest().serverFail();
    expect(console.error).toHaveBeenCalledWith('❌ Max reconnection attempts reached');
    vi.advanceTimersByTime(10_000);
    expect(FakeSocket.instances).toHaveLength(12);
  });

  it('logs a text that is not JSON and stays connected', () => {
    const { client, socket } = openClient(() => createInteractiveStream({ url: URL, createSocket }));
    const listener = vi.fn();
    client.on('order_update', listener);
    socket.serverSend('{oops');
    socket.serverSend({ event: 'order_update', data: { AppOrderID: 1 } });
    expect(console.error).toHaveBeenCalledWith('❌ WebSocket parse error:', expect.any(SyntaxError));
    expect(listener).toHaveBeenCalledWith({ AppOrderID: 1 });
  });
});

describe('market data specifics', () => {
  it('ignores "2" and "3" silently, logs other bad texts, ignores unknown events quietly', () => {
    const { client, socket } = openClient(() => createMarketDataStream({ url: URL, createSocket }));
    const listener = vi.fn();
    client.on('option_chain_delta', listener);
    socket.serverSend('2');
    socket.serverSend('3');
    expect(console.error).not.toHaveBeenCalled();
    socket.serverSend('2x');
    expect(console.error).toHaveBeenCalledWith('❌ MarketData parse error:', expect.any(SyntaxError));
    socket.serverSend({ event: 'option_chain_deltas', data: {} });
    expect(console.warn).not.toHaveBeenCalled();
    socket.serverSend({ event: 'option_chain_delta', data: { price: 1 } });
    expect(listener).toHaveBeenCalledWith({ price: 1 });
  });

  it('asks for batched frames once; the interactive stream does not', () => {
    createMarketDataStream({ url: URL, createSocket }).connect();
    createMarketDataStream({ url: `${URL}?batch=1`, createSocket }).connect();
    createMarketDataStream({ url: `${URL}?token=x`, createSocket }).connect();
    createInteractiveStream({ url: URL, createSocket }).connect();
    expect(FakeSocket.instances.map((socket) => socket.url)).toEqual([`${URL}?batch=1`, `${URL}?batch=1`, `${URL}?token=x&batch=1`, URL]);
  });

  it('hands each item of a list frame (deltas, OI updates) to its event\'s listeners in order, between the events around it', () => {
    const { client, socket } = openClient(() => createMarketDataStream({ url: URL, createSocket }));
    const seen: unknown[] = [];
    client.on('spot_update', (payload) => seen.push(['spot', payload]));
    client.on('oi_update', (payload) => seen.push(['oi', payload]));
    client.on('option_chain_delta', (payload) => seen.push(['delta', payload]));
    client.on('option_chain_delta', (payload) => {
      if ((payload as { instrument_id: number }).instrument_id === 2) throw new Error('one bad panel');
    });
    client.on('touchline', (payload) => seen.push(['touch', payload]));
    socket.serverSend({ event: 'spot_update', data: { spot: 1 } });
    socket.serverSend({ event: 'option_chain_deltas', data: [{ instrument_id: 1 }, { instrument_id: 2 }, { instrument_id: 3 }] });
    socket.serverSend({ event: 'option_chain_delta', data: { instrument_id: 4 } });
    socket.serverSend({ event: 'touchline', data: { id: 9 } });
    socket.serverSend({ event: 'oi_updates', data: [{ instrument_id: 5 }, { instrument_id: 6 }] });
    socket.serverSend({ event: 'oi_update', data: { instrument_id: 7 } });
    expect(seen).toEqual([
      ['spot', { spot: 1 }],
      ['delta', { instrument_id: 1 }],
      ['delta', { instrument_id: 2 }],
      ['delta', { instrument_id: 3 }],
      ['delta', { instrument_id: 4 }],
      ['touch', { id: 9 }],
      ['oi', { instrument_id: 5 }],
      ['oi', { instrument_id: 6 }],
      ['oi', { instrument_id: 7 }],
    ]);
  });

  it('gives batch listeners each message\'s deltas as one list before the delta listeners get them one by one', () => {
    const { client, socket } = openClient(() => createMarketDataStream({ url: URL, createSocket }));
    const seen: unknown[] = [];
    const stop = client.subscribeBatch('option_chain_delta', (payloads) => seen.push(['batch', payloads]));
    client.subscribeBatch('option_chain_delta', () => {
      throw new Error('one bad store');
    });
    client.on('option_chain_delta', (payload) => seen.push(['delta', payload]));
    socket.serverSend({ event: 'option_chain_deltas', data: [{ instrument_id: 1 }, { instrument_id: 2 }] });
    socket.serverSend({ event: 'option_chain_delta', data: { instrument_id: 3 } });
    socket.serverSend({ event: 'option_chain_deltas', data: [] });
    stop();
    socket.serverSend({ event: 'option_chain_delta', data: { instrument_id: 4 } });
    expect(seen).toEqual([
      ['batch', [{ instrument_id: 1 }, { instrument_id: 2 }]],
      ['delta', { instrument_id: 1 }],
      ['delta', { instrument_id: 2 }],
      ['batch', [{ instrument_id: 3 }]],
      ['delta', { instrument_id: 3 }],
      ['delta', { instrument_id: 4 }],
    ]);
    expect(console.error).toHaveBeenCalledWith('❌ MarketData Listener error:', expect.any(Error));
  });

  it('reconnects silently without a limit', () => {
    const client = createMarketDataStream({ url: URL, createSocket });
    client.connect();
    for (let tick = 0; tick < 15; tick += 1) {
      FakeSocket.latest().serverFail();
      vi.advanceTimersToNextTimer();
    }
    client.disconnect();
    client.connect();
    FakeSocket.latest().serverFail();
    vi.advanceTimersToNextTimer();
    expect(FakeSocket.instances).toHaveLength(18);
    expect(vi.mocked(console.log).mock.calls.some((call) => String(call[0]).startsWith('🔄'))).toBe(false);
    client.disconnect();
  });
});
