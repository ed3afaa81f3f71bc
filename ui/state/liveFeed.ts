// The terminal window's one feed watchdog. The price-driven engines ask `pricesAreLive()`;
// the shell feeds it prices and the market session (see terminal/shell/feedWatch.ts).
import { FeedWatchdog } from './feedWatchdog';
import { selectionStore } from './selectionStore';

// Unknown counts as open: holding on a quiet feed is the safe mistake.
let marketOpen = true;

export function setMarketOpen(open: boolean): void {
  marketOpen = open;
}

export interface LiveFeedNotices {
  warn(message: string): void;
  recovered(message: string): void;
}

let notices: LiveFeedNotices | null = null;

export function setLiveFeedNotices(next: LiveFeedNotices | null): void {
  notices = next;
}

export const feedWatchdog = new FeedWatchdog({
  now: () => Date.now(),
  timers: {
    setInterval: (run, ms) => setInterval(run, ms),
    clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
  },
  getWatchedIndexes: () => [selectionStore.getState().selectedIndex],
  isMarketOpen: () => marketOpen,
  warn: (message) => notices?.warn(message),
  recovered: (message) => notices?.recovered(message),
});

export const pricesAreLive = (): boolean => feedWatchdog.isLive();
