// The worker that holds the market data WebSocket; see socketRelay.ts.
import { startSocketRelay, type RelayPort, type RelaySocket } from './socketRelay';

startSocketRelay(self as unknown as RelayPort, (url) => new WebSocket(url) as unknown as RelaySocket);
