// What the algo panel shows, as plain functions of the strategy's state and the clock.
import { defaultRiskParams, type IndexValues, type RiskParams } from '../riskParams';
import type { IndexName, SideState, TagPhase, TagState } from '../types';

export type Tone = 'blue' | 'green' | 'red' | 'amber' | 'grey';

const PHASE_LABELS: Partial<Record<TagPhase, string>> = {
  scanning: 'Scanning',
  entering: 'Entering',
  in_position_tp1: 'In Trade (TP1)',
  exiting_tp1: 'Exiting TP1',
  in_position_tp2: 'In Trade (TP2)',
  exiting_tp2: 'Exiting TP2',
  exiting_signal: 'EMA Exit',
  exiting_emergency: 'Emergency Exit',
  done: 'Done',
};

export function getPhaseLabel(phase: string): string {
  return PHASE_LABELS[phase as TagPhase] ?? phase;
}

export function getPhaseTone(phase: string): Tone {
  if (phase === 'scanning') return 'blue';
  if (['entering', 'in_position_tp1', 'in_position_tp2', 'exiting_tp1', 'exiting_tp2'].includes(phase)) return 'green';
  if (phase === 'exiting_signal' || phase === 'exiting_emergency') return 'red';
  if (phase === 'done') return 'amber';
  return 'grey';
}

/** Card frame: active while scanning, in trade, or dimmed in cooldown. */
export function getCardMode(tag: Pick<TagState, 'enabled' | 'status'>): 'active' | 'in-trade' | 'dimmed' | 'idle' {
  if (tag.status === 'in_trade') return 'in-trade';
  if (tag.status === 'cooldown') return 'dimmed';
  return tag.enabled ? 'active' : 'idle';
}

export const formatPrice = (value: number | null | undefined) => (value === null || value === undefined ? '--' : value.toFixed(2));

/** "{s}s" below a minute, else "{m}m {s}s". */
export function formatDuration(ms: number, under: 'ago' | 'left'): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  const text = seconds < 60 ? `${seconds}s` : `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
  return under === 'ago' ? `${text} ago` : text;
}

/** "⏱ Crossover {age}" for the first side waiting for its pullback, CE before PE. */
export function getCrossoverAge(tag: Pick<TagState, 'sideState'>, now: number): string | null {
  for (const side of ['CE', 'PE'] as const) {
    const state = tag.sideState[side];
    if (state.phase === 'waiting_pullback' && state.crossoverTime !== null) return `⏱ Crossover ${formatDuration(now - state.crossoverTime, 'ago')}`;
  }
  return null;
}

export interface SideCounter {
  icon: string;
  extra: string;
  lit: boolean;
  tooltip: string;
}

export function getSideCounter(state: SideState, now: number): SideCounter {
  const left = state.cooldownUntil === null ? 0 : state.cooldownUntil - now;
  if (left > 0) {
    const seconds = Math.floor(left / 1000);
    return { icon: '🧊', extra: formatDuration(left, 'left'), lit: true, tooltip: `cooldown ${seconds}s` };
  }
  const icon =
    state.phase === 'waiting_reset' ? '⚠️' : state.phase === 'waiting_pullback' ? '⏳' : state.initialConditionMet ? '○' : '◌';
  const extra = state.phase === 'waiting_pullback' && state.crossoverTime !== null ? `${Math.max(0, Math.floor((now - state.crossoverTime) / 1000))}s` : '';
  return { icon, extra, lit: state.initialConditionMet, tooltip: state.phase };
}

/** Open P&L of the held quantity, a whole number with its sign. */
export function getOpenPnl(ltp: number | null, entry: number | null, qty: number): { text: string; profit: boolean } | null {
  if (ltp === null || entry === null) return null;
  const pnl = Math.round((ltp - entry) * qty);
  return { text: pnl >= 0 ? `+${pnl}` : String(pnl), profit: pnl >= 0 };
}

export function getFailureTone(failures: number, max: number): 'amber' | 'red' | null {
  if (failures >= max && failures > 0) return 'red';
  return failures > 0 ? 'amber' : null;
}

export function countEnabledTags(tags: Record<IndexName, Pick<TagState, 'enabled'>>): number {
  return (tags.NIFTY.enabled ? 1 : 0) + (tags.SENSEX.enabled ? 1 : 0);
}

// ---- risk parameter form ----------------------------------------------------------------------

export type FieldKind = 'integer' | 'decimal';

/**
 * A typed value as the form stores it: read as an integer or decimal, never clamped (the
 * range only bounds the spin control); not a number gives the fallback, and so does 0
 * unless 0 is a meaningful value for the field.
 */
export function readFormValue(text: string, kind: FieldKind, fallback: number, zeroAllowed = false): number {
  const read = kind === 'integer' ? Number.parseInt(text, 10) : Number.parseFloat(text);
  if (Number.isNaN(read)) return fallback;
  if (read === 0 && !zeroAllowed) return fallback;
  return read;
}

/** The index-keyed group with one value changed; a single older TP2 number becomes a pair. */
export function withIndexValue(group: unknown, index: IndexName, value: number, defaults: IndexValues): IndexValues {
  const pair: IndexValues =
    typeof group === 'object' && group !== null ? { ...defaults, ...(group as Partial<IndexValues>) } : { ...defaults };
  return { ...pair, [index]: value };
}

/** The value an index-keyed input shows: the pair's value, or a single number for both. */
export function indexValueOf(group: unknown, index: IndexName): number | '' {
  if (typeof group === 'number') return group;
  if (typeof group === 'object' && group !== null) {
    const value = (group as Partial<Record<IndexName, unknown>>)[index];
    return typeof value === 'number' ? value : '';
  }
  return '';
}

export const TP2_DEFAULTS: IndexValues = (() => {
  const tp2 = defaultRiskParams().rrRatio.tp2;
  return typeof tp2 === 'number' ? { NIFTY: tp2, SENSEX: tp2 } : tp2;
})();

export function runawayShown(params: RiskParams): number {
  return params.preEntryRunawayRR ?? 3;
}
