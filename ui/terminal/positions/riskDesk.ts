// The positions panel's risk guard, run from the price stream itself: the account stop-loss
// and target and the per-position targets are evaluated on every change of prices,
// positions, orders or settings, through store subscriptions. Nothing here waits for a
// paint, so a hidden or minimised window still exits on the tick that crosses a stop.
// The panel only draws what this holds and forwards the trader's switches to it.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { getRealizedMtm, getUnrealizedMtm } from '../../state/positionMath';
import { createTriggerCounter } from '../../state/triggerCounter';
import {
  AccountMonitor,
  checkTargetEnable,
  readDecimal,
  TargetMonitor,
  type AccountMonitorId,
  type CancelAnswer,
  type Notify,
  type RowTarget,
  type Schedule,
  type TargetOrder,
} from './monitors';
import {
  buildExitAllEntries,
  getExitAllMessage,
  getShownPositions,
  isOpenPosition,
  type ExitAllAnswer,
  type ExitAllEntry,
  type PositionView,
} from './positionRows';
import { createPriceGate } from '../../state/feedWatchdog';

/** What the trader armed; lives as long as the window, whether the panel is shown or not. */
export interface RiskMonitorState {
  slText: string;
  targetText: string;
  slOn: boolean;
  targetOn: boolean;
  rowTargets: ReadonlyMap<number, RowTarget>;
  setAccountText(which: AccountMonitorId, text: string): void;
  setAccountOn(which: AccountMonitorId, on: boolean): void;
  /** Empties both account fields and switches both monitors off. */
  disarmAccount(): void;
  setRowTarget(instrumentId: number, change: Partial<RowTarget>): void;
  removeRowTargets(instrumentIds: readonly number[]): void;
}

export type RiskMonitorStore = StoreApi<RiskMonitorState>;

export function createRiskMonitorStore(): RiskMonitorStore {
  return createStore<RiskMonitorState>()((set, get) => ({
    slText: '',
    targetText: '',
    slOn: false,
    targetOn: false,
    rowTargets: new Map(),
    setAccountText: (which, text) => set(which === 'sl' ? { slText: text } : { targetText: text }),
    setAccountOn: (which, on) => set(which === 'sl' ? { slOn: on } : { targetOn: on }),
    disarmAccount: () => set({ slText: '', targetText: '', slOn: false, targetOn: false }),
    setRowTarget(instrumentId, change) {
      const next = new Map(get().rowTargets);
      next.set(instrumentId, { text: '', enabled: false, ...get().rowTargets.get(instrumentId), ...change });
      set({ rowTargets: next });
    },
    removeRowTargets(instrumentIds) {
      const current = get().rowTargets;
      if (!instrumentIds.some((id) => current.has(id))) return;
      const next = new Map(current);
      for (const id of instrumentIds) next.delete(id);
      set({ rowTargets: next });
    },
  }));
}

/** Where the monitors read the market and the book; each call reads the latest value. */
export interface RiskSources {
  getPositions(): Readonly<Record<string, PositionView>>;
  getOrders(): readonly TargetOrder[];
  ltpOf(instrumentId: number): number;
  getTriggerTicks(): number;
  getTimeInForce(): string | undefined;
  /** Calls back on every change the monitors read; returns the function that stops it. */
  subscribe(onChange: () => void): () => void;
}

export interface RiskDeskDeps {
  notify: Notify;
  exitAllPositions: (entries: ExitAllEntry[]) => Promise<ExitAllAnswer>;
  exitPosition: (position: PositionView) => Promise<unknown>;
  cancelOrder: (orderId: string | number) => Promise<CancelAnswer | null | undefined>;
  getOrderStatus: (orderId: string | number) => Promise<string | null>;
  schedule?: Schedule;
  sleep?: (ms: number) => Promise<void>;
  logError?: (...parts: unknown[]) => void;
  /** False while the feed is stale: the monitors hold rather than fire on old prices. */
  pricesLive?: () => boolean;
}

export interface RiskTotals {
  realized: number;
  unrealized: number;
  total: number;
  allPricesPresent: boolean;
}

/** One pass over the shown positions: the totals and whether every open one has a price. */
export function getRiskTotals(shown: readonly PositionView[], ltpOf: (instrumentId: number) => number): RiskTotals {
  let realized = 0;
  let unrealized = 0;
  let allPricesPresent = true;
  for (const position of shown) {
    const ltp = ltpOf(Number(position.instrumentId));
    realized += getRealizedMtm(position);
    unrealized += getUnrealizedMtm(position, ltp);
    if (position.netQty !== 0 && !(ltp > 0)) allPricesPresent = false;
  }
  return { realized, unrealized, total: realized + unrealized, allPricesPresent };
}

