// Where the log viewer's lines come from: inside the host, the host's `sidecar-log` events;
// in a plain browser, the interactive service's log stream. Each returns its disconnect.
import type { ServiceLogRecord } from '../../services/host';
import type { LogCollector } from './logCollector';

export type ListenHostLogs = (handler: (record: ServiceLogRecord) => void) => Promise<() => void>;

export function connectHostLogs(collector: LogCollector, listen: ListenHostLogs, logError: (...parts: unknown[]) => void = console.error): () => void {
  let stop: (() => void) | null = null;
  let stopped = false;
  listen((record) => collector.receiveHostRecord(record)).then(
    (unsubscribe) => {
      if (stopped) {
        unsubscribe();
        return;
      }
      stop = unsubscribe;
      collector.setConnected(true);
      collector.notice('Connected to host log stream');
    },
    (error: unknown) => {
      logError('Failed to connect to host logs:', error);
      collector.notice(`Failed to connect to host logs: ${error instanceof Error ? error.message : String(error)}`);
    },
  );
  return () => {
    stopped = true;
    stop?.();
  };
}

export interface LogSocket {
  onopen: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  close(): void;
}

/** Opened once; a closed stream stays closed until the window reloads. */
export function connectLogSocket(
  collector: LogCollector,
  url: string,
  createSocket: (url: string) => LogSocket,
  logError: (...parts: unknown[]) => void = console.error,
): () => void {
  let socket: LogSocket;
  try {
    socket = createSocket(url);
  } catch (error) {
    logError('WS Connection failed', error);
    return () => {};
  }
  socket.onopen = () => {
    collector.setConnected(true);
    collector.notice('Connected to Log Stream');
  };
  socket.onclose = () => {
    collector.setConnected(false);
    collector.notice('Disconnected from Log Stream');
  };
  socket.onmessage = (event) => collector.receiveStreamMessage(typeof event.data === 'string' ? event.data : String(event.data));
  return () => {
    socket.onopen = null;
    socket.onclose = null;
    socket.onmessage = null;
    socket.close();
  };
}

/** "ws://127.0.0.1:5002/ws/logs" for the interactive service at "http://127.0.0.1:5002". */
export function logStreamUrlFor(interactiveBaseUrl: string): string {
  return `${interactiveBaseUrl.replace(/\/+$/, '').replace(/^http/, 'ws')}/ws/logs`;
}
