// The backtest lab window ("/?view=backtest"): starts a job in the market data service,
// follows it and shows what it returns. Loaded as a chunk of its own.
import { lazy, Suspense, useEffect, useMemo, useState } from 'react';
import { useStore } from 'zustand';
import { marketDataClient } from '../../services/marketDataClient';
import {
  buildTradesCsv,
  csvFileName,
  dailyDrawdownTone,
  findScenario,
  formatMoney,
  formatTradePrice,
  formatWinRate,
  getExpiryComparison,
  isJobRunning,
  pnlTone,
  progressPercent,
  progressText,
  reasonTone,
  SCENARIO_IDS,
  SCENARIO_LABELS,
  type BacktestResult,
  type ExpirySummary,
  type ScenarioId,
  type Tone,
} from './backtestFormat';
import { createBacktestLabStore, WEEKDAYS, type BacktestLabStore, type LabIndex } from './backtestLabStore';
import './backtestLab.css';

const EquityCurve = lazy(() => import('./EquityCurve'));

const browserTimers = {
  setInterval: (run: () => void, ms: number) => window.setInterval(run, ms),
  clearInterval: (handle: unknown) => window.clearInterval(handle as number),
};

function saveTextFile(text: string, name: string, type: string) {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}

const toneClass = (tone: Tone) => (tone === 'none' ? undefined : `bt-${tone}`);

function Money({ value, tone }: { value: number | undefined; tone?: Tone }) {
  return <span className={toneClass(tone ?? pnlTone(value))}>{formatMoney(value)}</span>;
}

function ScenarioChoice({ value, onChange, label }: { value: ScenarioId; onChange: (id: ScenarioId) => void; label: string }) {
  return (
    <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value as ScenarioId)}>
      {SCENARIO_IDS.map((id) => (
        <option key={id} value={id}>
          {SCENARIO_LABELS[id]}
        </option>
      ))}
    </select>
  );
}

function Controls({ store }: { store: BacktestLabStore }) {
  const index = useStore(store, (s) => s.index);
  const strategyId = useStore(store, (s) => s.strategyId);
  const strategies = useStore(store, (s) => s.strategies);
  const days = useStore(store, (s) => s.tradingDays);
  const available = useStore(store, (s) => s.availableExpiries);
  const selected = useStore(store, (s) => s.selectedExpiries);
  const loading = useStore(store, (s) => s.loading);
  const a = store.getState();
  return (
    <section className="bt-card bt-controls">
      <label>
        Index
        <select value={index} onChange={(e) => void a.setIndex(e.target.value as LabIndex)}>
          <option value="NIFTY">NIFTY</option>
          <option value="SENSEX">SENSEX</option>
        </select>
      </label>
      <label>
        Strategy
        <select value={strategyId} onChange={(e) => a.setStrategy(e.target.value)}>
          {strategies.map((s) => (
            <option key={s.id} value={s.id}>
              {s.label}
            </option>
          ))}
        </select>
      </label>
      <div>
        <span className="bt-label">Trading Days</span>
        {WEEKDAYS.map((d) => (
          <label key={d} className="bt-check">
            <input type="checkbox" checked={days.includes(d)} onChange={() => a.toggleDay(d)} />
            {d}
          </label>
        ))}
        {days.length > 0 && days.length < 5 && (
          <button type="button" onClick={a.selectAllDays}>
            All
          </button>
        )}
      </div>
      <div className="bt-expiries">
        <span className="bt-label">Expiries ({available.length} available)</span>
        {selected.length > 0 && (
          <button type="button" onClick={a.clearExpiries}>
            Clear
          </button>
        )}
        <button type="button" onClick={a.selectAllExpiries}>
          Select All
        </button>
        <div className="bt-expiry-list">
          {loading ? (
            <span className="bt-muted">Loading expiries...</span>
          ) : available.length === 0 ? (
            <span className="bt-muted">No expiries with tick data found</span>
          ) : (
            available.map((e) => (
              <label key={e} className="bt-check">
                <input type="checkbox" checked={selected.includes(e)} onChange={() => a.toggleExpiry(e)} />
                {e}
              </label>
            ))
          )}
        </div>
        {selected.length > 0 && <span className="bt-muted">{selected.length} selected</span>}
      </div>
    </section>
  );
}

