import { useEffect, useMemo, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { formatClock } from '../../state/orderRecords';
import type { LogCollector } from './logCollector';
import { getLevelColour, passesFilters, type LevelFilter, type ServiceFilter } from './logEntries';
import './logs.css';

const levelChoices: ReadonlyArray<[LevelFilter, string]> = [
  ['ALL', 'All Levels'],
  ['INFO', 'Info'],
  ['WARN', 'Warnings'],
  ['ERROR', 'Errors'],
  ['DEBUG', 'Debug'],
];
const serviceChoices: ReadonlyArray<[ServiceFilter, string]> = [
  ['ALL', 'All Services'],
  ['interactive', 'Interactive'],
  ['marketdata', 'Marketdata'],
  ['system', 'System'],
];

function timeOfDay(timestamp: string): string {
  const date = new Date(timestamp);
  return Number.isNaN(date.getTime()) ? timestamp : formatClock(date);
}

/** The overlay; drawn only while open. The collector behind it runs all the time. */
export function LogViewer({ collector, onClose }: { collector: LogCollector; onClose: () => void }) {
  const entries = useStore(collector.store, (s) => s.entries);
  const connected = useStore(collector.store, (s) => s.connected);
  const paused = useStore(collector.store, (s) => s.paused);
  const [level, setLevel] = useState<LevelFilter>('ALL');
  const [service, setService] = useState<ServiceFilter>('ALL');
  const listRef = useRef<HTMLDivElement>(null);
  const shown = useMemo(() => entries.filter((entry) => passesFilters(entry, level, service)), [entries, level, service]);

  useEffect(() => {
    const list = listRef.current;
    if (paused || !list || typeof list.scrollTo !== 'function') return;
    list.scrollTo({ top: list.scrollHeight, behavior: 'smooth' });
  }, [entries, paused]);

  return (
    <div className="log-viewer" role="dialog" aria-label="Backend Logs">
      <header className="log-header">
        <span aria-hidden="true">☰</span>
        <span className="panel-title">Backend Logs</span>
        <span className={connected ? 'log-dot live' : 'log-dot'} title={connected ? 'Connected' : 'Not connected'} data-testid="log-connection" />
        <select aria-label="Level" value={level} onChange={(e) => setLevel(e.target.value as LevelFilter)}>
          {levelChoices.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        <select aria-label="Service" value={service} onChange={(e) => setService(e.target.value as ServiceFilter)}>
          {serviceChoices.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        <button type="button" className="btn btn-small" title={paused ? 'Resume Auto-scroll' : 'Pause Auto-scroll'} onClick={() => collector.store.getState().setPaused(!paused)}>
          {paused ? '▶ Resume Auto-scroll' : '⏸ Pause Auto-scroll'}
        </button>
        <button type="button" className="btn btn-small" onClick={() => collector.store.getState().clear()}>
          Clear Logs
        </button>
        <button type="button" className="btn btn-icon log-close" aria-label="Close" onClick={onClose}>
          ✕
        </button>
      </header>
      <div className="log-lines" ref={listRef}>
        {shown.map((entry) => (
          <div key={entry.seq} className="log-line">
            <span className="log-time">{timeOfDay(entry.timestamp)}</span>
            <span className="log-level" style={{ color: getLevelColour(entry.level) }}>
              {entry.level}
            </span>
            <span className="log-service">[{entry.service || entry.target}]</span>
            <span className="log-message">{entry.message}</span>
          </div>
        ))}
      </div>
    </div>
  );
}
