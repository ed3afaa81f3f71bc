// The terminal window's digest of the market data stream, made in the worker that holds its
// socket (terminalSocketWorker.ts): each tick's list of option deltas is parsed there and
// handed over packed (deltaPacking.ts), so the window's thread, which also draws the chain,
// never parses the largest message of the stream. Every other message goes through as it
// came, in the order it came: the terminal's listeners (the chain, positions, the feed
// watchdog, the crossover engine's touchlines, the chart tab) read all of them.
import { packDeltaList } from '../../services/deltaPacking';
import { isTickDeltas, type RelayItem } from '../../services/socketRelay';

function packedTick(text: string): RelayItem {
  let message: unknown;
  try {
    message = JSON.parse(text);
  } catch {
    // The stream client reports it, as it would without the worker.
    return text;
  }
  if (typeof message !== 'object' || message === null) return text;
  const { event, data } = message as { event?: unknown; data?: unknown };
  if (event !== 'option_chain_deltas' || !Array.isArray(data)) return text;
  return packDeltaList(data) ?? text;
}

export function digestTerminalStream(texts: readonly string[]): RelayItem[] {
  return texts.map((text) => (isTickDeltas(text) ? packedTick(text) : text));
}
