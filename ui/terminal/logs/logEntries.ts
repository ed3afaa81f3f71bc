// What the log viewer makes of a service's output line: a clean message, a level read from
// the text, and one summary in place of the market data service's stream of OI storage lines.
import type { ServiceLogRecord } from '../../services/host';

export type LogLevel = 'ERROR' | 'WARN' | 'INFO' | 'DEBUG' | 'SYSTEM';

export interface LogEntry {
  /** ISO 8601 date-time. */
  timestamp: string;
  level: string;
  target: string;
  message: string;
  service?: string;
  stream?: string;
}

// ESC "[", parameter bytes 0x30–0x3F, intermediate bytes 0x20–0x2F, one final byte 0x40–0x7E.
const ANSI_SEQUENCE = /\u001b\[[\u0030-\u003f]*[\u0020-\u002f]*[\u0040-\u007e]/g;

export function sanitiseMessage(text: unknown): string {
  const raw = typeof text === 'string' ? text : text === undefined || text === null ? '' : String(text);
  return raw.replace(/\u241b/g, '').replace(ANSI_SEQUENCE, '').replace(/\u001b/g, '').trimEnd();
}

/**
 * A level word counts only after a space ("… ERROR …"), so that a line that merely begins
 * with "WARNING:" or a path holding "error" is not promoted; otherwise the stream decides.
 */
export function getHostLineLevel(message: string, stream: string | undefined): LogLevel {
  const upper = message.toUpperCase();
  if (upper.includes(' ERROR')) return 'ERROR';
  if (upper.includes(' WARN')) return 'WARN';
  if (upper.includes(' INFO')) return 'INFO';
  if (stream === 'stderr' || stream === 'error') return 'ERROR';
  if (stream === 'system') return 'INFO';
  return 'DEBUG';
}

function hostRecordTime(timestamp: unknown, now: number): string {
  const seconds = typeof timestamp === 'string' && timestamp.trim() !== '' ? Number(timestamp) : typeof timestamp === 'number' ? timestamp : NaN;
  return new Date(Number.isFinite(seconds) ? seconds * 1000 : now).toISOString();
}

export function entryFromHostRecord(record: Partial<ServiceLogRecord> | null | undefined, now: number): LogEntry {
  const message = sanitiseMessage(record?.message);
  const service = record?.service || 'sidecar';
  const stream = record?.stream || 'stdout';
  return {
    timestamp: hostRecordTime(record?.timestamp, now),
    level: getHostLineLevel(message, stream),
    target: service,
    service,
    message,
    stream,
  };
}

/** A log stream message: the service's own record, its message cleaned. Null when it is not one. */
export function entryFromStreamMessage(raw: string, now: number): LogEntry | null {
  const parsed: unknown = JSON.parse(raw);
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null;
  const record = parsed as Record<string, unknown>;
  const text = (value: unknown, fallback: string) => (typeof value === 'string' && value !== '' ? value : fallback);
  return {
    timestamp: text(record.timestamp, new Date(now).toISOString()),
    level: text(record.level, 'INFO'),
    target: text(record.target, text(record.service, 'sidecar')),
    service: typeof record.service === 'string' ? record.service : undefined,
    stream: typeof record.stream === 'string' ? record.stream : undefined,
    message: sanitiseMessage(record.message),
  };
}

const OI_STORAGE_LINE = /\[STORAGE\].*Saved (\d+) OI records in batch/;

/** The record count of an OI storage line, or null for any other line. */
export function getOiBatchCount(message: string): number | null {
  const match = OI_STORAGE_LINE.exec(message);
  return match ? Number(match[1]) : null;
}

export function getOiSummaryMessage(count: number, batches: number): string {
  return `[STORAGE] Saved ${count} OI records in batch (${batches} ${batches === 1 ? 'flush' : 'flushes'} over 5s)`;
}

export type LevelFilter = 'ALL' | 'INFO' | 'WARN' | 'ERROR' | 'DEBUG';
export type ServiceFilter = 'ALL' | 'interactive' | 'marketdata' | 'system';

export function passesFilters(entry: LogEntry, level: LevelFilter, service: ServiceFilter): boolean {
  if (level !== 'ALL' && entry.level !== level) return false;
  return service === 'ALL' || (entry.service || entry.target) === service;
}

export const levelColours: Readonly<Record<string, string>> = {
  ERROR: '#ff4d4d',
  WARN: '#ffcc00',
  INFO: '#4dabf7',
  DEBUG: '#adb5bd',
  SYSTEM: '#69db7c',
};

export function getLevelColour(level: string): string {
  return levelColours[level] ?? '#ffffff';
}
