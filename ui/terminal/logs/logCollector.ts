// The log viewer's memory: it collects from the moment the top bar exists, shown or not,
// keeps the newest 1000 lines and folds the OI storage lines into one line per 5 s.
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { ServiceLogRecord } from '../../services/host';
import type { Timers } from '../charts/straddleSeries';
import { entryFromHostRecord, entryFromStreamMessage, getOiBatchCount, getOiSummaryMessage, type LogEntry } from './logEntries';

export const MAX_LOG_ENTRIES = 1000;
export const OI_FLUSH_MS = 5000;

/** A stored line; `seq` identifies it for drawing. */
export type ShownLogEntry = LogEntry & { seq: number };

export interface LogViewerState {
  entries: readonly ShownLogEntry[];
  connected: boolean;
  paused: boolean;
  setPaused: (paused: boolean) => void;
  clear: () => void;
}

export interface LogCollectorDeps {
  now: () => number;
  timers: Pick<Timers, 'setTimeout' | 'clearTimeout'>;
  logError?: (...parts: unknown[]) => void;
}

export interface LogCollector {
  store: StoreApi<LogViewerState>;
  add: (entry: LogEntry) => void;
  notice: (text: string) => void;
  setConnected: (connected: boolean) => void;
  receiveHostRecord: (record: Partial<ServiceLogRecord>) => void;
  receiveStreamMessage: (raw: string) => void;
  /** Cancels the pending summary timer and writes the summary at once. */
  dispose: () => void;
}

interface OiBatch {
  count: number;
  batches: number;
  firstTime: string;
  last: LogEntry;
}

export function createLogCollector(deps: LogCollectorDeps): LogCollector {
  const logError = deps.logError ?? console.error;
  let seq = 0;
  let batch: OiBatch | null = null;
  let flushTimer: unknown = null;

  const store = createStore<LogViewerState>()((set) => ({
    entries: [],
    connected: false,
    paused: false,
    setPaused: (paused) => set({ paused }),
    clear: () => set({ entries: [] }),
  }));

  const append = (entry: LogEntry) => {
    seq += 1;
    const next = [...store.getState().entries, { ...entry, seq }];
    store.setState({ entries: next.length > MAX_LOG_ENTRIES ? next.slice(next.length - MAX_LOG_ENTRIES) : next });
  };

  const flush = () => {
    flushTimer = null;
    if (!batch || batch.count === 0) return;
    const { count, batches, firstTime, last } = batch;
    batch = null;
    append({ ...last, timestamp: firstTime, message: getOiSummaryMessage(count, batches) });
  };

  const add = (entry: LogEntry) => {
    const count = getOiBatchCount(entry.message);
    if (count === null) {
      append(entry);
      return;
    }
    if (!batch) {
      batch = { count, batches: 1, firstTime: entry.timestamp, last: entry };
      flushTimer = deps.timers.setTimeout(flush, OI_FLUSH_MS);
      return;
    }
    batch.count += count;
    batch.batches += 1;
    batch.last = entry;
  };

  const notice = (text: string) =>
    add({ timestamp: new Date(deps.now()).toISOString(), level: 'SYSTEM', target: 'LogViewer', message: text, service: 'system' });

  return {
    store,
    add,
    notice,
    setConnected: (connected) => store.setState({ connected }),
    receiveHostRecord: (record) => {
      // Lines that arrive while paused are dropped, not held back for later.
      if (store.getState().paused) return;
      add(entryFromHostRecord(record, deps.now()));
    },
    receiveStreamMessage: (raw) => {
      if (store.getState().paused) return;
      let entry: LogEntry | null;
      try {
        entry = entryFromStreamMessage(raw, deps.now());
      } catch {
        entry = null;
      }
      if (entry) add(entry);
      else logError('Failed to parse log:', raw);
    },
    dispose: () => {
      if (flushTimer !== null) deps.timers.clearTimeout(flushTimer);
      flush();
    },
  };
}
