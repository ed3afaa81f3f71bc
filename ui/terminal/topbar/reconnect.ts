import { INTERACTIVE_BASE_URL } from '../../services/serviceAddresses';

/**
 * The reconnect button asks the interactive service, which holds the broker session, to renew
 * its connection; once it has answered, the window reloads and reconnects its streams.
 */
export async function forceReconnect(
  fetchImpl: (url: string, init: RequestInit) => Promise<unknown> = (url, init) => fetch(url, init),
  reload: () => void = () => window.location.reload(),
  baseUrl: string = INTERACTIVE_BASE_URL,
): Promise<void> {
  try {
    await fetchImpl(`${baseUrl}/force_reconnect`, { method: 'POST' });
  } catch (error) {
    console.error('Force reconnect failed:', error);
    return;
  }
  reload();
}
