// The terminal window's two event streams, reachable by the top bar's reconnect button.
// Reconnecting renews the sockets in place: the listeners, the stores and every armed risk
// monitor stay as they are, where a window reload would silently drop the monitors.
export interface Reconnectable {
  connect(): void;
  disconnect(): void;
}

let live: readonly Reconnectable[] = [];

/** The window's wiring registers its streams; the returned function forgets them. */
export function registerLiveStreams(streams: readonly Reconnectable[]): () => void {
  live = streams;
  return () => {
    if (live === streams) live = [];
  };
}

/** Drops each socket and opens a fresh one; the services send their full state on open. */
export function reconnectLiveStreams(): void {
  for (const stream of live) {
    stream.disconnect();
    stream.connect();
  }
}
