// The data side of one chart panel: loading history and today's ticks, the window's cache,
// candles for the chart's initial loads, and live ticks from the stream. The chart kit is
// reached only through the small `ChartSurface` it is given, so tests drive it without one.
import { buildCandles, type Candle, type Tick } from './candles';
import type { ChartDataCache } from './chartCache';
import { appendTick, CHART_EVENTS, liveCandle, tickFromTouchline, touchlineFor, type ChartEvent } from './liveTicks';

/** What the session needs of the drawn chart. */
export interface ChartSurface {
  newestCandle(): Candle | null;
  /** Drops the drawn candles and asks for a new initial load. */
  reset(): void;
}

export interface ChartDataSource {
  /** The two previous weekdays of 1-minute candles; rejects when the service cannot be reached. */
  history(): Promise<Candle[]>;
  /** Today's ticks; rejects when the service cannot be reached. */
  ticks(): Promise<Tick[]>;
}

export interface ChartSessionDeps {
  instrumentId: number;
  source: ChartDataSource;
  cache: ChartDataCache;
  now?: () => number;
  log?: (...parts: unknown[]) => void;
  logError?: (...parts: unknown[]) => void;
}

export interface ChartSessionView {
  loading: boolean;
  error: string | null;
  historyCount: number;
  tickCount: number;
  dataVersion: number;
}

/** The stream surface a session listens to. */
export interface EventSource {
  subscribe(event: string, listener: (payload: unknown) => void): () => void;
}

/** How many live candles a panel logs, enough to see the stream reach the chart. */
const LOGGED_PUSHES = 5;

export class ChartSession {
  private history: Candle[] = [];
  private ticks: Tick[] = [];
  private lastCumulative = 0;
  private live: ((candle: Candle) => void) | null = null;
  private surface: ChartSurface | null = null;
  private closed = false;
  private pushes = 0;
  private view: ChartSessionView = { loading: true, error: null, historyCount: 0, tickCount: 0, dataVersion: 0 };
  private readonly listeners = new Set<() => void>();
  private readonly now: () => number;
  private readonly log: (...parts: unknown[]) => void;
  private readonly logError: (...parts: unknown[]) => void;

  constructor(private readonly deps: ChartSessionDeps) {
    this.now = deps.now ?? Date.now;
    this.log = deps.log ?? console.log;
    this.logError = deps.logError ?? console.error;
  }

  getView(): ChartSessionView {
    return this.view;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** For benches and tests: the held lists as they are. */
  get heldTicks(): readonly Tick[] {
    return this.ticks;
  }

  attachSurface(surface: ChartSurface): void {
    this.surface = surface;
  }

  /** The chart's live-update function, handed over after an initial load and withdrawn on reset. */
  setLiveUpdate(update: ((candle: Candle) => void) | null): void {
    this.live = update;
  }

  /** Candles for an initial load of the given timeframe. */
  buildInitial(minutes: number): Candle[] {
    const candles = buildCandles(this.history, this.ticks, minutes);
    const lastTick = this.ticks[this.ticks.length - 1];
    if (lastTick && lastTick.total_traded_quantity > 0) this.lastCumulative = lastTick.total_traded_quantity;
    // A rebuild changes what is drawn: the statistics and the overlays follow it.
    this.publish({ bump: true });
    return candles;
  }

  /** Opening load: from the window's cache when it holds the instrument, else from the service. */
  async load(): Promise<void> {
    const { cache, instrumentId } = this.deps;
    const cached = cache.read(instrumentId);
    if (cached) {
      this.history = cached.history.slice();
      this.ticks = cached.ticks.slice();
      cache.store(instrumentId, this.history, this.ticks);
      this.publish({ loading: false, error: null, bump: true });
      this.surface?.reset();
      await this.refreshTicks();
      return;
    }
    this.publish({ loading: true, error: null });
    let history: Candle[] = [];
    let ticks: Tick[] = [];
    try {
      [history, ticks] = await Promise.all([this.deps.source.history(), this.deps.source.ticks()]);
    } catch (error) {
      this.logError('[CHART] Failed to fetch chart data:', error);
      history = [];
      ticks = [];
    }
    if (this.closed) return;
    this.history = history;
    // Live ticks that arrived during the load are newer than anything it returned.
    const lastLoaded = ticks.length > 0 ? ticks[ticks.length - 1].timestamp : -Infinity;
    const early = this.ticks.filter((tick) => tick.timestamp > lastLoaded);
    this.ticks = ticks;
    for (const tick of early) appendTick(this.ticks, tick);
    if (this.history.length > 0 || this.ticks.length > 0) cache.store(instrumentId, this.history, this.ticks);
    this.publish({ loading: false, bump: true });
    this.surface?.reset();
  }

  /** Appends only ticks later than the last held; a failed request changes nothing. */
  private async refreshTicks(): Promise<void> {
    let fresh: Tick[];
    try {
      fresh = await this.deps.source.ticks();
    } catch {
      return;
    }
    if (this.closed) return;
    const last = this.ticks.length > 0 ? this.ticks[this.ticks.length - 1].timestamp : -Infinity;
    let appended = 0;
    for (const tick of fresh) {
      if (tick.timestamp > last) {
        appendTick(this.ticks, tick);
        appended += 1;
      }
    }
    if (appended === 0) return;
    this.deps.cache.store(this.deps.instrumentId, this.history, this.ticks);
    this.publish({ bump: true });
    this.surface?.reset();
  }

  /** One stream event; ignored unless it is a price for this instrument. */
  handleEvent(event: ChartEvent, payload: unknown): void {
    if (this.closed) return;
    const now = this.now();
    const line = touchlineFor(event, payload, this.deps.instrumentId, now);
    if (!line) return;
    const made = tickFromTouchline(line, this.lastCumulative, now);
    if (!made) return;
    this.lastCumulative = made.cumulative;
    appendTick(this.ticks, made.tick);
    if (!this.live || !this.surface) {
      this.publish({});
      return;
    }
    const newest = this.surface.newestCandle();
    const { candle, action } = liveCandle(newest, made.tick, this.currentMinutes);
    // An older bucket than the drawn newest waits for the next rebuild.
    if (newest && candle.timestamp < newest.timestamp) {
      this.publish({});
      return;
    }
    if (this.pushes < LOGGED_PUSHES) {
      this.pushes += 1;
      const { timestamp, open, high, low, close, volume } = candle;
      this.log('[CandlestickChart] subscribeBar push:', action, { time: new Date(timestamp).toISOString(), open, high, low, close, volume });
    }
    this.live(candle);
    this.publish({ bump: true });
  }

  /** The timeframe the live candles are bucketed by; the panel keeps it in step with the chart. */
  currentMinutes = 1;

  /** Listens to the chart events of a stream; returns the function that stops listening. */
  listenTo(stream: EventSource): () => void {
    const stops = CHART_EVENTS.map((event) => stream.subscribe(event, (payload) => this.handleEvent(event, payload)));
    return () => stops.forEach((stop) => stop());
  }

  close(): void {
    this.closed = true;
    this.live = null;
    this.surface = null;
    this.history = [];
    this.ticks = [];
    this.deps.cache.remove(this.deps.instrumentId);
    this.listeners.clear();
  }

  private publish(change: { loading?: boolean; error?: string | null; bump?: boolean }): void {
    const previous = this.view;
    this.view = {
      loading: change.loading ?? previous.loading,
      error: change.error === undefined ? previous.error : change.error,
      historyCount: this.history.length,
      tickCount: this.ticks.length,
      dataVersion: previous.dataVersion + (change.bump ? 1 : 0),
    };
    for (const listener of this.listeners) listener();
  }
}
