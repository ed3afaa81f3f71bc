// The rules that turn "buy N units of this leg" into what the exchange accepts: segment,
// product defaults, chunks under the freeze limit and the user's cap, and prices on the
// 0.05 tick. Pure functions so the interactive client and the benchmarks share them.
import { isRecord, readInteger } from './fieldReading';

export type OrderSide = 'BUY' | 'SELL';

export interface OrderLeg {
  instrument_id: number;
  order_side: string;
  quantity: number;
  exchange_segment: string;
  product_type: string;
  time_in_force: string;
  order_type?: string;
  limit_price?: number;
  /** An exit: the service closes at most the open position and never opens one. */
  exit?: boolean;
}

/** The parts of the trading settings that routing reads; any of them may be missing. */
export interface RoutingSettings {
  freezeLimits?: Partial<Record<string, number>>;
  lotSizes?: Partial<Record<string, number>>;
  maxQuantityPerOrder?: number;
  orderDefaults?: { productType?: string; timeInForce?: string };
  marketProtection?: { enabled?: boolean; percentage?: number };
}

export const DEFAULT_FREEZE_LIMITS: Readonly<Record<string, number>> = Object.freeze({
  NIFTY: 1755,
  SENSEX: 1000,
  BANKNIFTY: 900,
  FINNIFTY: 1800,
  MIDCPNIFTY: 3250,
});

// The exchanges' lots of today, for a settings record that carries none.
export const DEFAULT_LOT_SIZES: Readonly<Record<string, number>> = Object.freeze({ NIFTY: 65, SENSEX: 20 });

const DEFAULT_MAX_QUANTITY = 10000;
const FALLBACK_FREEZE_LIMIT = 1755;

export function roundToTick(price: number): number {
  return Math.round(price * 20) / 20;
}

export function exchangeSegmentFor(index: string | null | undefined): 'BSEFO' | 'NSEFO' {
  return index === 'SENSEX' ? 'BSEFO' : 'NSEFO';
}

// A limit of 0 or a negative one would make the splitter loop forever, so such values
// count as "no entry" and the next fallback applies.
function positive(value: unknown): number | null {
  if (value === undefined || value === null) return null;
  const read = readInteger(value);
  return read >= 1 ? read : null;
}

export function getFreezeLimit(index: string, settings?: RoutingSettings | null): number {
  const table: Partial<Record<string, number>> = settings && isRecord(settings.freezeLimits) ? settings.freezeLimits : DEFAULT_FREEZE_LIMITS;
  return positive(table[index]) ?? positive(table.NIFTY) ?? FALLBACK_FREEZE_LIMIT;
}

export function getMaxQuantity(settings?: RoutingSettings | null): number {
  return positive(settings?.maxQuantityPerOrder) ?? DEFAULT_MAX_QUANTITY;
}

/** The index's lot; 1 (no alignment) for an index we know no lot of. */
export function getLotSize(index: string, settings?: RoutingSettings | null): number {
  const table = settings && isRecord(settings.lotSizes) ? settings.lotSizes : undefined;
  return positive(table?.[index]) ?? positive(DEFAULT_LOT_SIZES[index]) ?? 1;
}

/**
 * The largest leg one order may carry: the smaller of the freeze limit and the trader's cap,
 * brought down to a whole number of lots. The exchange rejects a leg that is not a lot
 * multiple, so a cap of 1000 with a lot of 65 must cut legs of 975, not 1000. A cap below one
 * lot still sends one lot per leg: the smallest order the exchange takes.
 */
export function alignToLot(limit: number, lot: number): number {
  if (lot <= 1) return limit;
  return Math.max(lot, Math.floor(limit / lot) * lot);
}

export function getEffectiveLimit(index: string, settings?: RoutingSettings | null): number {
  return alignToLot(Math.min(getFreezeLimit(index, settings), getMaxQuantity(settings)), getLotSize(index, settings));
}

export interface OrderDefaults {
  productType: string;
  timeInForce: string;
}

