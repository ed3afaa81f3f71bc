// Live events from the two companion services over WebSocket. One client per connection:
// it parses each message, hands the payload to the listeners of its event name, answers
// pings, reports its own connection state as "status" events and reconnects by itself.
import { isPackedDeltas, unpackDeltas } from './deltaPacking';
import { isRecord } from './fieldReading';
import { getServiceAddresses, streamUrlFor } from './serviceAddresses';
import type { SocketFactory, SocketLike } from './socketTypes';

export type { SocketFactory, SocketLike } from './socketTypes';
export type StreamListener = (payload: unknown) => void;
export type StreamBatchListener = (payloads: readonly unknown[]) => void;

const SOCKET_OPEN = 1;
const SOCKET_CLOSED = 3;
/** The longest wait between two reconnect attempts. */
export const RECONNECT_INTERVAL_MS = 2000;
/**
 * Waits before each attempt of a spell of reconnecting, the last repeated. A dropped socket to
 * a service that is still up comes back on the first, quick attempt; a service that is
 * restarting is asked again sooner and sooner less often, up to every two seconds.
 */
export const RECONNECT_DELAYS_MS: readonly number[] = [250, 500, 1000, RECONNECT_INTERVAL_MS];
const INTERACTIVE_MAX_ATTEMPTS = 10;

interface StreamKind {
  connecting: string;
  connected: string;
  parseError: string;
  socketError: string;
  closed: string;
  connectionError: string;
  listenerError: string;
  statusOnOpen: unknown;
  statusOnError: unknown;
  statusOnClose: unknown;
  events: ReadonlySet<string>;
  /** Interactive logs unknown events and each reconnect tick; market data stays quiet. */
  verbose: boolean;
  ignoredTexts: ReadonlySet<string>;
  /** Events that carry a list of another event's payloads: each goes to that event's listeners, in order. */
  lists: ReadonlyMap<string, string>;
  /** Asks the service for its stream options (a query added to the URL). */
  prepareUrl(url: string): string;
}

const INTERACTIVE_KIND: StreamKind = {
  connecting: '🔌 Connecting to WebSocket:',
  connected: '✅ WebSocket connected',
  parseError: '❌ WebSocket parse error:',
  socketError: '❌ WebSocket error:',
  closed: '❌ WebSocket closed:',
  connectionError: '❌ WebSocket connection error:',
  listenerError: '❌ Listener error:',
  statusOnOpen: 'Connected',
  statusOnError: 'Error',
  statusOnClose: 'Disconnected',
  events: new Set([
    'service_health',
    'interactive_status',
    'order_update',
    'orderbook_data',
    'positions_data',
    'position_update',
    'trade_update',
    'option_chain_update',
  ]),
  verbose: true,
  ignoredTexts: new Set(),
  lists: new Map(),
  prepareUrl: (url) => url,
};

const MARKET_DATA_KIND: StreamKind = {
  connecting: '🔌 Connecting to MarketData WebSocket:',
  connected: '✅ MarketData WebSocket connected',
  parseError: '❌ MarketData parse error:',
  socketError: '❌ MarketData WebSocket error:',
  closed: '❌ MarketData WebSocket closed:',
  connectionError: '❌ MarketData connection error:',
  listenerError: '❌ MarketData Listener error:',
  statusOnOpen: { connected: true, status: 'Connected' },
  statusOnError: { connected: false, status: 'Error' },
  statusOnClose: { connected: false, status: 'Disconnected' },
  events: new Set(['status', 'option_chain_update', 'option_chain_delta', 'spot_update', 'oi_update', 'touchline', 'market_status', 'depth', 'market_data']),
  verbose: false,
  // Keep-alive frames some socket stacks put on the wire; they are not messages.
  ignoredTexts: new Set(['2', '3']),
  // Under the firehose the browser's cost is per message, so one tick's deltas, and its OI
  // updates, come as one message each.
  lists: new Map([
    ['option_chain_deltas', 'option_chain_delta'],
    ['oi_updates', 'oi_update'],
  ]),
  prepareUrl: withBatchedFrames,
};

