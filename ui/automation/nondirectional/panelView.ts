// What the non-directional panel shows, as plain functions of the manager's records.
import type { ChainRow } from '../../state/optionChainStore';
import { findChainRow, getLegInstrument, getNeighbourStrike, getStrikeStep } from './strikes';
import type { LegType, Rule, ShiftAction, Strategy } from './types';

export const RIGHT_COLUMN = { initial: 280, min: 150, max: 1200 } as const;

/** Dragging the handle left (negative movement) widens the right-hand column. */
export function dragRightColumn(width: number, movedPx: number): number {
  return Math.min(RIGHT_COLUMN.max, Math.max(RIGHT_COLUMN.min, width - movedPx));
}

export function getStrategyBadge(strategy: Strategy): string {
  if (strategy.isManual) return '📌 MANUAL';
  return strategy.type === 'Straddle' ? 'STRADDLE' : 'STRANGLE';
}

export function getStrategyName(strategy: Strategy): string {
  return strategy.isManual && strategy.name !== undefined ? strategy.name : `${strategy.underlying} ${strategy.strike}`;
}

/** LTP of the neighbouring strike's leg in the selected-expiry chain; null without strike or price. */
export function getNeighbourPrice(
  rows: readonly ChainRow[],
  underlying: string,
  strike: number,
  legType: LegType,
  action: ShiftAction,
  priceOf: (id: number) => number,
): number | null {
  const row = findChainRow(rows, getNeighbourStrike(strike, legType, action, getStrikeStep(underlying)));
  const id = getLegInstrument(row, legType);
  if (id === null || !row) return null;
  const price = priceOf(id) || (legType === 'CE' ? row.ce_price : row.pe_price) || 0;
  return price > 0 ? price : null;
}

export const formatNeighbourPrice = (price: number | null, decimals: number) => (price === null ? '-' : price.toFixed(decimals));

export const pnlClass = (value: number) => (value >= 0 ? 'profit' : 'loss');

/** Whole rupees; "-0" shows as "0". */
export const formatWhole = (value: number) => (Math.round(value) + 0).toFixed(0);

export type RuleWatch = 'watching' | 'following' | 'gone';

/** Whether a running rule really watches something: its strategy may be mid-shift or gone. */
export function getRuleWatch(rule: Rule, strategy: Strategy | undefined, following: ReadonlySet<number>): RuleWatch {
  if (following.has(rule.id)) return 'following';
  return strategy ? 'watching' : 'gone';
}

export function describeRunningRule(rule: Rule, strategy: Strategy | undefined): string {
  const icon = rule.status === 'pending' ? '⏳' : '▶️';
  const underlying = strategy?.underlying ?? 'NIFTY';
  const direction = (rule.action ?? (rule.type === 'ltp_diff' ? 'closer' : 'away')) === 'closer' ? 'Closer' : 'Away';
  if (rule.type === 'ltp_diff') return `${icon} ${underlying} Price Diff > ${rule.threshold ?? 20} → Shift ${direction}`;
  const leg = strategy ? (rule.legType === 'PE' ? strategy.pe : strategy.ce) : null;
  return `${icon} ${underlying} ${leg ? leg.strike : '?'} ${rule.legType} LTP ${rule.condition ?? '>'} ${rule.ltpThreshold ?? 200} → ${direction}`;
}
