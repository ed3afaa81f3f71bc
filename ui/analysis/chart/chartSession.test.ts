import { describe, expect, it, vi } from 'vitest';
import type { Candle, Tick } from './candles';
import { ChartDataCache } from './chartCache';
import { ChartSession, type ChartDataSource } from './chartSession';

const NOW = Date.UTC(2026, 11, 15, 5, 0);
const ID = 4242;

/** A chart that behaves as the kit does: rebuilds on reset, live candles update or append. */
class FakeChart {
  candles: Candle[] = [];
  constructor(
    private readonly session: ChartSession,
    private readonly minutes = 1,
  ) {
    session.attachSurface({ newestCandle: () => this.candles[this.candles.length - 1] ?? null, reset: () => this.reset() });
    this.reset();
  }
  reset() {
    this.session.setLiveUpdate(null);
    this.session.currentMinutes = this.minutes;
    this.candles = this.session.buildInitial(this.minutes);
    this.session.setLiveUpdate((candle) => {
      const last = this.candles[this.candles.length - 1];
      if (last && last.timestamp === candle.timestamp) this.candles[this.candles.length - 1] = candle;
      else if (!last || candle.timestamp > last.timestamp) this.candles.push(candle);
    });
  }
}

const tick = (timestamp: number, price: number, cumulative = 0): Tick => ({ timestamp, price, qty: 0, total_traded_quantity: cumulative, average_traded_price: 0 });
const history = (count: number): Candle[] =>
  Array.from({ length: count }, (_, i) => ({ timestamp: NOW - 86_400_000 + i * 60_000, open: 1, high: 1, low: 1, close: 1, volume: 1, vwap: null }));

function source(data: { history?: Candle[]; ticks?: Tick[] | (() => Tick[]); fail?: boolean }): ChartDataSource & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    history: async () => {
      calls.push('history');
      if (data.fail) throw new Error('connection refused');
      return data.history ?? [];
    },
    ticks: async () => {
      calls.push('ticks');
      if (data.fail) throw new Error('connection refused');
      return typeof data.ticks === 'function' ? data.ticks() : (data.ticks ?? []);
    },
  };
}

function open(src: ChartDataSource, cache = new ChartDataCache(() => NOW), logError = vi.fn()) {
  const session = new ChartSession({ instrumentId: ID, source: src, cache, now: () => NOW, log: () => {}, logError });
  const chart = new FakeChart(session);
  return { session, chart, cache, logError };
}

const touchline = (price: number, extra: Record<string, unknown> = {}) => ({ exchange_instrument_id: ID, last_traded_price: price, timestamp: NOW, ...extra });

