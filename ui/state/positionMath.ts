// Mark-to-market arithmetic every panel and the non-directional manager share, so a
// position shows the same figure everywhere. `ltp` 0 means "no price": a long then shows
// its full cost as loss, a short its full premium as profit; callers that act on these
// values check for a missing price first.
import type { PositionRecord } from './orderRecords';

type Figures = Pick<PositionRecord, 'buyQty' | 'sellQty' | 'buyAvg' | 'sellAvg' | 'netQty'>;

export function getEntryPrice(position: Pick<PositionRecord, 'netQty' | 'buyAvg' | 'sellAvg'>): number {
  return position.netQty < 0 ? position.sellAvg : position.buyAvg;
}

export function getRealizedMtm(position: Figures): number {
  // "+ 0" turns the -0 of an untraded side into 0, so displays never show "-0.00".
  return Math.min(position.buyQty, position.sellQty) * (position.sellAvg - position.buyAvg) + 0;
}

export function getUnrealizedMtm(position: Figures, ltp: number): number {
  const price = ltp || 0;
  if (position.netQty > 0) return (price - position.buyAvg) * position.netQty;
  if (position.netQty < 0) return (position.sellAvg - price) * Math.abs(position.netQty);
  return 0;
}

export function getTotalMtm(position: Figures, ltp: number): number {
  return getRealizedMtm(position) + getUnrealizedMtm(position, ltp);
}
