// The terminal window's one market data stream: the stores are wired to it, and the chart
// tab listens to the same connection rather than opening a second one.
import { offThreadSocketFactory } from '../../services/offThreadSocket';
import { createMarketDataStream, type StreamClient } from '../../services/streamClient';

let stream: StreamClient | null = null;

export function getTerminalMarketDataStream(): StreamClient {
  stream ??= createMarketDataStream({ createSocket: offThreadSocketFactory() });
  return stream;
}
