// The worker that holds the terminal window's market data socket; see socketRelay.ts and
// terminalStreamDigest.ts.
import { startSocketRelay, type RelayPort, type RelaySocket } from '../../services/socketRelay';
import { digestTerminalStream } from './terminalStreamDigest';

startSocketRelay(self as unknown as RelayPort, (url) => new WebSocket(url) as unknown as RelaySocket, undefined, digestTerminalStream);
