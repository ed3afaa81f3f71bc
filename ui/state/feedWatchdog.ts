// Watches the market data feed for a freeze. A frozen feed looks exactly like a quiet market
// on screen, and every automatic action that trades on prices would act on old ones, so
// during the session a watched index without a price for STALE_AFTER_MS makes the feed
// stale: the Market chip shows the age, one warning goes out, and the price-driven engines
// ask `isLive()` before they act. Prices arriving again make it live again by themselves.
// Outside the session the quiet is expected and nothing is stale.
import { createStore, type StoreApi } from 'zustand/vanilla';

export const STALE_AFTER_MS = 3000;
/** How often the age on the chip is brought up to date. */
export const CHECK_EVERY_MS = 1000;
/** A feed that flickers between stale and live warns at most this often. */
export const WARN_AT_MOST_EVERY_MS = 60_000;

export interface FeedWatchdogState {
  /** Whole seconds since the last price while stale; null while live. */
  staleSeconds: number | null;
}

export interface FeedWatchdogDeps {
  now(): number;
  timers: { setInterval(run: () => void, ms: number): unknown; clearInterval(handle: unknown): void };
  /** The indexes whose prices the window follows. */
  getWatchedIndexes(): readonly string[];
  /** Whether the market is in session now; the latest known answer, not a request. */
  isMarketOpen(): boolean;
  /** Once per stale spell (and not more often than WARN_AT_MOST_EVERY_MS). */
  warn(message: string): void;
  /** When prices flow again after a warning. */
  recovered(message: string): void;
}

export const HELD_NOTE = 'automatic exits, automations, algo entries and non-directional rules are held';

export function getStaleMessage(seconds: number): string {
  return `Market data stale: no price for ${seconds}s — ${HELD_NOTE} until prices flow again`;
}

export const RECOVERED_MESSAGE = 'Market data live again — automatic actions resumed';

export class FeedWatchdog {
  readonly store: StoreApi<FeedWatchdogState> = createStore<FeedWatchdogState>()(() => ({ staleSeconds: null }));
  private readonly lastPriceAt = new Map<string, number>();
  /** Ages count from here at the earliest: the start, or the moment the session opened. */
  private baseline = 0;
  private wasOpen = false;
  private timer: unknown = null;
  private warnedSpell = false;
  private lastWarnAt = Number.NEGATIVE_INFINITY;

  constructor(private readonly deps: FeedWatchdogDeps) {}

  start(): () => void {
    this.baseline = this.deps.now();
    this.wasOpen = this.deps.isMarketOpen();
    if (this.timer === null) this.timer = this.deps.timers.setInterval(() => this.check(), CHECK_EVERY_MS);
    return () => this.stop();
  }

  stop(): void {
    if (this.timer !== null) this.deps.timers.clearInterval(this.timer);
    this.timer = null;
  }

  /** A price of this index arrived now. */
  notePrice(index: string): void {
    this.lastPriceAt.set(index, this.deps.now());
    // Resume on the price itself, not on the next check: held engines act on this tick.
    if (this.store.getState().staleSeconds !== null && this.getStaleAge() === null) this.check();
  }

  /** The predicate the price-driven engines ask before they act. */
  isLive(): boolean {
    return this.getStaleAge() === null;
  }

  /** Milliseconds since the oldest watched index's last price when that is stale; else null. */
  getStaleAge(): number | null {
    // Not watching (not started, or stopped with the window) is not a verdict on the feed.
    if (this.timer === null || !this.deps.isMarketOpen()) return null;
    const now = this.deps.now();
    let oldest: number | null = null;
    for (const index of this.deps.getWatchedIndexes()) {
      const age = now - Math.max(this.lastPriceAt.get(index) ?? this.baseline, this.baseline);
      if (age >= STALE_AFTER_MS && (oldest === null || age > oldest)) oldest = age;
    }
    return oldest;
  }

  /** Brings the chip's age and the warnings up to date. */
  check(): void {
    const open = this.deps.isMarketOpen();
    // The first prices of a session take a moment; the closed hours before are not their age.
    if (open && !this.wasOpen) this.baseline = this.deps.now();
    this.wasOpen = open;
    const age = this.getStaleAge();
    const seconds = age === null ? null : Math.floor(age / 1000);
    if (this.store.getState().staleSeconds !== seconds) this.store.setState({ staleSeconds: seconds });
    if (seconds === null) {
      if (this.warnedSpell) this.deps.recovered(RECOVERED_MESSAGE);
      this.warnedSpell = false;
      return;
    }
    const now = this.deps.now();
    if (!this.warnedSpell && now - this.lastWarnAt >= WARN_AT_MOST_EVERY_MS) {
      this.warnedSpell = true;
      this.lastWarnAt = now;
      this.deps.warn(getStaleMessage(seconds));
    }
  }
}

/**
 * Tells an engine's log once per hold that it is holding, and lets it act again once prices
 * are live. `allow()` is what an engine asks right before a price-driven action.
 */
export function createPriceGate(pricesLive: () => boolean, sayHeld: () => void): { allow(): boolean } {
  let held = false;
  return {
    allow() {
      if (pricesLive()) {
        held = false;
        return true;
      }
      if (!held) sayHeld();
      held = true;
      return false;
    },
  };
}
