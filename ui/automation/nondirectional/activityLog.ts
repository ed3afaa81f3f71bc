// The manager's own log: the last 50 lines, each with a local time to the millisecond.
import type { LogEntry, LogType } from './types';

export const LOG_LIMIT = 50;

const two = (n: number) => String(n).padStart(2, '0');

/** HH:MM:SS.mmm, 24-hour local time. */
export function formatLogTime(at: Date): string {
  return `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}.${String(at.getMilliseconds()).padStart(3, '0')}`;
}

export function appendLogEntry(log: readonly LogEntry[], entry: LogEntry): LogEntry[] {
  const next = log.length >= LOG_LIMIT ? log.slice(log.length - LOG_LIMIT + 1) : log.slice();
  next.push(entry);
  return next;
}

export type LogWriter = (message: string, type?: LogType) => void;
