// Small stand-ins for fetch and WebSocket that the unit tests drive by hand.
import type { FetchLike } from './httpJson';
import type { WorkerLike } from './offThreadSocket';
import { startSocketRelay, type RelayCommand, type RelayEvent, type RelayPort } from './socketRelay';
import type { SocketLike } from './socketTypes';

export interface RecordedRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

type Reply = { status?: number; body?: unknown; text?: string } | Error;

/** Replies in order; the last reply repeats. Bodies are JSON-encoded unless `text` is given. */
export function createFakeFetch(...replies: Reply[]): FetchLike & { requests: RecordedRequest[] } {
  const requests: RecordedRequest[] = [];
  const fake = async (input: string, init?: RequestInit): Promise<Response> => {
    const headers = (init?.headers ?? {}) as Record<string, string>;
    requests.push({
      url: input,
      method: init?.method ?? 'GET',
      headers,
      body: typeof init?.body === 'string' ? (JSON.parse(init.body) as unknown) : undefined,
    });
    const reply = replies[Math.min(requests.length - 1, replies.length - 1)] ?? { body: { success: true } };
    if (reply instanceof Error) throw reply;
    const text = reply.text ?? JSON.stringify(reply.body ?? { success: true });
    return new Response(text, { status: reply.status ?? 200 });
  };
  return Object.assign(fake, { requests });
}

/** Enough of the browser WebSocket for the stream clients: the test opens, feeds and closes it. */
export class FakeSocket implements SocketLike {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;
  static instances: FakeSocket[] = [];

  readyState = FakeSocket.CONNECTING;
  readonly sent: string[] = [];
  onopen: SocketLike['onopen'] = null;
  onmessage: SocketLike['onmessage'] = null;
  onerror: SocketLike['onerror'] = null;
  onclose: SocketLike['onclose'] = null;

  constructor(readonly url: string) {
    FakeSocket.instances.push(this);
  }

  send(text: string): void {
    this.sent.push(text);
  }

  close(): void {
    if (this.readyState === FakeSocket.CLOSED) return;
    this.readyState = FakeSocket.CLOSED;
  }

  serverOpen(): void {
    this.readyState = FakeSocket.OPEN;
    this.onopen?.({});
  }

  serverSend(message: unknown): void {
    this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) });
  }

  serverFail(): void {
    this.onerror?.({});
    this.readyState = FakeSocket.CLOSED;
    this.onclose?.({ code: 1006, reason: '' });
  }

  static latest(): FakeSocket {
    const socket = FakeSocket.instances.at(-1);
    if (!socket) throw new Error('no socket was opened');
    return socket;
  }

  static reset(): void {
    FakeSocket.instances = [];
  }
}

/** A page and a worker joined as the browser joins them: no post arrives within the call that made it. */
export function workerPair() {
  const batches: number[] = [];
  const port: RelayPort = {
    onmessage: null,
    postMessage: (event: RelayEvent) => {
      if (event.type === 'messages') batches.push(event.texts.length);
      queueMicrotask(() => worker.onmessage?.({ data: event }));
    },
  };
  const worker: WorkerLike & { terminated: boolean } = {
    onmessage: null,
    onerror: null,
    terminated: false,
    postMessage: (command: RelayCommand) => queueMicrotask(() => port.onmessage?.({ data: command })),
    terminate() {
      this.terminated = true;
    },
  };
  startSocketRelay(port, (url) => new FakeSocket(url), { now: () => Date.now(), setTimeout: (run, ms) => setTimeout(run, ms) });
  return { worker, batches };
}
