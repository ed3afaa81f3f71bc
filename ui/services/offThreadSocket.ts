// The page's side of a WebSocket held in a worker (socketRelay.ts): the same surface as a
// browser WebSocket for the stream client, with messages arriving in small batches.
import type { RelayCommand, RelayEvent } from './socketRelay';
import type { SocketFactory, SocketLike } from './socketTypes';

const CONNECTING = 0;
const OPEN = 1;
const CLOSING = 2;
const CLOSED = 3;

export interface WorkerLike {
  postMessage(command: RelayCommand): void;
  terminate(): void;
  onmessage: ((event: { data: RelayEvent }) => void) | null;
  onerror: ((event: unknown) => void) | null;
}

export class OffThreadSocket implements SocketLike {
  readyState = CONNECTING;
  onopen: SocketLike['onopen'] = null;
  onmessage: SocketLike['onmessage'] = null;
  onerror: SocketLike['onerror'] = null;
  onclose: SocketLike['onclose'] = null;
  /** Whether the worker has said anything at all; a worker that fails silent never started. */
  private heard = false;

  constructor(
    url: string,
    private readonly worker: WorkerLike,
    private readonly onWorkerFailed: () => void = () => {},
  ) {
    worker.onmessage = ({ data }) => this.receive(data);
    worker.onerror = (event) => this.workerFailed(event);
    worker.postMessage({ type: 'open', url });
  }

  send(text: string): void {
    if (this.readyState !== OPEN) throw new Error('The socket is not open');
    this.worker.postMessage({ type: 'send', text });
  }

  close(): void {
    if (this.readyState === CLOSING || this.readyState === CLOSED) return;
    this.readyState = CLOSING;
    this.worker.postMessage({ type: 'close' });
  }

  private receive(event: RelayEvent): void {
    this.heard = true;
    if (this.readyState === CLOSED) return;
    switch (event.type) {
      case 'open':
        if (this.readyState !== CONNECTING) return;
        this.readyState = OPEN;
        this.onopen?.({});
        return;
      case 'messages':
        // A socket being closed delivers nothing more, as a browser WebSocket does.
        for (const text of event.texts) {
          if (this.readyState !== OPEN) return;
          this.onmessage?.({ data: text });
        }
        return;
      case 'error':
        this.onerror?.({});
        return;
      case 'close':
        this.finish(event.code, event.reason);
        return;
    }
  }

  private workerFailed(event: unknown): void {
    if (this.readyState === CLOSED) return;
    if (!this.heard) this.onWorkerFailed();
    this.onerror?.(event);
    this.finish(1006, 'worker failed');
  }

  private finish(code: number, reason: string): void {
    this.readyState = CLOSED;
    this.worker.terminate();
    this.onclose?.({ code, reason });
  }
}

function startSocketWorker(): WorkerLike {
  return new Worker(new URL('./socketWorker.ts', import.meta.url), { type: 'module', name: 'market-data-socket' }) as unknown as WorkerLike;
}

/**
 * Sockets held in a worker where the page can start one, else plain browser WebSockets. A
 * worker that fails before saying anything (its script could not load) is not tried again.
 */
export function offThreadSocketFactory(startWorker: () => WorkerLike = startSocketWorker): SocketFactory {
  let workersWork = typeof Worker !== 'undefined';
  return (url) => {
    if (workersWork) {
      try {
        return new OffThreadSocket(url, startWorker(), () => {
          console.warn('Market data worker did not start; using the socket on the page');
          workersWork = false;
        });
      } catch {
        workersWork = false;
      }
    }
    return new WebSocket(url) as unknown as SocketLike;
  };
}
