// The worker that holds the OI window's market data socket: the shared relay, with the
// window's digest of the stream applied before anything reaches the page (oiStreamDigest.ts).
import { startSocketRelay, type RelayPort, type RelaySocket } from '../../services/socketRelay';
import { digestOIStream } from './oiStreamDigest';

startSocketRelay(self as unknown as RelayPort, (url) => new WebSocket(url) as unknown as RelaySocket, undefined, digestOIStream);
