// The automations table, its draft-row editors and the log box. Everything it changes goes
// through the engine's operations; the panel itself holds no trading state.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import type { IndexName } from '../state/tradingSettings';
import {
  CONDITION_SIGNS,
  getLotStep,
  getStatusText,
  NEXT_CONDITION,
  stepQuantity,
  type Automation,
  type DraftPatch,
} from './automationRecord';
import './automationPanel.css';

export interface AutomationActions {
  add(): void;
  edit(id: number, patch: DraftPatch): void;
  arm(id: number): void;
  togglePause(id: number): void;
  remove(id: number): void;
}

export interface AutomationPanelProps {
  automations: readonly Automation[];
  logs: readonly string[];
  strikes: Record<IndexName, readonly number[]>;
  lotSizes: Partial<Record<IndexName, number>> | undefined;
  actions: AutomationActions;
}

const COLUMNS = ['Index', 'Strike', 'Type', 'Side', 'Cond', 'Price', 'SL', 'Tgt', 'Qty', 'Status / Log', 'Action'];

type NumberField = 'triggerPrice' | 'stopLoss' | 'target' | 'quantity';

/**
 * A draft's number field. The rows reach the panel once per frame, so the field keeps what
 * was typed itself; a controlled value from the rows would snap back between two quick
 * keystrokes and lose one. A change from elsewhere (the lot keys) is taken over.
 */
function DraftNumber({ value, label, step, onChange, onKeyDown }: { value: unknown; label: string; step: number; onChange: (text: string) => void; onKeyDown?: (event: KeyboardEvent<HTMLInputElement>) => void }) {
  const given = value === undefined || value === null ? '' : String(value);
  const [text, setText] = useState(given);
  useEffect(() => setText(given), [given]);
  return (
    <input
      type="number"
      aria-label={label}
      value={text}
      step={step}
      onChange={(event) => {
        setText(event.target.value);
        onChange(event.target.value);
      }}
      onKeyDown={onKeyDown}
    />
  );
}

function DraftRow({ row, strikes, lot, actions }: { row: Automation; strikes: readonly number[]; lot: number; actions: AutomationActions }) {
  const edit = (patch: DraftPatch) => actions.edit(row.id, patch);
  const number = (field: NumberField, label: string) => (
    <DraftNumber
      value={row[field]}
      label={label}
      step={field === 'quantity' ? lot : 0.05}
      onChange={(text) => edit({ [field]: text })}
      onKeyDown={
        field === 'quantity'
          ? (event) => {
              if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return;
              event.preventDefault();
              // The field's own text: it may hold keystrokes the rows have not brought back yet.
              edit({ quantity: stepQuantity(event.currentTarget.value, lot, event.key === 'ArrowUp' ? 1 : -1) });
            }
          : undefined
      }
    />
  );
  return (
    <tr data-status="draft">
      <td>
        <button type="button" className="auto-badge" title="Switch index" onClick={() => edit({ index: row.index === 'NIFTY' ? 'SENSEX' : 'NIFTY' })}>
          {row.index}
        </button>
      </td>
      <td>
        <select aria-label="Strike" value={String(row.specificStrike ?? '')} onChange={(event) => edit({ specificStrike: event.target.value })}>
          <option value="">Select Strike</option>
          {strikes.map((strike) => (
            <option key={strike} value={String(strike)}>
              {strike}
            </option>
          ))}
        </select>
      </td>
      <td>
        <button type="button" className={`auto-badge ${row.optionType === 'PE' ? 'put' : 'call'}`} title="Switch option type" onClick={() => edit({ optionType: row.optionType === 'PE' ? 'CE' : 'PE' })}>
          {row.optionType}
        </button>
      </td>
      <td>
        <button type="button" className={`auto-badge ${row.orderSide === 'SELL' ? 'sell' : 'buy'}`} title="Switch side" onClick={() => edit({ orderSide: row.orderSide === 'SELL' ? 'BUY' : 'SELL' })}>
          {row.orderSide}
        </button>
      </td>
      <td>
        <button type="button" className="auto-badge" title={row.condition} onClick={() => edit({ condition: NEXT_CONDITION[row.condition] ?? 'price_above' })}>
          {CONDITION_SIGNS[row.condition] ?? '>'}
        </button>
      </td>
      <td>{number('triggerPrice', 'Trigger price')}</td>
      <td>{number('stopLoss', 'Stop loss')}</td>
      <td>{number('target', 'Target')}</td>
      <td>{number('quantity', 'Quantity')}</td>
      <td>
        <span className="auto-status status-draft">Draft</span>
      </td>
      <td className="auto-actions">
        <button type="button" className="btn btn-small btn-primary" onClick={() => actions.arm(row.id)}>
          Set
        </button>
        <button type="button" className="btn btn-small btn-danger" title="Delete" aria-label="Delete automation" onClick={() => actions.remove(row.id)}>
          🗑️
        </button>
      </td>
    </tr>
  );
}

