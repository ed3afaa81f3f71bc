import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { browserTimers } from '../charts/straddleSeries';
import { createLogCollector, MAX_LOG_ENTRIES } from './logCollector';
import { entryFromHostRecord, getHostLineLevel, passesFilters, sanitiseMessage, type LogEntry } from './logEntries';
import { connectHostLogs, connectLogSocket, logStreamUrlFor, type LogSocket } from './logSources';

describe('reading a service line', () => {
  it('cleans escape sequences, the escape symbol and trailing space', () => {
    expect(sanitiseMessage('\u001b[2m2026-12-15\u001b[0m \u001b[32mINFO\u001b[0m ready \u241b[0m \u001b  \n')).toBe('2026-12-15 INFO ready [0m');
    expect(sanitiseMessage(undefined)).toBe('');
  });

  it.each([
    { message: 'listener WARN slow consumer', stream: 'stdout', level: 'WARN' },
    { message: 'WARNING: disk almost full', stream: 'stdout', level: 'DEBUG' },
    { message: 'order failed with error code 7', stream: 'stdout', level: 'ERROR' },
    { message: '12:00:01 INFO started', stream: 'stderr', level: 'INFO' },
    { message: 'panic', stream: 'stderr', level: 'ERROR' },
    { message: 'launch failed', stream: 'error', level: 'ERROR' },
    { message: 'starting marketdata', stream: 'system', level: 'INFO' },
    { message: 'plain line', stream: undefined, level: 'DEBUG' },
  ])('"$message" on $stream is $level', ({ message, stream, level }) => {
    expect(getHostLineLevel(message, stream)).toBe(level);
  });

  it('stamps a host record with its seconds, or with the time of receipt when it has none', () => {
    const now = Date.UTC(2026, 11, 15, 10, 0, 0);
    expect(entryFromHostRecord({ service: 'marketdata', stream: 'stdout', message: 'x', timestamp: '1765792800' }, now)).toEqual({
      timestamp: '2025-12-15T10:00:00.000Z',
      level: 'DEBUG',
      target: 'marketdata',
      service: 'marketdata',
      message: 'x',
      stream: 'stdout',
    });
    expect(entryFromHostRecord({ message: 'x' }, now)).toMatchObject({ timestamp: new Date(now).toISOString(), service: 'sidecar', stream: 'stdout' });
  });

  it('filters by level and by service; no level choice shows the viewer notices', () => {
    const notice: LogEntry = { timestamp: '', level: 'SYSTEM', target: 'LogViewer', message: 'n', service: 'system' };
    const line: LogEntry = { timestamp: '', level: 'INFO', target: 'x', message: 'm', service: 'interactive' };
    const targetOnly: LogEntry = { timestamp: '', level: 'INFO', target: 'marketdata', message: 'm' };
    expect(passesFilters(notice, 'INFO', 'ALL')).toBe(false);
    expect(passesFilters(notice, 'ALL', 'system')).toBe(true);
    expect(passesFilters(line, 'INFO', 'interactive')).toBe(true);
    expect(passesFilters(line, 'INFO', 'marketdata')).toBe(false);
    expect(passesFilters(targetOnly, 'ALL', 'marketdata')).toBe(true);
  });
});

