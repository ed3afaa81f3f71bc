// Replays recorded touchlines through a real engine on a simulated clock, in dry run: the
// strategy's decisions as data. Used by the fixture tests and the benchmarks; the market
// data service's backtest replays the same files by the rules in fixtures/crossover/README.md.
import { createAlgoStore, type AlgoStore } from './algoStore';
import { AlgoEngine } from './algoEngine';
import { defaultRiskParams, type RiskParams } from './riskParams';
import type { AlgoOrder, CrossoverGateway, EngineConsole, Timers } from './tradeExecution';
import { createExitGuard } from '../../state/exitGuard';
import type { ChainRow } from '../../state/optionChainStore';
import type { IndexName, Side, TradeRecord } from './types';

export interface FixtureTick {
  exchange_instrument_id: number;
  last_traded_price: number;
  average_traded_price: number;
  timestamp: number;
}

export interface FixtureSession {
  date: string;
  index: IndexName;
  atm_strike: number;
  legs: Record<Side, { instrument_id: number; strike: number }>;
  ticks: FixtureTick[];
}

export interface FixtureFile {
  name: string;
  description: string;
  lot_sizes: Record<IndexName, number>;
  risk_params: Partial<RiskParams> | null;
  sessions: FixtureSession[];
  expected_trades: ExpectedTrade[];
}

export interface ExpectedTrade {
  session: number;
  index: IndexName;
  side: Side;
  strike: number;
  instrument_id: number;
  quantity: number;
  entry_time: number;
  entry_price: number;
  sl_trigger: number;
  sl_limit: number;
  tp1: number;
  tp2: number;
  tp1_exit_time: number | null;
  tp1_exit_price: number | null;
  tp1_exit_quantity: number;
  exit_reason: string;
  exit_time: number;
  exit_price: number;
}

/** A clock and timer queue that only move when told to. */
export class ManualClock implements Timers {
  private time: number;
  private seq = 0;
  private queue: { at: number; seq: number; run: () => void }[] = [];

  constructor(start: number) {
    this.time = start;
  }

  readonly now = () => this.time;

  setTimeout(run: () => void, ms: number): unknown {
    const entry = { at: this.time + Math.max(0, ms), seq: (this.seq += 1), run };
    this.queue.push(entry);
    this.queue.sort((a, b) => a.at - b.at || a.seq - b.seq);
    return entry;
  }

  clearTimeout(handle: unknown): void {
    this.queue = this.queue.filter((entry) => entry !== handle);
  }

  /** Runs every timer due up to `time`, each at its own due time, then stops at `time`. */
  advanceTo(time: number): void {
    while (this.queue.length > 0 && this.queue[0].at <= time) {
      const next = this.queue.shift()!;
      this.time = Math.max(this.time, next.at);
      next.run();
    }
    this.time = Math.max(this.time, time);
  }
}

const refuse = async () => ({ success: false, message: 'orders are not sent in a replay' });
const replayGateway: CrossoverGateway = {
  placeOrderWithSplit: refuse,
  placeSLOrderWithSplit: refuse,
  modifyOrder: refuse,
  cancelOrder: refuse,
};

const quietConsole: EngineConsole = { log: () => {}, error: () => {} };

export interface ReplayHarness {
  engine: AlgoEngine;
  store: AlgoStore;
  clock: ManualClock;
  deliver(tick: FixtureTick): void;
}

/** An engine set up for one session: its chain holds the two legs, history is empty. */
export function startSession(file: Pick<FixtureFile, 'lot_sizes' | 'risk_params'>, session: FixtureSession): Promise<ReplayHarness> {
  return startSessions(file, [session]);
}

/**
 * One engine running the tags of the given sessions (at most one per index) on one clock,
 * as the terminal runs NIFTY and SENSEX together.
 */
