import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import type { AlgoStore } from '../algoStore';
import { defaultRiskParams, getMaxFailures, getMaxTrades, type RiskParams } from '../riskParams';
import { SIDES, type IndexName, type Side, type TagState } from '../types';
import {
  formatPrice,
  getCardMode,
  getCrossoverAge,
  getFailureTone,
  getOpenPnl,
  getPhaseLabel,
  getPhaseTone,
  getSideCounter,
  indexValueOf,
  readFormValue,
  runawayShown,
  TP2_DEFAULTS,
  withIndexValue,
  type FieldKind,
} from './algoPanelRules';
import './algoPanel.css';

/** The engine operations the panel calls. */
export interface AlgoControls {
  startTag(index: IndexName): Promise<void>;
  stopTag(index: IndexName): void;
  startAll(): Promise<void>;
  stopAll(): void;
  resetAll(): Promise<void>;
}

function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

function Indicator({ label, value, className }: { label: string; value: number | null; className?: string }) {
  return (
    <div className="algo-indicator">
      <span className="label">{label}</span>
      <span className={className} data-testid={`algo-${label}`}>
        {formatPrice(value)}
      </span>
    </div>
  );
}

function ltpClass(ema: number | null, vwap: number | null): string | undefined {
  if (ema === null || vwap === null) return undefined;
  return ema > vwap ? 'profit' : 'loss';
}

function TagCard({ index, store, controls }: { index: IndexName; store: AlgoStore; controls: AlgoControls }) {
  const tag = useStore(store, (s) => s.tags[index]);
  const activeTradeTag = useStore(store, (s) => s.activeTradeTag);
  const now = useNow();
  const mode = getCardMode(tag);
  const startBlocked = activeTradeTag !== null && activeTradeTag !== index;
  const age = getCrossoverAge(tag, now);
  const sideLtp = (side: Side | null) => (side === 'CE' ? tag.ceLtp : side === 'PE' ? tag.peLtp : null);
  const pnl = getOpenPnl(sideLtp(tag.activeSide), tag.entryPrice, tag.activeQty);
  return (
    <section className={`algo-card algo-card-${mode}`} data-testid={`algo-card-${index}`}>
      <header className="algo-card-header">
        <span className="algo-card-title">{index}</span>
        {tag.enabled ? (
          <button type="button" className="btn btn-small btn-danger" onClick={() => controls.stopTag(index)}>
            ■ Stop
          </button>
        ) : (
          <button type="button" className="btn btn-small" disabled={startBlocked} onClick={() => void controls.startTag(index)}>
            ▶ Start
          </button>
        )}
      </header>
      {!tag.enabled ? (
        <p className="hint">Tag disabled. Click Start to begin monitoring.</p>
      ) : (
        <>
          <div className="algo-row">
            <span className={`algo-badge tone-${getPhaseTone(tag.phase)}`} data-testid={`algo-phase-${index}`}>
              {getPhaseLabel(tag.phase)}
            </span>
            {tag.activeSide && <span className={`algo-badge tone-${tag.activeSide === 'CE' ? 'blue' : 'amber'}`}>{tag.activeSide}</span>}
            {age && <span className="muted">{age}</span>}
          </div>
          <div className="algo-indicators">
            <Indicator label="CE EMA₉" value={tag.ceEma9} />
            <Indicator label="CE VWAP" value={tag.ceVwap} />
            <Indicator label="CE LTP" value={tag.ceLtp} className={ltpClass(tag.ceEma9, tag.ceVwap)} />
            <Indicator label="PE EMA₉" value={tag.peEma9} />
            <Indicator label="PE VWAP" value={tag.peVwap} />
            <Indicator label="PE LTP" value={tag.peLtp} className={ltpClass(tag.peEma9, tag.peVwap)} />
          </div>
          <div className="algo-row muted" data-testid={`algo-strikes-${index}`}>
            CE: {tag.monitoredCeStrike ?? '--'} | PE: {tag.monitoredPeStrike ?? '--'}
            {tag.markedVwap !== null && ` | Marked VWAP: ${formatPrice(tag.markedVwap)}`}
          </div>
          <div className="algo-row">
            {SIDES.map((side) => {
              const counter = getSideCounter(tag.sideState[side], now);
              return (
                <span key={side} className={counter.lit ? 'algo-side profit' : 'algo-side muted'} title={counter.tooltip}>
                  {counter.icon} {side} {counter.extra}
                </span>
              );
            })}
            {tag.trades.length > 0 && <span className="muted">📈 {tag.trades.length} {tag.trades.length === 1 ? 'trade' : 'trades'}</span>}
          </div>
          {tag.status === 'in_trade' && tag.entryPrice !== null && <TradeCard tag={tag} pnl={pnl} />}
        </>
      )}
    </section>
  );
}