describe('log collector', () => {
  const start = Date.UTC(2026, 11, 15, 4, 0, 0);
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(start);
  });
  afterEach(() => vi.useRealTimers());

  const collect = () => createLogCollector({ now: () => Date.now(), timers: browserTimers, logError: () => {} });
  const storageLine = (n: number, second: number) => ({
    service: 'marketdata',
    stream: 'stdout' as const,
    message: `2026-12-15 INFO [STORAGE] Saved ${n} OI records in batch`,
    timestamp: String(start / 1000 + second),
  });

  it('folds the OI storage lines of 5 s into one line stamped with the first', () => {
    const collector = collect();
    for (let k = 0; k < 12; k += 1) collector.receiveHostRecord(storageLine(40, k / 4));
    collector.receiveHostRecord({ service: 'marketdata', stream: 'stdout', message: 'other', timestamp: String(start / 1000 + 1) });
    expect(collector.store.getState().entries.map((e) => e.message)).toEqual(['other']);
    vi.advanceTimersByTime(5000);
    const entries = collector.store.getState().entries;
    expect(entries[1]).toMatchObject({
      message: '[STORAGE] Saved 480 OI records in batch (12 flushes over 5s)',
      timestamp: new Date(start).toISOString(),
      service: 'marketdata',
      level: 'INFO',
    });
  });

  it('says "flush" for a single storage line and writes a pending summary when it is disposed', () => {
    const collector = collect();
    collector.receiveHostRecord(storageLine(7, 0));
    collector.dispose();
    expect(collector.store.getState().entries.map((e) => e.message)).toEqual(['[STORAGE] Saved 7 OI records in batch (1 flush over 5s)']);
    vi.advanceTimersByTime(10_000);
    expect(collector.store.getState().entries).toHaveLength(1);
  });

  it('keeps the newest 1000 lines', () => {
    const collector = collect();
    for (let k = 1; k <= MAX_LOG_ENTRIES + 1; k += 1) collector.receiveHostRecord({ service: 'interactive', stream: 'stdout', message: `line ${k}` });
    const entries = collector.store.getState().entries;
    expect(entries).toHaveLength(MAX_LOG_ENTRIES);
    expect(entries[0]!.message).toBe('line 2');
    expect(entries[MAX_LOG_ENTRIES - 1]!.message).toBe(`line ${MAX_LOG_ENTRIES + 1}`);
  });

  it('discards lines that arrive while paused; resuming shows only later ones', () => {
    const collector = collect();
    collector.store.getState().setPaused(true);
    collector.receiveHostRecord({ message: 'while paused' });
    collector.receiveStreamMessage(JSON.stringify({ message: 'also paused', level: 'INFO' }));
    collector.store.getState().setPaused(false);
    collector.receiveHostRecord({ message: 'after' });
    expect(collector.store.getState().entries.map((e) => e.message)).toEqual(['after']);
  });
});

describe('log sources', () => {
  it('browser stream: notices on open and close, its own level kept, a malformed record logged and skipped', () => {
    const errors: unknown[][] = [];
    const collector = createLogCollector({ now: () => 0, timers: browserTimers, logError: (...parts) => errors.push(parts) });
    const socket: LogSocket = { onopen: null, onclose: null, onmessage: null, close: vi.fn() };
    let openedUrl = '';
    const disconnect = connectLogSocket(collector, logStreamUrlFor('http://127.0.0.1:5002/'), (url) => ((openedUrl = url), socket), () => {});
    expect(openedUrl).toBe('ws://127.0.0.1:5002/ws/logs');
    socket.onopen?.({});
    socket.onmessage?.({ data: JSON.stringify({ timestamp: '2026-12-15T04:00:00Z', level: 'WARN', target: 'paper', message: 'slow\u001b[0m', service: 'interactive' }) });
    socket.onmessage?.({ data: '{oops' });
    socket.onclose?.({});
    expect(collector.store.getState().entries.map((e) => [e.level, e.message])).toEqual([
      ['SYSTEM', 'Connected to Log Stream'],
      ['WARN', 'slow'],
      ['SYSTEM', 'Disconnected from Log Stream'],
    ]);
    expect(collector.store.getState().connected).toBe(false);
    disconnect();
    expect(socket.close).toHaveBeenCalled();
    expect(errors).toEqual([['Failed to parse log:', '{oops']]);
  });

  it('host: a failed subscription is reported as a notice', async () => {
    const collector = createLogCollector({ now: () => 0, timers: browserTimers });
    connectHostLogs(collector, () => Promise.reject(new Error('no bridge')), () => {});
    await Promise.resolve();
    await Promise.resolve();
    expect(collector.store.getState().entries.map((e) => e.message)).toEqual(['Failed to connect to host logs: no bridge']);
    expect(collector.store.getState().connected).toBe(false);
  });
});