export async function startSessions(file: Pick<FixtureFile, 'lot_sizes' | 'risk_params'>, sessions: readonly FixtureSession[]): Promise<ReplayHarness> {
  const firstTicks = sessions.map((s) => s.ticks[0]?.timestamp ?? Date.parse(`${s.date}T09:15:00+05:30`));
  const clock = new ManualClock(Math.min(...firstTicks));
  const store = createAlgoStore({ now: clock.now, random: () => 0 });
  const riskParams: RiskParams = { ...defaultRiskParams(), ...(file.risk_params ?? {}), dryRun: true };
  store.setState({ riskParams });
  const of = (index: IndexName) => sessions.find((s) => s.index === index);
  const chainOf = (session: FixtureSession | undefined) => {
    if (!session) return {};
    const rows: ChainRow[] = [
      { strike: session.legs.CE.strike, ce_id: session.legs.CE.instrument_id },
      { strike: session.legs.PE.strike, pe_id: session.legs.PE.instrument_id },
    ];
    return { [session.date]: rows };
  };
  const chain = {
    niftyOptionChains: chainOf(of('NIFTY')),
    sensexOptionChains: chainOf(of('SENSEX')),
    atmNiftyStrike: of('NIFTY')?.atm_strike ?? null,
    atmSensexStrike: of('SENSEX')?.atm_strike ?? null,
  };
  let listener: ((payload: unknown) => void) | null = null;
  const engine = new AlgoEngine({
    store,
    now: clock.now,
    timers: clock,
    gateway: replayGateway,
    exitGuard: createExitGuard(),
    fetchOhlc: async () => null,
    getChain: () => chain,
    touchlines: {
      subscribe: (_event, handler) => {
        listener = handler;
        return () => {
          listener = null;
        };
      },
    },
    console: quietConsole,
  });
  const settings = { lotSizes: { ...file.lot_sizes } };
  engine.init(() => () => {}, () => settings, (): AlgoOrder[] => []);
  for (const session of sessions) await engine.startTag(session.index);
  return {
    engine,
    store,
    clock,
    deliver: (tick) => {
      clock.advanceTo(tick.timestamp);
      listener?.(tick);
    },
  };
}

/** 15:30 India time on the session's date: the close of the market. */
export function sessionEnd(session: Pick<FixtureSession, 'date'>): number {
  return Date.parse(`${session.date}T15:30:00+05:30`);
}

export interface SessionOutcome {
  trades: TradeRecord[];
  logs: string[];
}

export async function replaySession(file: Pick<FixtureFile, 'lot_sizes' | 'risk_params'>, session: FixtureSession): Promise<SessionOutcome> {
  const harness = await startSession(file, session);
  for (const tick of session.ticks) harness.deliver(tick);
  // The day runs on after the last tick, so a trade still open is force-closed at 15:15.
  harness.clock.advanceTo(sessionEnd(session));
  const trades = harness.store.getState().tags[session.index].trades;
  const logs = harness.store.getState().logs.map((entry) => entry.message);
  harness.engine.destroy();
  return { trades, logs };
}

/** A completed trade in the fixture's terms, for comparison with the expected list. */
export function toFixtureTrade(sessionNumber: number, session: FixtureSession, trade: TradeRecord): ExpectedTrade {
  return {
    session: sessionNumber,
    index: session.index,
    side: trade.side,
    strike: trade.strike ?? 0,
    instrument_id: session.legs[trade.side].instrument_id,
    quantity: trade.totalQty,
    entry_time: trade.entryTime ?? 0,
    entry_price: trade.entryPrice ?? 0,
    sl_trigger: trade.slPrice ?? 0,
    sl_limit: trade.slLimitPrice ?? 0,
    tp1: trade.tp1Price ?? 0,
    tp2: trade.tp2Price ?? 0,
    tp1_exit_time: trade.tp1ExitTime,
    tp1_exit_price: trade.tp1ExitPrice,
    tp1_exit_quantity: trade.tp1ExitQty,
    exit_reason: trade.exitReason,
    exit_time: trade.exitTime,
    exit_price: trade.exitPrice ?? 0,
  };
}
