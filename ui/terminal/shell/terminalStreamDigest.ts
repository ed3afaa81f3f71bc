// The terminal window's digest of the market data stream, made in the worker that holds its
// socket (terminalSocketWorker.ts): each tick's list of option deltas is parsed there and
// handed over packed (deltaPacking.ts), so the window's thread, which also draws the chain,
// never parses the largest message of the stream. Every other message goes through as it
// came, in the order it came: the terminal's listeners (the chain, positions, the feed
// watchdog, the crossover engine's touchlines, the chart tab) read all of them.
import { packDeltaList } from '../../services/deltaPacking';
import { isTickDeltas, type RelayItem } from '../../services/socketRelay';
import { parseStreamMessage } from '../../services/streamMessage';

function packedTick(text: string): RelayItem {
  // A text that does not read as a list goes through; the stream client reports it, as it
  // would without the worker.
  const message = parseStreamMessage(text);
  if (message?.event !== 'option_chain_deltas' || !Array.isArray(message.data)) return text;
  return packDeltaList(message.data) ?? text;
}

export function digestTerminalStream(texts: readonly string[]): RelayItem[] {
  return texts.map((text) => (isTickDeltas(text) ? packedTick(text) : text));
}