const defaultSchedule: Schedule = (run, ms) => setTimeout(run, ms);
const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class RiskDesk {
  readonly monitors: RiskMonitorStore = createRiskMonitorStore();
  private readonly account: AccountMonitor;
  private readonly targets: TargetMonitor;
  private sources: RiskSources | null = null;
  private seenPositions: Readonly<Record<string, PositionView>> | null = null;
  private shown: PositionView[] = [];
  private open: PositionView[] = [];
  private evaluating = false;
  private again = false;
  private readonly gate: { allow(): boolean };

  constructor(private readonly deps: RiskDeskDeps) {
    const schedule = deps.schedule ?? defaultSchedule;
    this.gate = createPriceGate(deps.pricesLive ?? (() => true), () =>
      console.warn('Account and position monitors held: market data is stale'),
    );
    this.account = new AccountMonitor({
      counter: createTriggerCounter(),
      notify: deps.notify,
      exitAll: () => void this.exitAll(),
      resetMonitors: () => this.monitors.getState().disarmAccount(),
      schedule,
    });
    this.targets = new TargetMonitor({
      counter: createTriggerCounter(),
      notify: deps.notify,
      cancelOrder: deps.cancelOrder,
      getOrderStatus: deps.getOrderStatus,
      exitPosition: (position) => this.exitCurrent(position),
      removeTarget: (instrumentId) => this.monitors.getState().removeRowTargets([instrumentId]),
      sleep: deps.sleep ?? defaultSleep,
      schedule,
      logError: deps.logError,
    });
  }

  /** Starts watching; every change of the sources or of the armed monitors is evaluated at once. */
  start(sources: RiskSources): () => void {
    this.sources = sources;
    this.seenPositions = null;
    const stopSources = sources.subscribe(() => this.evaluate());
    const stopMonitors = this.monitors.subscribe(() => this.evaluate());
    this.evaluate();
    return () => {
      stopSources();
      stopMonitors();
      this.account.dispose();
      this.targets.dispose();
      if (this.sources === sources) this.sources = null;
    };
  }

  isTargetExiting(instrumentId: number): boolean {
    return this.targets.isExiting(instrumentId);
  }

  /** The trader's switch of an account monitor; it stays off when the checks refuse. */
  toggleAccount(which: AccountMonitorId, wantOn: boolean): void {
    const state = this.monitors.getState();
    const on = this.account.toggle(which, wantOn, this.openPositions().length > 0, which === 'sl' ? state.slText : state.targetText);
    state.setAccountOn(which, on);
  }

  /** The trader's switch of a per-position target, checked against the LTP of this moment. */
  toggleRowTarget(position: PositionView, wantOn: boolean): void {
    const id = Number(position.instrumentId);
    const state = this.monitors.getState();
    if (!wantOn) {
      state.setRowTarget(id, { enabled: false });
      return;
    }
    const check = checkTargetEnable(state.rowTargets.get(id)?.text ?? '', this.sources?.ltpOf(id) ?? 0, position);
    this.deps.notify(check.message, check.kind);
    if (check.ok) state.setRowTarget(id, { enabled: true });
  }

  openPositions(): PositionView[] {
    this.refreshPositions();
    return this.open;
  }

  /** Exits every open shown position with one request. */
  async exitAll(): Promise<void> {
    const open = this.openPositions();
    if (open.length === 0) return;
    try {
      const answer = await this.deps.exitAllPositions(buildExitAllEntries(open, this.sources?.getTimeInForce()));
      const { message, kind } = getExitAllMessage(answer);
      this.deps.notify(message, kind);
    } catch (error) {
      (this.deps.logError ?? console.error)('Exit all positions error:', error);
      this.deps.notify(`Exit all error: ${error instanceof Error ? error.message : String(error)}`, 'error');
    }
  }

  /** Runs both monitors on the latest values. Re-entrant calls (a fire that disarms) run once more after. */
  evaluate(): void {
    const sources = this.sources;
    if (!sources) return;
    if (this.evaluating) {
      this.again = true;
      return;
    }
    this.evaluating = true;
    try {
      do {
        this.again = false;
        this.evaluateOnce(sources);
      } while (this.again);
    } finally {
      this.evaluating = false;
    }
  }

  private evaluateOnce(sources: RiskSources): void {
    this.refreshPositions();
    // Positions and targets still follow the book; only the price checks wait for live prices.
    if (!this.gate.allow()) return;
    const ltpOf = (id: number) => sources.ltpOf(id);
    const { total, allPricesPresent } = getRiskTotals(this.shown, ltpOf);
    const state = this.monitors.getState();
    const triggerTicks = sources.getTriggerTicks();
    this.account.evaluate({
      hasOpenPosition: this.open.length > 0,
      allPricesPresent,
      total,
      triggerTicks,
      sl: { on: state.slOn, value: readDecimal(state.slText) },
      target: { on: state.targetOn, value: readDecimal(state.targetText) },
    });
    this.targets.evaluate({ targets: state.rowTargets, positions: this.shown, ltpOf, orders: sources.getOrders(), triggerTicks });
  }

  /** Recomputes the shown and open positions when the store published new ones. */
  private refreshPositions(): void {
    const positions = this.sources?.getPositions();
    if (!positions || positions === this.seenPositions) return;
    this.seenPositions = positions;
    this.shown = getShownPositions(positions);
    this.open = this.shown.filter(isOpenPosition);
    // A target belongs to an open position; it goes when the position closes or disappears.
    const openIds = new Set(this.open.map((p) => Number(p.instrumentId)));
    const stale = [...this.monitors.getState().rowTargets.keys()].filter((id) => !openIds.has(id));
    if (stale.length > 0) this.monitors.getState().removeRowTargets(stale);
  }

  /**
   * A target exit is sent for the position as it stands when the exit leaves, not as it was
   * when the target fired: cancels and their settle time lie between, and a resting order may
   * have traded meanwhile.
   */
  private async exitCurrent(fired: PositionView): Promise<unknown> {
    const id = Number(fired.instrumentId);
    this.seenPositions = null;
    this.refreshPositions();
    const current =
      this.shown.find((p) => Number(p.instrumentId) === id && p.ProductType === fired.ProductType) ??
      this.shown.find((p) => Number(p.instrumentId) === id);
    if (!current || current.netQty === 0) {
      this.deps.notify(`${fired.underlying} ${fired.strike}${fired.optionType} is already closed; no exit sent`, 'info');
      return null;
    }
    return this.deps.exitPosition(current);
  }
}
