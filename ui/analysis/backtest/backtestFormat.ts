// What the backtest lab shows and exports: its records as the service sends them, the cell
// formats and colours, the progress figure, the equity curve's points and the CSV text. The
// window computes no statistics of its own; everything here only presents the service's.

export type ScenarioId = 'actual_limits' | 'no_limits';
export const SCENARIO_IDS: readonly ScenarioId[] = ['actual_limits', 'no_limits'];
export const SCENARIO_LABELS: Record<ScenarioId, string> = { actual_limits: 'Actual Limits', no_limits: 'No Limits' };

export interface BacktestJob {
  job_id: string;
  status: 'queued' | 'running' | 'completed' | 'failed' | 'cancelled' | string;
  progress?: { completed_expiries?: number; total_expiries?: number; active_expiries?: string[] };
  error?: string;
}

export interface BacktestTrade {
  scenario_id?: string;
  expiry?: string;
  date?: string;
  weekday?: string;
  dte_bucket?: string;
  side?: string;
  strike?: number;
  instrument_id?: number;
  crossover_time?: string;
  entry_time?: string;
  exit_time?: string;
  entry_price?: number;
  exit_price?: number;
  marked_vwap?: number;
  sl_price?: number;
  tp1_price?: number;
  tp2_price?: number;
  exit_reason?: string;
  pnl_rs?: number;
  max_pnl_rs?: number;
  min_pnl_rs?: number;
  lots?: number;
  lot_size?: number;
  qty?: number;
  tp1_hit?: boolean;
}

export interface ScenarioSummary {
  scenario_id: string;
  label: string;
  trade_count: number;
  success_rate: number;
  overall_pnl: number;
  avg_pnl: number;
  avg_daily_pnl: number;
  max_drawdown: number;
}

export interface ExpirySummary {
  expiry: string;
  trade_count: number;
  success_rate: number;
  overall_pnl: number;
  max_drawdown: number;
}

export interface DailySummary {
  expiry: string;
  date: string;
  weekday: string;
  trade_count: number;
  success_rate: number;
  pnl: number;
  max_drawdown: number;
  scenario_id: string;
}

export interface BacktestScenario {
  summary: ScenarioSummary;
  expiry_summaries: ExpirySummary[];
  daily_summaries: DailySummary[];
  trades: BacktestTrade[];
}

export interface BacktestResult {
  index_name: string;
  scenarios: BacktestScenario[];
  warnings: string[];
}

const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Entry, exit, VWAP, SL and targets: two decimals, "--" when there is no number. */
export function formatTradePrice(v: unknown): string {
  return isFiniteNumber(v) ? v.toFixed(2) : '--';
}

export function formatWinRate(v: unknown): string {
  return isFiniteNumber(v) ? `${v.toFixed(2)}%` : '--%';
}

const moneyFormat = new Intl.NumberFormat('en-IN', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

/** P&L and drawdowns: Indian grouping with exactly two decimals (12,34,567.80). */
export function formatMoney(v: unknown): string {
  return isFiniteNumber(v) ? moneyFormat.format(v) : '--';
}

export type Tone = 'profit' | 'loss' | 'neutral' | 'none';

export function pnlTone(v: unknown): Tone {
  if (!isFiniteNumber(v)) return 'none';
  return v >= 0 ? 'profit' : 'loss';
}

/** A day's drawdown is marked only when there was one. */
export function dailyDrawdownTone(v: unknown): Tone {
  return isFiniteNumber(v) && v !== 0 ? 'loss' : 'none';
}

/** Targets read green, stops and the EMA exit red, anything else grey. */
export function reasonTone(reason: string | undefined | null): Tone {
  const r = (reason ?? '').toLowerCase();
  if (r.includes('tp1') || r.includes('tp2')) return 'profit';
  if (r.includes('sl') || r === 'ema_exit') return 'loss';
  return 'neutral';
}

/** A job still to be followed: not yet completed, failed or cancelled. */
export function isJobRunning(job: BacktestJob | null): boolean {
  return job !== null && job.status !== 'completed' && job.status !== 'failed' && job.status !== 'cancelled';
}

export function progressPercent(job: BacktestJob | null): number {
  const total = job?.progress?.total_expiries ?? 0;
  const done = job?.progress?.completed_expiries ?? 0;
  return total > 0 ? Math.round((done / total) * 100) : 0;
}

export function progressText(job: BacktestJob): string {
  const total = job.progress?.total_expiries ?? 0;
  const done = job.progress?.completed_expiries ?? 0;
  return total > 0 ? `${done}/${total} (${progressPercent(job)}%)` : `${done}/${total}`;
}

export function findScenario(result: BacktestResult | null, id: ScenarioId): BacktestScenario | undefined {
  return result?.scenarios.find((s) => s.summary?.scenario_id === id);
}

export interface ComparisonRow {
  expiry: string;
  actual?: ExpirySummary;
  noLimits?: ExpirySummary;
}

/** One row per expiry of either scenario, in plain text order. */
export function getExpiryComparison(result: BacktestResult): ComparisonRow[] {
  const actual = new Map((findScenario(result, 'actual_limits')?.expiry_summaries ?? []).map((e) => [e.expiry, e]));
  const none = new Map((findScenario(result, 'no_limits')?.expiry_summaries ?? []).map((e) => [e.expiry, e]));
  const expiries = [...new Set([...actual.keys(), ...none.keys()])].sort();
  return expiries.map((expiry) => ({ expiry, actual: actual.get(expiry), noLimits: none.get(expiry) }));
}

/** Cumulative P&L after each trade of a scenario, for the equity curve. */
export function getEquityCurve(trades: readonly BacktestTrade[]): number[] {
  let total = 0;
  return trades.map((t) => {
    total += isFiniteNumber(t.pnl_rs) ? t.pnl_rs : 0;
    return Math.round(total * 100) / 100;
  });
}

export const CSV_COLUMNS = [
  'scenario_id',
  'expiry',
  'date',
  'weekday',
  'dte_bucket',
  'side',
  'strike',
  'instrument_id',
  'crossover_time',
  'entry_time',
  'exit_time',
  'entry_price',
  'exit_price',
  'marked_vwap',
  'sl_price',
  'tp1_price',
  'tp2_price',
  'exit_reason',
  'pnl_rs',
  'max_pnl_rs',
  'min_pnl_rs',
  'lots',
  'lot_size',
  'qty',
  'tp1_hit',
] as const satisfies readonly (keyof BacktestTrade)[];

/** One CSV field: absent is empty; quoted when it holds a quote, a comma or a line feed. */
export function csvField(value: unknown): string {
  if (value === undefined || value === null) return '';
  const text = String(value);
  return /[",\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

/** Every trade of every scenario, in the result's order; null when there are none. */
export function buildTradesCsv(result: BacktestResult): string | null {
  const trades = result.scenarios.flatMap((s) => s.trades ?? []);
  if (trades.length === 0) return null;
  const lines = [CSV_COLUMNS.join(',')];
  for (const t of trades) lines.push(CSV_COLUMNS.map((c) => csvField(t[c])).join(','));
  return lines.join('\n');
}

export function csvFileName(indexName: string, nowMs: number): string {
  return `backtest_${indexName.toLowerCase()}_${nowMs}.csv`;
}
