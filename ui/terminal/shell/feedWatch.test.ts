import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMarketDataStream } from '../../services/streamClient';
import { FakeSocket } from '../../services/testFakes';
import { feedWatchdog, pricesAreLive } from '../../state/liveFeed';
import { startFeedWatch } from './feedWatch';

beforeEach(() => {
  FakeSocket.reset();
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const delta = (index: string, id: number) => ({ index, expiry: '2026-12-16', strike: 24000, option_type: 'CE', price: 100, instrument_id: id });

describe('feed watch', () => {
  it('a tick that ends a stall is live for the stores that take it after the watch', () => {
    const stream = createMarketDataStream({ url: 'ws://127.0.0.1:1/ws', createSocket: (url) => new FakeSocket(url) });
    const showToast = vi.fn();
    const stop = startFeedWatch({ marketDataStream: stream, getStatus: () => new Promise(() => {}), showToast });
    // The window's stores subscribe after the watch, the chain store to whole messages.
    const liveWhenApplied: boolean[] = [];
    stream.subscribeBatch('option_chain_delta', () => liveWhenApplied.push(pricesAreLive()));
    stream.connect();
    FakeSocket.latest().serverOpen();

    vi.advanceTimersByTime(5000);
    expect(feedWatchdog.store.getState().staleSeconds).not.toBeNull();
    FakeSocket.latest().serverSend({ event: 'option_chain_deltas', data: [delta('sensex', 2), delta('nifty', 1), delta('nifty', 3)] });

    expect(liveWhenApplied).toEqual([true]);
    expect(feedWatchdog.store.getState().staleSeconds).toBeNull();
    expect(showToast).toHaveBeenCalledWith(expect.any(String), 'warning');
    expect(showToast).toHaveBeenLastCalledWith(expect.any(String), 'success');
    stop();
    stream.disconnect();
  });
});