export function getOrderDefaults(settings?: RoutingSettings | null, explicitProductType?: string): OrderDefaults {
  return {
    productType: explicitProductType || settings?.orderDefaults?.productType || 'NRML',
    timeInForce: settings?.orderDefaults?.timeInForce || 'DAY',
  };
}

/** Chunks of `limit` while the remainder exceeds it; the last chunk takes the rest. */
export function splitQuantity(total: number, limit: number): number[] {
  const chunks: number[] = [];
  let remaining = total;
  while (remaining > limit) {
    chunks.push(limit);
    remaining -= limit;
  }
  chunks.push(remaining);
  return chunks;
}

export interface ProtectionPrompt {
  /** The question put to the trader when a leg has no price. */
  question: string;
}

export type ConfirmCallback = (question: string) => Promise<boolean>;

export type LtpLookup = ReadonlyMap<number, number> | Readonly<Record<number, number>>;

export function lookupLtp(ltpMap: LtpLookup | null | undefined, instrumentId: number): number {
  if (!ltpMap) return 0;
  const price = ltpMap instanceof Map ? ltpMap.get(instrumentId) : (ltpMap as Readonly<Record<number, number>>)[instrumentId];
  return typeof price === 'number' && price > 0 ? price : 0;
}

export function protectedPrice(ltp: number, side: string | undefined, percentage: number): number {
  const fraction = percentage / 100;
  const raw = side === 'SELL' ? ltp * (1 - fraction) : ltp * (1 + fraction);
  return Math.max(0.05, roundToTick(raw));
}

export const ORDER_PROTECTION_QUESTION =
  'LTP not available for one or more instruments. Market Protection will be disabled for those orders. Proceed with market orders?';
export const EXIT_PROTECTION_QUESTION =
  'LTP not available for one or more positions. Market Protection will be disabled for those exits. Proceed with market orders?';

/**
 * Turns market legs into limit legs a set percentage through the LTP. The map is read at
 * this moment, by reference. At most one question per call: one answer covers every
 * unpriced leg that follows.
 */
export async function applyMarketProtection(
  legs: readonly OrderLeg[],
  percentage: number,
  ltpMap: LtpLookup | null | undefined,
  confirm: ConfirmCallback | null | undefined,
): Promise<OrderLeg[] | 'cancelled'> {
  const result: OrderLeg[] = [];
  let asked = false;
  for (const leg of legs) {
    if (leg.order_type !== undefined && leg.order_type !== 'MARKET') {
      result.push(leg);
      continue;
    }
    const instrumentId = readInteger(leg.instrument_id);
    const ltp = lookupLtp(ltpMap, instrumentId);
    if (ltp <= 0) {
      if (!asked) {
        asked = true;
        if (confirm && !(await confirm(ORDER_PROTECTION_QUESTION))) return 'cancelled';
      }
      result.push(leg);
      continue;
    }
    const price = protectedPrice(ltp, leg.order_side, percentage);
    console.log(`[MarketProtection] ${leg.order_side} instrument=${instrumentId} LTP=${ltp} pct=${percentage}% -> LIMIT @ ${price}`);
    result.push({ ...leg, order_type: 'LIMIT', limit_price: price });
  }
  return result;
}

export interface SplitLegsRequest {
  instrumentId: number;
  side: string;
  total: number;
  index: string;
  limit: number;
  defaults: OrderDefaults;
  orderType?: string;
}

/** The legs of one split order; shared by single orders, baskets and exits. */
export function buildSplitLegs(request: SplitLegsRequest): OrderLeg[] {
  const segment = exchangeSegmentFor(request.index);
  return splitQuantity(request.total, request.limit).map((quantity) => {
    const leg: OrderLeg = {
      instrument_id: request.instrumentId,
      order_side: request.side,
      quantity,
      exchange_segment: segment,
      product_type: request.defaults.productType,
      time_in_force: request.defaults.timeInForce,
    };
    if (request.orderType !== undefined) leg.order_type = request.orderType;
    return leg;
  });
}
