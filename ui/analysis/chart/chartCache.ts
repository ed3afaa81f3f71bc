// One cache per window of what its chart panels loaded, so that a second panel for an
// instrument already open draws at once. The entry a panel stores holds that panel's own
// lists, so its live ticks are in the cache too; a panel taking an entry over copies it.
import type { Candle, Tick } from './candles';

export const CHART_CACHE_SIZE = 4;

export interface ChartCacheEntry {
  history: Candle[];
  ticks: Tick[];
  lastAccess: number;
}

export class ChartDataCache {
  private readonly entries = new Map<number, ChartCacheEntry>();

  constructor(
    private readonly now: () => number = Date.now,
    private readonly capacity = CHART_CACHE_SIZE,
  ) {}

  get size(): number {
    return this.entries.size;
  }

  /** The entry, its last access set to now; null when the instrument is not held. */
  read(instrumentId: number): ChartCacheEntry | null {
    const entry = this.entries.get(instrumentId);
    if (!entry) return null;
    entry.lastAccess = this.now();
    return entry;
  }

  /** Stores the lists by reference; a new instrument in a full cache evicts the least recently used. */
  store(instrumentId: number, history: Candle[], ticks: Tick[]): void {
    if (!this.entries.has(instrumentId) && this.entries.size >= this.capacity) {
      let oldestId: number | null = null;
      let oldest = Infinity;
      for (const [id, entry] of this.entries) {
        if (entry.lastAccess < oldest) {
          oldest = entry.lastAccess;
          oldestId = id;
        }
      }
      if (oldestId !== null) this.entries.delete(oldestId);
    }
    this.entries.set(instrumentId, { history, ticks, lastAccess: this.now() });
  }

  remove(instrumentId: number): void {
    this.entries.delete(instrumentId);
  }

  has(instrumentId: number): boolean {
    return this.entries.has(instrumentId);
  }
}

/** The window's cache: every chart panel of a page shares it. */
export const windowChartCache = new ChartDataCache();
