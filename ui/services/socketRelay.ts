// A WebSocket run inside a dedicated worker, relaying to the page. At full subscription the
// market data stream carries thousands of messages a second; received on the page, each one
// is a task of its own on the thread that also draws the window. In the worker they are
// gathered and handed over a few at a time, in order, so the page wakes a few hundred times a
// second at most and keeps its frames.
//
// The first message after a quiet spell goes over at once; messages that follow within the
// batch window wait for the window's end. Open, error and close go over after everything
// received before them.
//
// A tick's option deltas do not wait for the window: the list goes over as soon as it arrives,
// with everything received before it. It is what the window draws next, and a post held for
// a timer can be held much longer than the window when the worker's thread is busy taking the
// rest of the tick's messages off the socket.
//
// A window that needs only some of the stream (the chart dashboard) gives the worker a filter;
// what it does not want is dropped here and never reaches the page (streamFilter.ts).

import { transferablesOf, type PackedDeltas } from './deltaPacking';
import type { SocketLike } from './socketTypes';
import { compileFilter, filterStreamText, type CompiledFilter, type StreamFilter } from './streamFilter';

/** Page → worker. A null filter forwards everything, as a worker that was never given one does. */
export type RelayCommand =
  | { type: 'open'; url: string }
  | { type: 'send'; text: string }
  | { type: 'close' }
  | { type: 'filter'; filter: StreamFilter | null };

/** A message as the page gets it: the socket's text, or a tick's deltas a digest packed. */
export type RelayItem = string | PackedDeltas;

/** Worker → page. */
export type RelayEvent =
  | { type: 'open' }
  | { type: 'messages'; texts: RelayItem[] }
  | { type: 'error' }
  | { type: 'close'; code: number; reason: string };

/** Longest a message waits in the worker for others to travel with it. */
export const BATCH_WINDOW_MS = 4;

export interface RelayPort {
  postMessage(event: RelayEvent, transfer?: Transferable[]): void;
  onmessage: ((event: { data: RelayCommand }) => void) | null;
}

/** The socket inside the worker: the part of a browser WebSocket the relay uses. */
export type RelaySocket = Omit<SocketLike, 'readyState'>;

export interface RelayClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
}

/**
 * A window's own rewrite of a batch before it goes to the page (its digest of the stream):
 * it may drop, merge, shorten or pack messages but keeps their order.
 */
export type RelayDigest = (texts: string[]) => RelayItem[];

// The services write the event name first.
const TICK_DELTAS_PREFIX = '{"event":"option_chain_deltas"';

/** A tick's list of option deltas, which goes to the page without waiting for the batch window. */
export function isTickDeltas(text: string): boolean {
  return text.startsWith(TICK_DELTAS_PREFIX);
}

function transfersOf(items: readonly RelayItem[]): Transferable[] {
  const transfer: Transferable[] = [];
  for (const item of items) if (typeof item !== 'string') transfer.push(...transferablesOf(item));
  return transfer;
}

const realClock: RelayClock = {
  now: () => performance.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
};

export function startSocketRelay(port: RelayPort, openSocket: (url: string) => RelaySocket, clock: RelayClock = realClock, digest?: RelayDigest): void {
  let socket: RelaySocket | null = null;
  let pending: string[] = [];
  let flushScheduled = false;
  let lastFlush = Number.NEGATIVE_INFINITY;
  let filter: CompiledFilter | null = null;

  const flush = () => {
    flushScheduled = false;
    if (pending.length === 0) return;
    lastFlush = clock.now();
    const texts = digest ? digest(pending) : pending;
    pending = [];
    if (texts.length > 0) port.postMessage({ type: 'messages', texts }, transfersOf(texts));
  };

  const receive = (data: unknown) => {
    const text = typeof data === 'string' ? data : String(data);
    const forwarded = filter ? filterStreamText(text, filter) : text;
    if (forwarded === null) return;
    pending.push(forwarded);
    if (isTickDeltas(forwarded)) {
      // The scheduled flush, if any, finds nothing left and posts nothing.
      flush();
      return;
    }
    if (flushScheduled) return;
    const wait = lastFlush + BATCH_WINDOW_MS - clock.now();
    if (wait <= 0) {
      flush();
      return;
    }
    flushScheduled = true;
    clock.setTimeout(flush, wait);
  };

  const open = (url: string) => {
    let created: RelaySocket;
    try {
      created = openSocket(url);
    } catch {
      port.postMessage({ type: 'error' });
      port.postMessage({ type: 'close', code: 1006, reason: '' });
      return;
    }
    socket = created;
    created.onopen = () => port.postMessage({ type: 'open' });
    created.onmessage = (event) => receive(event.data);
    created.onerror = () => {
      flush();
      port.postMessage({ type: 'error' });
    };
    created.onclose = (event) => {
      flush();
      socket = null;
      port.postMessage({ type: 'close', code: event.code ?? 1006, reason: event.reason ?? '' });
    };
  };

  port.onmessage = ({ data: command }) => {
    if (command.type === 'open') {
      if (socket === null) open(command.url);
    } else if (command.type === 'filter') {
      filter = command.filter ? compileFilter(command.filter) : null;
    } else if (command.type === 'send') {
      try {
        socket?.send(command.text);
      } catch {
        // The socket is closing; its close event is on its way to the page.
      }
    } else if (command.type === 'close') {
      socket?.close();
    }
  };
}
