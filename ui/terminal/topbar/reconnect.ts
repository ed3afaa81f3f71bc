import { INTERACTIVE_BASE_URL } from '../../services/serviceAddresses';
import { reconnectLiveStreams } from '../shell/liveStreams';

/**
 * The reconnect button asks the interactive service, which holds the broker session, to renew
 * its connection; once it has answered, the window's streams reconnect in place. The window is
 * not reloaded: a reload would switch off every armed stop-loss and target without a word.
 */
export async function forceReconnect(
  fetchImpl: (url: string, init: RequestInit) => Promise<unknown> = (url, init) => fetch(url, init),
  reconnectStreams: () => void = reconnectLiveStreams,
  baseUrl: string = INTERACTIVE_BASE_URL,
): Promise<void> {
  try {
    await fetchImpl(`${baseUrl}/force_reconnect`, { method: 'POST' });
  } catch (error) {
    console.error('Force reconnect failed:', error);
    return;
  }
  reconnectStreams();
}
