// The terminal window's one market data stream: the stores are wired to it, and the chart
// tab listens to the same connection rather than opening a second one.
import { offThreadSocketFactory, type WorkerLike } from '../../services/offThreadSocket';
import { createMarketDataStream, type StreamClient } from '../../services/streamClient';

let stream: StreamClient | null = null;

// The window's own worker: it packs each tick's deltas for the page (terminalStreamDigest.ts).
function startTerminalSocketWorker(): WorkerLike {
  return new Worker(new URL('./terminalSocketWorker.ts', import.meta.url), { type: 'module', name: 'market-data-socket' }) as unknown as WorkerLike;
}

export function getTerminalMarketDataStream(): StreamClient {
  stream ??= createMarketDataStream({ createSocket: offThreadSocketFactory(startTerminalSocketWorker) });
  return stream;
}
