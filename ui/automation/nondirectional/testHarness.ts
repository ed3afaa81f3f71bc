// A manager wired to a recorded market and a fake broker, for the tests: vitest's fake
// timers drive both the clock and the 200 ms gaps.
import { vi } from 'vitest';
import type { OrderLeg } from '../../services/orderRouting';
import { createExitGuard } from '../../state/exitGuard';
import type { ChainRow } from '../../state/optionChainStore';
import { createNonDirectionalManager, type ManagerSettings, type OrderAnswer, type PlaceOrderRequest } from './manager';
import type { LegType, NdPosition } from './types';

/** NIFTY ids: CE = strike, PE = strike + 100000; SENSEX adds 1000000. */
export const idOf = (strike: number, type: LegType, underlying: 'NIFTY' | 'SENSEX' = 'NIFTY') =>
  strike + (type === 'PE' ? 100000 : 0) + (underlying === 'SENSEX' ? 1000000 : 0);

export function position(
  strike: number,
  type: LegType,
  netQty: number,
  fields: Partial<NdPosition> = {},
): NdPosition {
  const underlying = fields.underlying ?? 'NIFTY';
  return {
    instrumentId: idOf(strike, type, underlying),
    underlying,
    strike,
    optionType: type,
    buyQty: netQty > 0 ? netQty : 0,
    sellQty: netQty < 0 ? -netQty : 0,
    buyAvg: netQty > 0 ? 50 : 0,
    sellAvg: netQty < 0 ? 100 : 0,
    netQty,
    ProductType: 'NRML',
    ...fields,
  };
}

export function chainRows(underlying: 'NIFTY' | 'SENSEX', from: number, to: number, step: number): ChainRow[] {
  const rows: ChainRow[] = [];
  for (let strike = from; strike <= to; strike += step) {
    rows.push({ strike, ce_id: idOf(strike, 'CE', underlying), pe_id: idOf(strike, 'PE', underlying) });
  }
  return rows;
}

export interface SentBatch {
  at: number;
  legs: OrderLeg[];
}

export interface SentOrder {
  at: number;
  instrumentId: number;
  side: string;
  type: LegType;
  strike: number;
  request: PlaceOrderRequest;
}

export function createHarness(options: { positions?: NdPosition[]; settings?: ManagerSettings; persist?: boolean; pricesLive?: () => boolean } = {}) {
  const positions: NdPosition[] = options.positions ?? [];
  const prices = new Map<number, number>();
  const rows = { NIFTY: chainRows('NIFTY', 23000, 24000, 50), SENSEX: chainRows('SENSEX', 80000, 82000, 100) };
  const batches: SentBatch[] = [];
  const orders: SentOrder[] = [];
  const sounds: string[] = [];
  /** Answers for the coming batches in order; each entry may be an answer or a delay plus answer. */
  const batchAnswers: Array<{ answer: OrderAnswer; afterMs?: number }> = [];
  /** Answers of the place-order handler for the coming single orders. */
  const orderAnswers: OrderAnswer[] = [];
  let settings: ManagerSettings = options.settings ?? { triggerTicks: 1 };
  const exitGuard = createExitGuard();

  const manager = createNonDirectionalManager({
    now: () => Date.now(),
    timers: { setTimeout: (run, ms) => setTimeout(run, ms), clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>) },
    getPositions: () => positions,
    priceOf: (id) => prices.get(Number(id)) ?? 0,
    getChainRows: (underlying) => (underlying === 'SENSEX' ? rows.SENSEX : rows.NIFTY),
    getSettings: () => settings,
    placeOrder: vi.fn(async (instrumentId, side, type, strike, request) => {
      orders.push({ at: Date.now(), instrumentId, side, type, strike, request });
      return orderAnswers.shift() ?? { success: true };
    }),
    placeBatchOrders: vi.fn(async (legs: OrderLeg[]) => {
      batches.push({ at: Date.now(), legs });
      const next = batchAnswers.shift() ?? { answer: { success: true, total_orders: legs.length, successful_orders: legs.length, order_ids: legs.map((_, i) => i + 1) } };
      if (next.afterMs) await new Promise((resolve) => setTimeout(resolve, next.afterMs));
      return next.answer;
    }),
    exitGuard,
    playSound: (sound) => sounds.push(sound),
    persist: options.persist ?? false,
    pricesLive: options.pricesLive,
  });

  return {
    manager,
    exitGuard,
    positions,
    prices,
    rows,
    batches,
    orders,
    sounds,
    batchAnswers,
    orderAnswers,
    setSettings(next: ManagerSettings) {
      settings = next;
    },
    /** Replaces the positions and runs detection, as a position update does. */
    setPositions(next: NdPosition[]) {
      positions.splice(0, positions.length, ...next);
      manager.detect();
    },
    /** Sets prices and runs one evaluation pass, as one change of the LTP map does. */
    tick(next: Record<number, number>) {
      for (const [id, price] of Object.entries(next)) prices.set(Number(id), price);
      manager.evaluateRules();
    },
    state: () => manager.store.getState(),
    messages: () => manager.store.getState().log.map((entry) => entry.message),
    /** "BUY 23600x65" per leg of a batch, for readable expectations. */
    describe: (batch: SentBatch | undefined) => batch?.legs.map((leg) => `${leg.order_side} ${leg.instrument_id}x${leg.quantity}`) ?? [],
  };
}