function RunBar({ store }: { store: BacktestLabStore }) {
  const starting = useStore(store, (s) => s.starting);
  const loading = useStore(store, (s) => s.loading);
  const running = useStore(store, (s) => isJobRunning(s.job));
  const n = useStore(store, (s) => s.selectedExpiries.length);
  return (
    <div className="bt-runbar">
      <button type="button" className="bt-run" disabled={starting || running || loading || n === 0} onClick={() => void store.getState().run()}>
        {starting ? 'Starting...' : running ? 'Running...' : 'Run Backtest'}
      </button>
      <span className="bt-muted">
        {n} {n === 1 ? 'expiry' : 'expiries'} selected{n > 0 ? ' • runs in parallel' : ''}
      </span>
    </div>
  );
}

function JobCard({ store }: { store: BacktestLabStore }) {
  const job = useStore(store, (s) => s.job);
  const cancelling = useStore(store, (s) => s.cancelling);
  if (!job) return null;
  const active = job.progress?.active_expiries ?? [];
  return (
    <section className="bt-card bt-job">
      <div>
        Job <code>{job.job_id}</code>
      </div>
      <div>
        Status <span className={`bt-badge bt-status-${job.status}`}>{job.status.toUpperCase()}</span>
      </div>
      <div>Progress {progressText(job)}</div>
      {isJobRunning(job) && (
        <div className="bt-progress" role="progressbar" aria-valuenow={progressPercent(job)}>
          <div style={{ width: `${progressPercent(job)}%` }} />
        </div>
      )}
      {active.length > 0 && <div className="bt-muted">Processing: {active.join(', ')}</div>}
      {isJobRunning(job) && (
        <button type="button" className="bt-cancel" disabled={cancelling} onClick={() => void store.getState().cancel()}>
          {cancelling ? 'Cancelling...' : 'Cancel'}
        </button>
      )}
    </section>
  );
}

function SummaryCards({ result }: { result: BacktestResult }) {
  return (
    <div className="bt-summaries">
      {SCENARIO_IDS.map((id) => {
        const s = findScenario(result, id)?.summary;
        if (!s) return null;
        return (
          <section key={id} className="bt-card bt-summary" data-scenario={id}>
            <h3>{s.label}</h3>
            <dl>
              <dt>Trades</dt>
              <dd>{s.trade_count}</dd>
              <dt>Win Rate</dt>
              <dd>{formatWinRate(s.success_rate)}</dd>
              <dt>Overall PnL</dt>
              <dd>
                <Money value={s.overall_pnl} />
              </dd>
              <dt>Avg Trade PnL</dt>
              <dd>
                <Money value={s.avg_pnl} />
              </dd>
              <dt>Avg Daily PnL</dt>
              <dd>
                <Money value={s.avg_daily_pnl} />
              </dd>
              <dt>Max Drawdown</dt>
              <dd>
                <Money value={s.max_drawdown} tone="loss" />
              </dd>
            </dl>
          </section>
        );
      })}
    </div>
  );
}

function ComparisonCells({ e }: { e: ExpirySummary | undefined }) {
  if (!e)
    return (
      <>
        <td>--</td>
        <td>--</td>
        <td>--</td>
        <td>--</td>
      </>
    );
  return (
    <>
      <td>{e.trade_count}</td>
      <td>{formatWinRate(e.success_rate)}</td>
      <td>
        <Money value={e.overall_pnl} />
      </td>
      <td>
        <Money value={e.max_drawdown} tone="loss" />
      </td>
    </>
  );
}