function TradeCard({ tag, pnl }: { tag: TagState; pnl: ReturnType<typeof getOpenPnl> }) {
  return (
    <div className="algo-trade">
      <div className="algo-row">
        <strong>
          BUY {tag.activeSide} {tag.activeStrike} × {tag.activeQty}
        </strong>
        {pnl && <span className={pnl.profit ? 'profit' : 'loss'}>{pnl.text}</span>}
      </div>
      <div className="algo-levels">
        <span>Entry {formatPrice(tag.entryPrice)}</span>
        <span>SL {formatPrice(tag.slTriggerPrice)}</span>
        <span>TP1 {formatPrice(tag.tp1Price)}</span>
        <span>TP2 {formatPrice(tag.tp2Price)}</span>
      </div>
    </div>
  );
}

interface NumberFieldProps {
  label: string;
  value: number | '';
  kind: FieldKind;
  min?: number;
  max?: number;
  step?: number;
  title?: string;
  onValue: (text: string) => void;
}

function NumberField({ label, value, kind, min, max, step, title, onValue }: NumberFieldProps) {
  return (
    <label className="algo-field" title={title}>
      <span className="label">{label}</span>
      <input type="number" value={value} min={min} max={max} step={step ?? (kind === 'integer' ? 1 : 0.5)} onChange={(e) => onValue(e.target.value)} />
    </label>
  );
}

type GroupKey = 'slPoints' | 'entryTolerance' | 'slLimitBuffer';

function RiskForm({ store }: { store: AlgoStore }) {
  const p = useStore(store, (s) => s.riskParams);
  const defaults = defaultRiskParams();
  const update = (fields: Partial<RiskParams>) => store.getState().updateRiskParams(fields);
  const plain = (key: 'lots' | 'maxTradesPerDay' | 'maxConsecutiveFailures' | 'tp1ExitPct', kind: FieldKind, fallback: number) => (text: string) =>
    update({ [key]: readFormValue(text, kind, fallback) });
  const pair = (key: GroupKey, label: string, kind: FieldKind, min: number, tip: string) => (
    <div className="algo-field algo-pair">
      <span className="label">{label}</span>
      <div className="algo-pair-inputs">
        {(['NIFTY', 'SENSEX'] as const).map((index) => (
          <label key={index} title={`${index} ${tip}`}>
            <input
              type="number"
              min={min}
              step={kind === 'integer' ? 1 : 0.5}
              value={indexValueOf(p[key], index)}
              onChange={(e) => update({ [key]: withIndexValue(p[key], index, readFormValue(e.target.value, kind, defaults[key][index]), defaults[key]) })}
            />
            <span className="hint">{index}</span>
          </label>
        ))}
      </div>
    </div>
  );
  const tp2 = p.rrRatio?.tp2;
  return (
    <div className="algo-form">
      <NumberField label="Lots" value={p.lots} kind="integer" min={1} max={20} onValue={plain('lots', 'integer', 4)} />
      <NumberField label="Max Trades/Day" value={p.maxTradesPerDay} kind="integer" min={1} max={10} onValue={plain('maxTradesPerDay', 'integer', 3)} />
      <NumberField label="Max Consec Failures" value={p.maxConsecutiveFailures} kind="integer" min={1} max={5} onValue={plain('maxConsecutiveFailures', 'integer', 2)} />
      {pair('slPoints', 'SL Points (N / S)', 'integer', 1, 'SL points')}
      {pair('entryTolerance', 'Entry Tol + (N / S)', 'decimal', 0.5, 'entry tolerance')}
      {pair('slLimitBuffer', 'SL-L Buffer (N / S)', 'integer', 1, 'SL limit buffer')}
      <NumberField
        label="TP1 RR"
        value={p.rrRatio?.tp1 ?? ''}
        kind="decimal"
        min={0.5}
        onValue={(text) => update({ rrRatio: { ...p.rrRatio, tp1: readFormValue(text, 'decimal', 1) } })}
      />
      <div className="algo-field algo-pair">
        <span className="label">TP2 RR (N / S)</span>
        <div className="algo-pair-inputs">
          {(['NIFTY', 'SENSEX'] as const).map((index) => (
            <label key={index} title={`${index} TP2 RR`}>
              <input
                type="number"
                min={1}
                step={0.5}
                value={indexValueOf(tp2, index)}
                onChange={(e) =>
                  update({ rrRatio: { ...p.rrRatio, tp2: withIndexValue(tp2, index, readFormValue(e.target.value, 'decimal', TP2_DEFAULTS[index]), TP2_DEFAULTS) } })
                }
              />
              <span className="hint">{index}</span>
            </label>
          ))}
        </div>
      </div>
      <NumberField
        label="Pre-Entry Runaway RR"
        value={runawayShown(p)}
        kind="decimal"
        min={1}
        title="Skip entry if price runs this many SL multiples above VWAP before pullback"
        onValue={(text) => update({ preEntryRunawayRR: readFormValue(text, 'decimal', 3) })}
      />
      <NumberField label="TP1 Exit %" value={p.tp1ExitPct} kind="integer" min={10} max={90} step={10} onValue={plain('tp1ExitPct', 'integer', 50)} />
      <label className="algo-field">
        <span className="label">Product Type</span>
        <select value={p.productType} onChange={(e) => update({ productType: e.target.value })}>
          <option value="MIS">MIS (Intraday)</option>
          <option value="NRML">NRML</option>
        </select>
      </label>
      <NumberField
        label="Strike Tolerance"
        value={p.strikeTolerance}
        kind="integer"
        min={0}
        max={3}
        onValue={(text) => update({ strikeTolerance: readFormValue(text, 'integer', 2, true) })}
      />
      <label className="algo-field algo-check">
        <input type="checkbox" checked={p.dryRun === true} onChange={(e) => update({ dryRun: e.target.checked })} />
        <span>Dry Run Mode</span>
      </label>
    </div>
  );
}