/** The market data stream URL asking for one message per tick's option deltas and one for its OI updates. */
export function withBatchedFrames(url: string): string {
  if (/[?&]batch=/.test(url)) return url;
  return `${url}${url.includes('?') ? '&' : '?'}batch=1`;
}

export interface StreamClientOptions {
  url?: string;
  createSocket?: SocketFactory;
}

function browserSocket(url: string): SocketLike {
  return new WebSocket(url) as unknown as SocketLike;
}

export class StreamClient {
  private socket: SocketLike | null = null;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private attempts = 0;
  private url: string;
  private readonly listeners = new Map<string, StreamListener[]>();
  private readonly batchListeners = new Map<string, StreamBatchListener[]>();
  private readonly createSocket: SocketFactory;

  constructor(
    private readonly kind: StreamKind,
    options: StreamClientOptions,
    defaultUrl: string,
  ) {
    this.url = options.url ?? defaultUrl;
    this.createSocket = options.createSocket ?? browserSocket;
  }

  get reconnectAttempts(): number {
    return this.attempts;
  }

  connect(url: string = this.url): void {
    url = this.kind.prepareUrl(url);
    this.url = url;
    console.log(this.kind.connecting, url);
    if (this.socket && this.socket.readyState !== SOCKET_CLOSED) this.socket.close();
    let socket: SocketLike;
    try {
      socket = this.createSocket(url);
    } catch (error) {
      this.socket = null;
      console.error(this.kind.connectionError, error);
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    // A replaced or forgotten socket may still report its own close later; only the
    // current one may change our state, or a stale close would tear down a live link.
    const current = () => this.socket === socket;
    socket.onopen = () => {
      if (!current()) return;
      console.log(this.kind.connected);
      this.attempts = 0;
      this.stopRetrying();
      this.emit('status', this.kind.statusOnOpen);
    };
    socket.onmessage = (event) => {
      if (current()) this.handleText(event.data);
    };
    socket.onerror = (event) => {
      if (!current()) return;
      console.error(this.kind.socketError, event);
      this.emit('status', this.kind.statusOnError);
    };
    socket.onclose = (event) => {
      if (!current()) return;
      console.log(this.kind.closed, event.code, event.reason);
      this.emit('status', this.kind.statusOnClose);
      this.scheduleReconnect();
    };
  }

  disconnect(): void {
    this.stopRetrying();
    const socket = this.socket;
    this.socket = null;
    socket?.close();
  }

  send(record: unknown): void {
    if (this.socket && this.socket.readyState === SOCKET_OPEN) this.socket.send(JSON.stringify(record));
  }

  on(event: string, listener: StreamListener): void {
    const list = this.listeners.get(event);
    if (list) list.push(listener);
    else this.listeners.set(event, [listener]);
  }

  off(event: string, listener: StreamListener): void {
    const list = this.listeners.get(event);
    const at = list?.indexOf(listener) ?? -1;
    if (list && at >= 0) list.splice(at, 1);
  }

  subscribe(event: string, listener: StreamListener): () => void {
    this.on(event, listener);
    return () => this.off(event, listener);
  }

  /**
   * Takes all the payloads of an event that one message brings at once: the list of a batched
   * message, or a single message's payload as a list of one. They reach these listeners before
   * each goes, in order, to the event's own listeners. A store that follows prices publishes
   * a tick's deltas as one change this way instead of one per delta.
   */
  subscribeBatch(event: string, listener: StreamBatchListener): () => void {
    const list = this.batchListeners.get(event);
    if (list) list.push(listener);
    else this.batchListeners.set(event, [listener]);
    return () => {
      const current = this.batchListeners.get(event);
      const at = current?.indexOf(listener) ?? -1;
      if (current && at >= 0) current.splice(at, 1);
    };
  }

  private scheduleReconnect(): void {
    if (this.retryTimer !== null) return;
    if (this.kind.verbose && this.attempts >= INTERACTIVE_MAX_ATTEMPTS) {
      console.error('❌ Max reconnection attempts reached');
      return;
    }
    this.armRetry();
  }

  /** The limit above holds a new spell of retries back; a spell under way goes on until a socket opens. */
  private armRetry(): void {
    const wait = RECONNECT_DELAYS_MS[Math.min(this.attempts, RECONNECT_DELAYS_MS.length - 1)]!;
    const timer = setTimeout(() => {
      this.attempts += 1;
      if (this.kind.verbose) console.log(`🔄 Reconnecting... (attempt ${this.attempts}/${INTERACTIVE_MAX_ATTEMPTS})`);
      // Still armed while connecting, so a socket that fails at once does not start a second spell.
      this.connect(this.url);
      // An open socket or a disconnect has stopped the retries; otherwise the next attempt is
      // due whether or not this one ever reports back, so a socket that hangs while
      // connecting cannot stop them.
      if (this.retryTimer === timer) this.armRetry();
    }, wait);
    this.retryTimer = timer;
  }

  private stopRetrying(): void {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  private handleText(data: unknown): void {
    // A tick's deltas its socket's worker already parsed (deltaPacking.ts): the same records
    // to the same listeners as the list's text would have given.
    if (isPackedDeltas(data)) {
      const listed = this.kind.lists.get('option_chain_deltas');
      if (listed === undefined) return;
      const payloads = unpackDeltas(data);
      this.emitBatch(listed, payloads);
      for (const item of payloads) this.emit(listed, item);
      return;
    }
    const text = String(data);
    if (this.kind.ignoredTexts.has(text)) return;
    let message: unknown;
    try {
      message = JSON.parse(text);
    } catch (error) {
      console.error(this.kind.parseError, error);
      return;
    }
    const event = isRecord(message) ? message.event : undefined;
    const payload = isRecord(message) ? message.data : undefined;
    if (event === 'ping') {
      this.send({ event: 'pong' });
      return;
    }
    if (typeof event === 'string' && this.kind.events.has(event)) {
      this.emitBatch(event, [payload]);
      this.emit(event, payload);
      return;
    }
    const listed = typeof event === 'string' ? this.kind.lists.get(event) : undefined;
    if (listed !== undefined && Array.isArray(payload)) {
      this.emitBatch(listed, payload);
      for (const item of payload) this.emit(listed, item);
      return;
    }
    if (this.kind.verbose) console.warn('Unknown event:', event);
  }

  private emitBatch(event: string, payloads: readonly unknown[]): void {
    const listeners = this.batchListeners.get(event);
    if (!listeners || listeners.length === 0 || payloads.length === 0) return;
    for (const listener of [...listeners]) {
      try {
        listener(payloads);
      } catch (error) {
        console.error(this.kind.listenerError, error);
      }
    }
  }

  private emit(event: string, payload: unknown): void {
    const listeners = this.listeners.get(event);
    // A tick's list goes through here item by item, usually with nobody listening to items.
    if (!listeners || listeners.length === 0) return;
    // A copy, so a listener that unsubscribes itself does not make the next one skip.
    for (const listener of [...listeners]) {
      try {
        listener(payload);
      } catch (error) {
        console.error(this.kind.listenerError, error);
      }
    }
  }
}

export function createInteractiveStream(options: StreamClientOptions = {}): StreamClient {
  return new StreamClient(INTERACTIVE_KIND, options, streamUrlFor(getServiceAddresses().interactiveBaseUrl));
}

/**
 * Market data is the busy stream; the window that opens it hands in a socket held off the
 * page (offThreadSocket.ts), so this module does not depend on how sockets are made.
 */
export function createMarketDataStream(options: StreamClientOptions = {}): StreamClient {
  return new StreamClient(MARKET_DATA_KIND, options, streamUrlFor(getServiceAddresses().marketDataBaseUrl));
}