describe('a chart panel\'s data', () => {
  it('with nothing to load ends loading empty, then the first live tick draws a one-candle chart', async () => {
    const { session, chart } = open(source({}));
    await session.load();
    expect(session.getView()).toMatchObject({ loading: false, historyCount: 0, tickCount: 0 });
    session.handleEvent('touchline', touchline(101.5));
    expect(chart.candles).toEqual([{ timestamp: NOW, open: 101.5, high: 101.5, low: 101.5, close: 101.5, volume: 0, vwap: null }]);
    expect(session.getView().tickCount).toBe(1);
  });

  it('keeps ticks that arrive while it loads and draws them with the load', async () => {
    let answer: (ticks: Tick[]) => void = () => {};
    const src = source({ history: history(3) });
    src.ticks = () => new Promise((resolve) => (answer = resolve));
    const { session, chart } = open(src);
    const loading = session.load();
    session.handleEvent('touchline', touchline(120, { timestamp: NOW + 120_000 }));
    answer([tick(NOW, 100), tick(NOW + 60_000, 110)]);
    await loading;
    expect(chart.candles.slice(-3).map((c) => c.close)).toEqual([100, 110, 120]);
    expect(session.getView().tickCount).toBe(3);
  });

  it('logs a failed load and shows nothing held', async () => {
    const { session, logError, cache } = open(source({ fail: true }));
    await session.load();
    expect(logError).toHaveBeenCalledWith('[CHART] Failed to fetch chart data:', expect.any(Error));
    expect(session.getView()).toMatchObject({ loading: false, historyCount: 0, tickCount: 0 });
    expect(cache.has(ID)).toBe(false);
  });

  it('ignores a load that ends after the panel closed', async () => {
    const { session, cache } = open(source({ history: history(5) }));
    const loading = session.load();
    session.close();
    await loading;
    expect(cache.has(ID)).toBe(false);
  });

  it('an unchanged cumulative volume adds the traded quantity live, and nothing in a rebuild', async () => {
    const { session, chart } = open(source({ ticks: [tick(NOW, 100, 5000)] }));
    await session.load();
    session.handleEvent('touchline', touchline(101, { total_traded_quantity: 5000, last_traded_quantity: 40 }));
    expect(chart.candles[chart.candles.length - 1].volume).toBe(40);
    chart.reset();
    expect(chart.candles[chart.candles.length - 1].volume).toBe(0);
  });

  it('holds a tick of a bucket older than the newest candle and draws it only with the next rebuild', async () => {
    const { session, chart } = open(source({ ticks: [tick(NOW, 100), tick(NOW + 120_000, 102)] }));
    await session.load();
    const version = session.getView().dataVersion;
    session.handleEvent('touchline', touchline(90, { timestamp: NOW + 60_000 }));
    expect(chart.candles.map((c) => c.close)).toEqual([100, 102]);
    expect(session.getView().dataVersion).toBe(version);
    expect(session.getView().tickCount).toBe(3);
    chart.reset();
    expect(chart.candles.map((c) => c.close)).toContain(90);
  });

  it('ignores other instruments and touchlines without a price', async () => {
    const { session } = open(source({}));
    await session.load();
    session.handleEvent('touchline', { exchange_instrument_id: ID + 1, last_traded_price: 5 });
    session.handleEvent('touchline', { exchange_instrument_id: ID, last_traded_price: 0 });
    session.handleEvent('option_chain_delta', { instrument_id: ID });
    expect(session.getView().tickCount).toBe(0);
  });
});

describe('the window\'s chart cache', () => {
  it('lets a second panel for the same instrument draw at once and fetch only newer ticks', async () => {
    let serverTicks = [tick(NOW, 100), tick(NOW + 1000, 101)];
    const first = open(source({ history: history(4), ticks: () => serverTicks }));
    await first.session.load();
    first.session.handleEvent('touchline', touchline(102, { timestamp: NOW + 2000 }));

    serverTicks = [...serverTicks, tick(NOW + 2000, 102), tick(NOW + 3000, 103)];
    const second = source({ history: history(99), ticks: () => serverTicks });
    const { session, chart } = open(second, first.cache);
    await session.load();
    expect(second.calls).toEqual(['ticks']);
    // Held: 4 history candles, the 3 ticks the first panel had, and only the one newer tick.
    expect(session.getView()).toMatchObject({ loading: false, historyCount: 4, tickCount: 4 });
    expect(chart.candles[chart.candles.length - 1].close).toBe(103);
    // The cache now follows the second panel's own lists, not the first's.
    expect(first.session.heldTicks).toHaveLength(3);
  });

  it('a failed refresh keeps what was taken over', async () => {
    const first = open(source({ history: history(2), ticks: [tick(NOW, 100)] }));
    await first.session.load();
    const { session } = open(source({ fail: true }), first.cache);
    await session.load();
    expect(session.getView()).toMatchObject({ historyCount: 2, tickCount: 1 });
  });

  it('holds four instruments, evicting the least recently read, and forgets a closed panel\'s', () => {
    let now = 0;
    const cache = new ChartDataCache(() => now);
    for (const id of [1, 2, 3, 4]) {
      now += 1;
      cache.store(id, [], []);
    }
    now += 1;
    cache.read(1);
    now += 1;
    cache.store(5, [], []);
    expect([1, 2, 3, 4, 5].map((id) => cache.has(id))).toEqual([true, false, true, true, true]);
    now += 1;
    cache.store(3, [], []);
    expect(cache.size).toBe(4);
    cache.remove(3);
    expect(cache.has(3)).toBe(false);
  });

  it('closing a panel removes its instrument from the cache', async () => {
    const { session, cache } = open(source({ ticks: [tick(NOW, 1)] }));
    await session.load();
    expect(cache.has(ID)).toBe(true);
    session.close();
    expect(cache.has(ID)).toBe(false);
  });
});
