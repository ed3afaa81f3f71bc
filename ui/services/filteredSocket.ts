// Market data sockets for a window that wants only part of the stream: each socket's worker is
// told the window's filter before its first message and again whenever the filter changes (the
// dashboard's charts come and go), a reconnected socket's new worker too. Kept apart from
// offThreadSocket.ts so the terminal, which takes the whole stream, carries none of it.
import { offThreadSocketFactory, type WorkerLike } from './offThreadSocket';
import type { SocketFactory } from './socketTypes';
import type { StreamFilter } from './streamFilter';

/** The part of the stream a window wants, as it changes. */
export interface StreamFilterSource {
  current(): StreamFilter | null;
  subscribe(listener: (filter: StreamFilter | null) => void): () => void;
}

export function createStreamFilterSource(initial: StreamFilter | null = null): StreamFilterSource & { set(filter: StreamFilter | null): void } {
  let filter = initial;
  const listeners = new Set<(filter: StreamFilter | null) => void>();
  return {
    current: () => filter,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    set(next) {
      filter = next;
      for (const listener of [...listeners]) listener(next);
    },
  };
}

// The same worker script as the terminal's; started here so the terminal's bundle stays as it is.
function startSocketWorker(): WorkerLike {
  return new Worker(new URL('./socketWorker.ts', import.meta.url), { type: 'module', name: 'market-data-socket' }) as unknown as WorkerLike;
}

/**
 * Sockets held in workers that forward only what `filters` lets through. Where no worker can
 * start, the socket on the page delivers everything and the listeners sort it out as before.
 */
export function filteredSocketFactory(filters: StreamFilterSource, startWorker: () => WorkerLike = startSocketWorker): SocketFactory {
  return offThreadSocketFactory(() => {
    const worker = startWorker();
    // Posted before the socket's "open", so the worker filters from the first message on.
    worker.postMessage({ type: 'filter', filter: filters.current() });
    const stop = filters.subscribe((filter) => worker.postMessage({ type: 'filter', filter }));
    const terminate = worker.terminate.bind(worker);
    worker.terminate = () => {
      stop();
      terminate();
    };
    return worker;
  });
}
