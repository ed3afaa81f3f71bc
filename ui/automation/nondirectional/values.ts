// Live values of the strategies: P&L per leg and strategy, the call/put difference the
// Price Diff rule watches, and the mark-to-market box over every option position.
import { getRealizedMtm, getUnrealizedMtm } from '../../state/positionMath';
import type { NdPosition, Strategy } from './types';

export type PriceOf = (instrumentId: number | string) => number;

export function getMainLegPnl(leg: NdPosition, ltp: number): number {
  return leg.netQty < 0 ? (leg.sellAvg - ltp) * Math.abs(leg.netQty) : (ltp - leg.buyAvg) * leg.netQty;
}

export function getHedgePnl(hedge: NdPosition, ltp: number): number {
  return (ltp - hedge.buyAvg) * hedge.netQty;
}

export function getStrategyPnl(strategy: Strategy, priceOf: PriceOf): number {
  let pnl = 0;
  if (strategy.ce) pnl += getMainLegPnl(strategy.ce, priceOf(strategy.ce.instrumentId));
  if (strategy.pe) pnl += getMainLegPnl(strategy.pe, priceOf(strategy.pe.instrumentId));
  for (const hedge of strategy.ceHedges) pnl += getHedgePnl(hedge, priceOf(hedge.instrumentId));
  for (const hedge of strategy.peHedges) pnl += getHedgePnl(hedge, priceOf(hedge.instrumentId));
  return pnl;
}

export function getStrategyDifference(strategy: Strategy, priceOf: PriceOf): number {
  if (!strategy.ce || !strategy.pe) return 0;
  return Math.abs(priceOf(strategy.ce.instrumentId) - priceOf(strategy.pe.instrumentId));
}

export interface MtmBox {
  realized: number;
  unrealized: number;
  total: number;
}

/** Over every CE and PE position, closed ones included. */
export function getMtmBox(positions: Iterable<NdPosition>, priceOf: PriceOf): MtmBox {
  let realized = 0;
  let unrealized = 0;
  for (const position of positions) {
    if (position.optionType !== 'CE' && position.optionType !== 'PE') continue;
    realized += getRealizedMtm(position);
    unrealized += getUnrealizedMtm(position, priceOf(position.instrumentId));
  }
  return { realized, unrealized, total: realized + unrealized };
}

export interface StrategyValues {
  pnl: number;
  difference: number;
}

function legs(strategy: Strategy): NdPosition[] {
  const all: NdPosition[] = [];
  if (strategy.ce) all.push(strategy.ce);
  if (strategy.pe) all.push(strategy.pe);
  all.push(...strategy.ceHedges, ...strategy.peHedges);
  return all;
}

/**
 * P&L and difference per strategy id, recomputed only when the prices of the strategy's own
 * instruments or its positions change: a tick of an unrelated strike costs one text compare.
 */
export function createStrategyValueCache() {
  const cache = new Map<string, { positions: readonly NdPosition[]; prices: string; values: StrategyValues }>();
  return {
    get(strategy: Strategy, priceOf: PriceOf): StrategyValues {
      const own = legs(strategy);
      const prices = own.map((leg) => priceOf(leg.instrumentId)).join('|');
      const cached = cache.get(strategy.id);
      if (cached && cached.prices === prices && cached.positions.length === own.length && cached.positions.every((leg, i) => leg === own[i])) {
        return cached.values;
      }
      const values = { pnl: getStrategyPnl(strategy, priceOf), difference: getStrategyDifference(strategy, priceOf) };
      cache.set(strategy.id, { positions: own, prices, values });
      return values;
    },
    /** Drops strategies that are no longer listed. */
    retain(ids: ReadonlySet<string>): void {
      for (const id of cache.keys()) if (!ids.has(id)) cache.delete(id);
    },
  };
}