function ExpiryComparison({ result }: { result: BacktestResult }) {
  const rows = useMemo(() => getExpiryComparison(result), [result]);
  return (
    <section className="bt-card">
      <h3>Expiry Comparison</h3>
      <table className="bt-table">
        <thead>
          <tr>
            {['Expiry', 'Actual Trades', 'Actual Win%', 'Actual PnL', 'Actual DD', 'No-Limit Trades', 'No-Limit Win%', 'No-Limit PnL', 'No-Limit DD'].map((h) => (
              <th key={h}>{h}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => (
            <tr key={r.expiry}>
              <td>{r.expiry}</td>
              <ComparisonCells e={r.actual} />
              <ComparisonCells e={r.noLimits} />
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

function DailySummary({ store, result }: { store: BacktestLabStore; result: BacktestResult }) {
  const scenario = useStore(store, (s) => s.dailyScenario);
  const days = findScenario(result, scenario)?.daily_summaries ?? [];
  return (
    <section className="bt-card">
      <h3>
        Daily Summary <ScenarioChoice label="Daily summary scenario" value={scenario} onChange={store.getState().setDailyScenario} />
      </h3>
      <table className="bt-table">
        <thead>
          <tr>
            {['Expiry', 'Date', 'Day', 'Trades', 'Win%', 'Daily PnL', 'Daily DD'].map((h) => (
              <th key={h}>{h}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {days.map((d) => (
            <tr key={`${d.expiry}-${d.date}`}>
              <td>{d.expiry}</td>
              <td>{d.date}</td>
              <td>{d.weekday}</td>
              <td>{d.trade_count}</td>
              <td>{formatWinRate(d.success_rate)}</td>
              <td>
                <Money value={d.pnl} />
              </td>
              <td>
                <Money value={d.max_drawdown} tone={dailyDrawdownTone(d.max_drawdown)} />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

const LEDGER_COLUMNS = ['Expiry', 'Date', 'Day', 'DTE', 'Side', 'Strike', 'Crossover', 'Entry', 'Exit', 'Entry Px', 'Exit Px', 'VWAP', 'SL', 'TP1', 'TP2', 'Reason', 'PnL', 'Max PnL', 'Min PnL'];

function TradeLedger({ store, result }: { store: BacktestLabStore; result: BacktestResult }) {
  const scenario = useStore(store, (s) => s.ledgerScenario);
  const trades = findScenario(result, scenario)?.trades ?? [];
  return (
    <section className="bt-card">
      <h3>
        Trade Ledger ({trades.length} trades) <ScenarioChoice label="Trade ledger scenario" value={scenario} onChange={store.getState().setLedgerScenario} />
      </h3>
      <div className="bt-scroll">
        <table className="bt-table bt-ledger">
          <thead>
            <tr>
              {LEDGER_COLUMNS.map((h) => (
                <th key={h}>{h}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {trades.map((t, k) => (
              <tr key={k}>
                <td>{t.expiry}</td>
                <td>{t.date}</td>
                <td>{t.weekday}</td>
                <td>{t.dte_bucket}</td>
                <td className={t.side === 'CE' ? 'bt-ce' : 'bt-pe'}>{t.side}</td>
                <td>{t.strike}</td>
                <td>{t.crossover_time}</td>
                <td>{t.entry_time}</td>
                <td>{t.exit_time}</td>
                <td>{formatTradePrice(t.entry_price)}</td>
                <td>{formatTradePrice(t.exit_price)}</td>
                <td>{formatTradePrice(t.marked_vwap)}</td>
                <td>{formatTradePrice(t.sl_price)}</td>
                <td>{formatTradePrice(t.tp1_price)}</td>
                <td>{formatTradePrice(t.tp2_price)}</td>
                <td>
                  <span className={`bt-badge bt-reason-${reasonTone(t.exit_reason)}`}>{(t.exit_reason ?? '').toUpperCase()}</span>
                </td>
                <td>
                  <Money value={t.pnl_rs} />
                </td>
                <td>
                  <Money value={t.max_pnl_rs} />
                </td>
                <td>
                  <Money value={t.min_pnl_rs} />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </section>
  );
}

export default function BacktestLab() {
  const [store] = useState(() => createBacktestLabStore(marketDataClient, browserTimers));
  const error = useStore(store, (s) => s.error);
  const result = useStore(store, (s) => s.result);
  const running = useStore(store, (s) => isJobRunning(s.job));

  useEffect(() => {
    void store.getState().open();
    return () => store.getState().close();
  }, [store]);

  const exportCsv = () => {
    if (!result) return;
    const csv = buildTradesCsv(result);
    if (csv !== null) saveTextFile(csv, csvFileName(result.index_name, Date.now()), 'text/csv;charset=utf-8');
  };

  return (
    <main className="bt-window">
      <header className="bt-header">
        <div>
          <h1>Strategy Backtest</h1>
          <p className="bt-muted">Run EMA x VWAP crossover strategy on historical option ticks. Actual-limits vs no-limits comparison.</p>
        </div>
        <div>
          <button type="button" disabled={!result} onClick={exportCsv}>
            Export CSV
          </button>
          <button type="button" disabled={running} onClick={store.getState().clear}>
            Clear
          </button>
        </div>
      </header>
      <Controls store={store} />
      <RunBar store={store} />
      <JobCard store={store} />
      {error !== '' && <section className="bt-card bt-error">{error}</section>}
      {result && result.warnings.length > 0 && (
        <section className="bt-card bt-warnings">
          <h3>Warnings ({result.warnings.length})</h3>
          <ul>
            {result.warnings.map((w, k) => (
              <li key={k}>{w}</li>
            ))}
          </ul>
        </section>
      )}
      {result && (
        <>
          <SummaryCards result={result} />
          <Suspense fallback={null}>
            <EquityCurve result={result} />
          </Suspense>
          <ExpiryComparison result={result} />
          <DailySummary store={store} result={result} />
          <TradeLedger store={store} result={result} />
        </>
      )}
    </main>
  );
}