function ArmedRow({ row, actions }: { row: Automation; actions: AutomationActions }) {
  const status = getStatusText(row);
  const price = typeof row.currentPrice === 'number' && row.currentPrice > 0 ? row.currentPrice : null;
  const canToggle = !row.completed && !row.exitPending;
  return (
    <tr data-status={row.status} data-id={row.id}>
      <td>{row.index}</td>
      <td>{String(row.specificStrike)}</td>
      <td className={row.optionType === 'PE' ? 'put' : 'call'}>{row.optionType}</td>
      <td className={row.orderSide === 'SELL' ? 'sell' : 'buy'}>{row.orderSide}</td>
      <td>{CONDITION_SIGNS[row.condition] ?? '>'}</td>
      <td>
        {String(row.triggerPrice)}
        {price !== null && <div className="auto-ltp">LTP {price.toFixed(2)}</div>}
      </td>
      <td>{String(row.stopLoss)}</td>
      <td>{String(row.target)}</td>
      <td>{String(row.quantity)}</td>
      <td>
        <span className={`auto-status status-${status.tone}`}>{status.text}</span>
      </td>
      <td className="auto-actions">
        {canToggle && (
          <button
            type="button"
            className="btn btn-small"
            title={row.status === 'active' ? 'Pause' : 'Resume'}
            aria-label={row.status === 'active' ? 'Pause automation' : 'Resume automation'}
            onClick={() => actions.togglePause(row.id)}
          >
            {row.status === 'active' ? '⏸️' : '▶️'}
          </button>
        )}
        <button type="button" className="btn btn-small btn-danger" title="Delete" aria-label="Delete automation" onClick={() => actions.remove(row.id)}>
          🗑️
        </button>
      </td>
    </tr>
  );
}

export function AutomationPanel({ automations, logs, strikes, lotSizes, actions }: AutomationPanelProps) {
  const logRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const box = logRef.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [logs]);

  return (
    <section className="panel automation-panel" aria-label="Automations">
      <header className="panel-header">
        <span className="panel-title">
          <span aria-hidden="true">⚙</span> Automations <span className="count">{automations.length}</span>
        </span>
      </header>
      <div className="auto-table-scroll">
        <table className="auto-table">
          <thead>
            <tr>
              {COLUMNS.map((column) => (
                <th key={column}>{column}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {automations.map((row) =>
              row.status === 'draft' ? (
                <DraftRow key={row.id} row={row} strikes={strikes[row.index] ?? []} lot={getLotStep(row.index, lotSizes)} actions={actions} />
              ) : (
                <ArmedRow key={row.id} row={row} actions={actions} />
              ),
            )}
            <tr>
              <td colSpan={COLUMNS.length}>
                <button type="button" className="btn btn-small auto-add" onClick={actions.add}>
                  ➕ Add New Automation
                </button>
              </td>
            </tr>
          </tbody>
        </table>
      </div>
      <div className="auto-logs" aria-label="Automation Logs">
        <div className="auto-logs-title">📜 Automation Logs</div>
        <div className="auto-logs-lines" ref={logRef}>
          {logs.length === 0 ? <div className="muted">No logs yet...</div> : logs.map((line, at) => <div key={`${at}-${line}`}>{line}</div>)}
        </div>
      </div>
    </section>
  );
}
