import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPriceGate, FeedWatchdog, RECOVERED_MESSAGE } from './feedWatchdog';

function makeWatchdog(options: { watched?: string[]; open?: () => boolean } = {}) {
  const warn = vi.fn<(message: string) => void>();
  const recovered = vi.fn<(message: string) => void>();
  const watched = options.watched ?? ['NIFTY'];
  const watchdog = new FeedWatchdog({
    now: () => Date.now(),
    timers: { setInterval: (run, ms) => setInterval(run, ms), clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>) },
    getWatchedIndexes: () => watched,
    isMarketOpen: options.open ?? (() => true),
    warn,
    recovered,
  });
  const stop = watchdog.start();
  return { watchdog, warn, recovered, stop, stale: () => watchdog.store.getState().staleSeconds };
}

/** Prices of an index every `everyMs` for `forMs`. */
function feed(watchdog: FeedWatchdog, index: string, forMs: number, everyMs = 200) {
  for (let t = 0; t < forMs; t += everyMs) {
    watchdog.notePrice(index);
    vi.advanceTimersByTime(everyMs);
  }
}

describe('feed watchdog', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-12-15T04:00:00Z'));
  });
  afterEach(() => vi.useRealTimers());

  it('stays live while prices flow, goes stale 3 s after the last one and shows the age', () => {
    const { watchdog, warn, stale } = makeWatchdog();
    feed(watchdog, 'NIFTY', 10_000);
    expect(watchdog.isLive()).toBe(true);
    expect(stale()).toBeNull();
    vi.advanceTimersByTime(2_700); // 2.9 s since the last price
    expect(watchdog.isLive()).toBe(true);
    vi.advanceTimersByTime(100);
    expect(watchdog.isLive()).toBe(false);
    vi.advanceTimersByTime(4_200); // the check at 7.2 s
    expect(stale()).toBe(7);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0]![0]).toMatch(/^Market data stale: no price for 3s — .*held/);
  });

  it('counts a feed that never started as stale', () => {
    const { watchdog } = makeWatchdog();
    vi.advanceTimersByTime(3_000);
    expect(watchdog.isLive()).toBe(false);
  });

  it('resumes on the first price, says so once, and warns once per spell without a storm', () => {
    const { watchdog, warn, recovered, stale } = makeWatchdog();
    vi.advanceTimersByTime(30_000);
    expect(warn).toHaveBeenCalledTimes(1);
    watchdog.notePrice('NIFTY');
    expect(watchdog.isLive()).toBe(true);
    expect(stale()).toBeNull();
    expect(recovered).toHaveBeenCalledWith(RECOVERED_MESSAGE);
    // Flickering: short stalls and bursts for the next half minute stay one warning.
    for (let i = 0; i < 5; i += 1) {
      vi.advanceTimersByTime(4_000);
      feed(watchdog, 'NIFTY', 1_000);
    }
    expect(warn).toHaveBeenCalledTimes(1);
    // A fresh stall a minute after the last warning warns again.
    vi.advanceTimersByTime(40_000);
    expect(warn).toHaveBeenCalledTimes(2);
  });

  it('is stale when any watched index stops, not only when all do', () => {
    const { watchdog } = makeWatchdog({ watched: ['NIFTY', 'SENSEX'] });
    feed(watchdog, 'NIFTY', 5_000);
    expect(watchdog.isLive()).toBe(false);
    watchdog.notePrice('SENSEX');
    expect(watchdog.isLive()).toBe(true);
  });

  it('outside market hours the quiet is not stale, and the opening is not stale at once', () => {
    let open = false;
    const { watchdog, warn, stale } = makeWatchdog({ open: () => open });
    vi.advanceTimersByTime(60_000);
    expect(watchdog.isLive()).toBe(true);
    expect(stale()).toBeNull();
    open = true;
    vi.advanceTimersByTime(1_000); // the check that sees the session open
    expect(watchdog.isLive()).toBe(true);
    vi.advanceTimersByTime(3_000);
    expect(watchdog.isLive()).toBe(false);
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it('stops its timer', () => {
    const { stop } = makeWatchdog();
    stop();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('price gate', () => {
  it('holds while prices are stale, says so once per hold, and lets the action through again', () => {
    let live = true;
    const sayHeld = vi.fn();
    const gate = createPriceGate(() => live, sayHeld);
    expect(gate.allow()).toBe(true);
    live = false;
    expect([gate.allow(), gate.allow(), gate.allow()]).toEqual([false, false, false]);
    expect(sayHeld).toHaveBeenCalledTimes(1);
    live = true;
    expect(gate.allow()).toBe(true);
    live = false;
    gate.allow();
    expect(sayHeld).toHaveBeenCalledTimes(2);
  });
});
