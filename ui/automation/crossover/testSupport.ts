// Builds an engine for tests: a manual clock, a scripted order gateway, a chain of the
// strikes around an ATM, and a hand-fed touchline stream.
import { vi } from 'vitest';
import { createExitGuard, type ExitGuard } from '../../state/exitGuard';
import type { ChainRow } from '../../state/optionChainStore';
import { createAlgoStore, type AlgoStore } from './algoStore';
import { AlgoEngine, type ChainSnapshot } from './algoEngine';
import { defaultRiskParams, type RiskParams } from './riskParams';
import { ManualClock } from './replay';
import type { AlgoOrder, AlgoSettings, CrossoverGateway, OrderAnswer } from './tradeExecution';
import type { IndexName } from './types';

export const ist = (date: string, hms: string) => Date.parse(`${date}T${hms}+05:30`);
export const DAY = '2026-01-05';

/** NIFTY rows 23000–24000 and SENSEX rows 83000–85000, ids built from the strike. */
export function chainRows(index: IndexName): ChainRow[] {
  const [low, high, step] = index === 'NIFTY' ? [23000, 24000, 50] : [83000, 85000, 100];
  const rows: ChainRow[] = [];
  for (let strike = low; strike <= high; strike += step) rows.push({ strike, ce_id: strike * 10 + 1, pe_id: strike * 10 + 2 });
  return rows;
}

export interface TestEngine {
  engine: AlgoEngine;
  store: AlgoStore;
  exitGuard: ExitGuard;
  clock: ManualClock;
  chain: ChainSnapshot;
  gateway: { [K in keyof CrossoverGateway]: ReturnType<typeof vi.fn> };
  orders: AlgoOrder[];
  settings: AlgoSettings | null;
  fetchOhlc: ReturnType<typeof vi.fn>;
  emitOrder(order: AlgoOrder): void;
  touch(payload: Record<string, unknown>): void;
  logs(): string[];
}

export function makeEngine(options: { now?: number; risk?: Partial<RiskParams>; settings?: AlgoSettings | null; pricesLive?: () => boolean } = {}): TestEngine {
  const clock = new ManualClock(options.now ?? ist(DAY, '10:00:00'));
  const store = createAlgoStore({ now: clock.now, random: () => 0.5 });
  store.setState({ riskParams: { ...defaultRiskParams(), ...options.risk } });
  const ok = (extra: OrderAnswer = {}) => vi.fn(async () => ({ success: true, ...extra }) as OrderAnswer);
  const gateway = {
    placeOrderWithSplit: ok({ order_ids: ['E1'] }),
    placeSLOrderWithSplit: ok({ order_ids: ['S1'] }),
    modifyOrder: ok(),
    cancelOrder: ok(),
  };
  const chain: ChainSnapshot = {
    niftyOptionChains: { '2026-01-06': chainRows('NIFTY'), '2026-01-13': [] },
    sensexOptionChains: { '2026-01-08': chainRows('SENSEX') },
    atmNiftyStrike: 23500,
    atmSensexStrike: 84000,
  };
  let touchline: ((payload: unknown) => void) | null = null;
  let orderListener: ((order: AlgoOrder) => void) | null = null;
  const exitGuard = createExitGuard();
  const fetchOhlc = vi.fn(async (_id: number, _start: string, _end: string): Promise<unknown> => null);
  const t: TestEngine = {
    engine: null as unknown as AlgoEngine,
    store,
    exitGuard,
    clock,
    chain,
    gateway,
    orders: [],
    settings: options.settings === undefined ? { lotSizes: { NIFTY: 65, SENSEX: 20 } } : options.settings,
    fetchOhlc,
    emitOrder: (order) => orderListener?.(order),
    touch: (payload) => touchline?.(payload),
    logs: () => store.getState().logs.map((entry) => entry.message),
  };
  t.engine = new AlgoEngine({
    store,
    now: clock.now,
    timers: clock,
    gateway: gateway as unknown as CrossoverGateway,
    exitGuard,
    fetchOhlc: (...args) => fetchOhlc(...args),
    getChain: () => t.chain,
    touchlines: {
      subscribe: (_event, listener) => {
        touchline = listener;
        return () => {
          touchline = null;
        };
      },
    },
    console: { log: () => {}, error: () => {} },
    pricesLive: options.pricesLive,
  });
  t.engine.init(
    (listener) => {
      orderListener = listener;
      return () => {
        orderListener = null;
      };
    },
    () => t.settings,
    () => t.orders,
  );
  return t;
}

/** Lets every pending promise of the engine's order steps settle. */
export async function settle(): Promise<void> {
  for (let k = 0; k < 20; k += 1) await Promise.resolve();
}