function StrategyLog({ store }: { store: AlgoStore }) {
  const logs = useStore(store, (s) => s.logs);
  const listRef = useRef<HTMLDivElement>(null);
  // Only the log's own list scrolls to its newest line; the cards above stay where they are.
  useEffect(() => {
    const list = listRef.current;
    list?.scrollTo?.({ top: list.scrollHeight, behavior: 'smooth' });
  }, [logs.length]);
  return (
    <div className="algo-log">
      <div className="algo-log-header">
        <span>📋 Strategy Log</span>
        <button type="button" className="btn btn-small" onClick={() => store.getState().clearLogs()}>
          Clear
        </button>
      </div>
      <div className="algo-log-lines" data-testid="algo-log" ref={listRef}>
        {logs.length === 0 ? (
          <p className="hint">No log entries yet. Start a tag to begin.</p>
        ) : (
          logs.map((entry) => (
            <div key={entry.id} className={`algo-log-line level-${entry.level}`}>
              <span className="muted">[{entry.time}]</span> {entry.message}
            </div>
          ))
        )}
      </div>
    </div>
  );
}

/** The crossover algo's panel: both tags, the day's counters, risk parameters and the log. */
export function AlgoPanel({ store, controls }: { store: AlgoStore; controls: AlgoControls }) {
  const [formOpen, setFormOpen] = useState(false);
  const dryRun = useStore(store, (s) => s.riskParams.dryRun === true);
  const anyEnabled = useStore(store, (s) => s.tags.NIFTY.enabled || s.tags.SENSEX.enabled);
  const trades = useStore(store, (s) => s.globalTradeCount);
  const failures = useStore(store, (s) => s.globalConsecutiveFailures);
  const full = useStore(store, (s) => s.globalFullTgtAchieved);
  const activeTradeTag = useStore(store, (s) => s.activeTradeTag);
  const maxTrades = useStore(store, (s) => getMaxTrades(s.riskParams));
  const maxFailures = useStore(store, (s) => getMaxFailures(s.riskParams));
  const riskParams = useStore(store, (s) => s.riskParams);
  const loaded = useRef(false);

  // Stored parameters replace the defaults before anything is saved; later changes are saved.
  useEffect(() => {
    if (!loaded.current) {
      loaded.current = true;
      store.getState().loadFromStorage();
    }
  }, [store]);
  const previousParams = useRef<RiskParams | null>(null);
  useEffect(() => {
    if (previousParams.current !== null && previousParams.current !== riskParams) store.getState().saveToStorage();
    previousParams.current = riskParams;
  }, [riskParams, store]);

  const failureTone = getFailureTone(failures, maxFailures);
  return (
    <div className="panel algo-panel" data-testid="algo-panel">
      <div className="panel-header">
        <div className="algo-title">
          <span className="panel-title">⚡ 9EMA × VWAP Crossover</span>
          <span className="hint">ITM+2 Options Strategy</span>
        </div>
        {dryRun && <span className="algo-badge tone-amber">Dry Run</span>}
        <span className="algo-spacer" />
        {anyEnabled ? (
          <button type="button" className="btn btn-small btn-danger" onClick={() => controls.stopAll()}>
            ■ Stop All
          </button>
        ) : (
          <button type="button" className="btn btn-small" onClick={() => void controls.startAll()}>
            ▶ Start All
          </button>
        )}
        <button type="button" className="btn btn-small" onClick={() => void controls.resetAll()}>
          ↺ Reset
        </button>
      </div>
      <div className="algo-body">
        <div className="algo-row algo-counters">
          <span data-testid="algo-trades">
            📊 Trades: {trades}/{maxTrades}
          </span>
          <span data-testid="algo-fails" className={failureTone === 'red' ? 'loss' : failureTone === 'amber' ? 'tone-text-amber' : undefined}>
            ❌ Fails: {failures}/{maxFailures}
          </span>
          {full && <span className="profit">🏆 Full Target Achieved</span>}
          {activeTradeTag && <span>🔒 Trade: {activeTradeTag}</span>}
        </div>
        <TagCard index="NIFTY" store={store} controls={controls} />
        <TagCard index="SENSEX" store={store} controls={controls} />
        <div className="algo-risk">
          <button type="button" className="algo-risk-header" aria-expanded={formOpen} onClick={() => setFormOpen((open) => !open)}>
            <span>Risk Parameters</span>
            <span aria-hidden="true">▼</span>
          </button>
          {formOpen && <RiskForm store={store} />}
        </div>
        <StrategyLog store={store} />
      </div>
    </div>
  );
}

