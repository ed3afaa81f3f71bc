// Feeds the window's watchdog: every spot and option price from the market data stream, and
// the market session from the service's status, asked again every STATUS_EVERY_MS so an
// opening or closing bell is seen without a restart.
import { isRecord } from '../../services/fieldReading';
import { feedWatchdog, setLiveFeedNotices, setMarketOpen } from '../../state/liveFeed';
import type { ShowToast } from '../notifications/showToast';
import type { StreamLike } from './wiring';

export const STATUS_EVERY_MS = 30_000;

export interface FeedWatchDeps {
  marketDataStream: Pick<StreamLike, 'subscribe' | 'subscribeBatch'>;
  getStatus(): Promise<unknown>;
  showToast: ShowToast;
}

/** Reads `market_open` from a status answer; null when the answer does not say. */
export function readMarketOpen(answer: unknown): boolean | null {
  if (!isRecord(answer) || answer.success === false) return null;
  return typeof answer.market_open === 'boolean' ? answer.market_open : null;
}

/** Subscribe before the stores do, so a price that ends a stall is seen as live by the engines it wakes. */
export function startFeedWatch(deps: FeedWatchDeps): () => void {
  setLiveFeedNotices({
    warn: (message) => deps.showToast(message, 'warning'),
    recovered: (message) => deps.showToast(message, 'success'),
  });
  const notePrice = (payload: unknown) => {
    // The stream names indexes in lower case ("nifty"); the window's selection in upper.
    if (isRecord(payload) && typeof payload.index === 'string') feedWatchdog.notePrice(payload.index.toUpperCase());
  };
  // A message's deltas as one list: the list reaches batch listeners (the chain store among
  // them) before any delta goes out alone, so only a batch listener subscribed first is heard
  // first. Once per index per message is enough, too: they all arrived now.
  const noteDeltas = (payloads: readonly unknown[]) => {
    let last: unknown = undefined;
    for (const payload of payloads) {
      const index = isRecord(payload) ? payload.index : undefined;
      if (index === last) continue;
      last = index;
      notePrice(payload);
    }
  };
  const unsubscribers = [
    deps.marketDataStream.subscribe('spot_update', notePrice),
    deps.marketDataStream.subscribeBatch('option_chain_delta', noteDeltas),
  ];
  let stopped = false;
  const askSession = () => {
    void deps.getStatus().then(
      (answer) => {
        const open = readMarketOpen(answer);
        if (!stopped && open !== null) setMarketOpen(open);
      },
      () => {},
    );
  };
  askSession();
  const poll = setInterval(askSession, STATUS_EVERY_MS);
  const stopWatchdog = feedWatchdog.start();
  return () => {
    stopped = true;
    clearInterval(poll);
    stopWatchdog();
    for (const unsubscribe of unsubscribers) unsubscribe();
    setLiveFeedNotices(null);
  };
}
