// The crossover engine: one per terminal window. It watches the ITM+2 call and put of each
// enabled tag, builds their one-minute candles and EMA from the touchline stream, runs each
// side's scan for an EMA-over-VWAP crossover and a pullback, and hands entries to the trade
// steps it inherits. Clock, timers, orders, history requests and the price stream are
// injected, so a whole day can be replayed in a test.
import type { ExitGuard } from '../../state/exitGuard';
import { createPriceGate } from '../../state/feedWatchdog';
import { getFrontExpiry, type ChainRow, type OptionChains } from '../../state/optionChainStore';
import { indiaDate } from '../../services/marketDataRequests';
import type { AlgoStore } from './algoStore';
import { CandleEmaTracker, EMA_PERIOD, minuteOf, type Candle, type ClosedSnapshot, type TickResult } from './candleEmaTracker';
import { localClockText, localClockTextMs } from './marketTime';
import { getEntryTolerance, getRunawayRatio, getSlPoints, getStrikeTolerance, STRIKE_STEP } from './riskParams';
import {
  f2,
  TradeExecution,
  type AlgoOrder,
  type AlgoSettings,
  type CrossoverGateway,
  type EngineConsole,
  type Timers,
} from './tradeExecution';
import { freshSideState, SIDES, TAGS, type IndexName, type Side, type SideState, type TagState } from './types';

export const PULLBACK_WINDOW_MS = 15 * 60_000;
const SEED_LOOKBACK_MS = 5760 * 60_000;
const DAY_MS = 86_400_000;
// Prices are on the 0.05 tick; zone edges are sums of such prices, compared with this slack
// so that 100.00 + 6 admits 106.00 however the sum rounds in binary.
const PRICE_EPSILON = 1e-6;

/** What the engine reads of the option chain store. */
export interface ChainSnapshot {
  niftyOptionChains: OptionChains;
  sensexOptionChains: OptionChains;
  atmNiftyStrike: number | null;
  atmSensexStrike: number | null;
}

export interface TouchlineSource {
  subscribe(event: 'touchline', listener: (payload: unknown) => void): () => void;
}

export interface AlgoEngineDeps {
  store: AlgoStore;
  now: () => number;
  timers: Timers;
  gateway: CrossoverGateway;
  /** The window's one "exit in progress" rule, shared with the trader's own exits. */
  exitGuard: ExitGuard;
  /** GET "/get_ohlc/{id}" of the market data service: the answer body, or null on any failure. */
  fetchOhlc: (instrumentId: number, startDate: string, endDate: string) => Promise<unknown>;
  getChain: () => ChainSnapshot;
  touchlines: TouchlineSource;
  console?: EngineConsole;
  /** When the tag state gets the latest live values; by default once the current task's ticks are handled. */
  schedulePublish?: (run: () => void) => void;
  /** False while the feed is stale: an entry waits rather than go in on an old price. */
  pricesLive?: () => boolean;
}

export type OrderEventSubscribe = (listener: (order: AlgoOrder) => void) => () => void;

interface Watched {
  index: IndexName;
  side: Side;
}

const idField = (side: Side) => (side === 'CE' ? 'ce_id' : 'pe_id');
const strikeField = (side: Side) => (side === 'CE' ? 'monitoredCeStrike' : 'monitoredPeStrike');
const instrumentField = (side: Side) => (side === 'CE' ? 'monitoredCeInstrumentId' : 'monitoredPeInstrumentId');

function num(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const read = Number(value);
    return Number.isFinite(read) ? read : null;
  }
  return null;
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** One history candle in the tracker's form, or null when it has no usable time or close. */
function toCandle(raw: unknown): Candle | null {
  if (!raw || typeof raw !== 'object') return null;
  const c = raw as Record<string, unknown>;
  const time = typeof c.timestamp === 'number' ? c.timestamp : typeof c.timestamp === 'string' ? Date.parse(c.timestamp) : Number.NaN;
  const close = num(c.close);
  if (!Number.isFinite(time) || close === null) return null;
  return {
    timestamp: minuteOf(time),
    open: num(c.open) ?? close,
    high: num(c.high) ?? close,
    low: num(c.low) ?? close,
    close,
    vwap: num(c.vwap),
  };
}

export class AlgoEngine extends TradeExecution {
  private readonly _trackers: Record<IndexName, Record<Side, CandleEmaTracker>>;
  private readonly _monitoredInstruments = new Map<number, Watched>();
  private _timestampDiagnosticLogged = false;
  private _unsubscribeOrders: (() => void) | null = null;
  private _removeTouchline: (() => void) | null = null;
  private readonly _entryGate: { allow(): boolean };

  constructor(private readonly deps: AlgoEngineDeps) {
    super(deps.store, deps.now, deps.timers, deps.gateway, deps.console ?? console, deps.schedulePublish ?? ((run) => queueMicrotask(run)), deps.exitGuard);
    const tracker = () => new CandleEmaTracker(deps.now, EMA_PERIOD);
    this._trackers = { NIFTY: { CE: tracker(), PE: tracker() }, SENSEX: { CE: tracker(), PE: tracker() } };
    this._entryGate = createPriceGate(deps.pricesLive ?? (() => true), () =>
      this._log('⏸ Entries held: market data is stale; waiting for live prices', 'warning'),
    );
  }

  get running(): boolean {
    return this._running;
  }

  get entryPriorityIndex(): IndexName | null {
    return this._entryPriorityIndex;
  }

  tracker(index: IndexName, side: Side): CandleEmaTracker {
    return this._trackers[index][side];
  }

  isMonitored(instrumentId: number): boolean {
    return this._monitoredInstruments.has(instrumentId);
  }

  // ---- set-up and tear-down -----------------------------------------------------------------

  init(subscribe: OrderEventSubscribe, getSettings: () => AlgoSettings | null | undefined, getOrders: () => readonly AlgoOrder[]): void {
    this._settingsRef = getSettings;
    this._ordersGetter = getOrders;
    this._unsubscribeOrders = subscribe(this._handleOrderEvent);
    this._removeTouchline = this.deps.touchlines.subscribe('touchline', this.handleTouchline);
    this._running = true;
    for (const index of TAGS) {
      const tag = this.tag(index);
      if (tag.enabled && tag.status === 'in_trade') this._scheduleEodForceClose(index);
    }
    this._log('🚀 Algo engine initialized');
  }

  destroy(): void {
    this._running = false;
    this._timestampDiagnosticLogged = false;
    this._unsubscribeOrders?.();
    this._unsubscribeOrders = null;
    this._removeTouchline?.();
    this._removeTouchline = null;
    this._monitoredInstruments.clear();
    for (const index of TAGS) for (const side of SIDES) this._trackers[index][side].reset();
    for (const index of TAGS) this.clearEodTimer(index);
    this._log('🛑 Algo engine destroyed');
  }

  // ---- starting and stopping tags -----------------------------------------------------------

  async startTag(index: IndexName): Promise<void> {
    this.store.getState().startTag(index);
    await this.resolveAndSeed(index);
  }

  stopTag(index: IndexName): void {
    this.forgetIndex(index, 'keep');
    this.store.getState().stopTag(index);
  }

  async startAll(): Promise<void> {
    // A tag that already runs keeps its scan and any open trade.
    await Promise.all(TAGS.filter((index) => !this.tag(index).enabled).map((index) => this.startTag(index)));
  }

  stopAll(): void {
    for (const index of TAGS) this.stopTag(index);
  }

  /**
   * Reset of the day. A running tag would otherwise keep being fed prices with no watched
   * strikes in its state, so every enabled tag chooses and seeds its strikes again, as a
   * start does.
   */
  async resetAll(): Promise<void> {
    for (const index of TAGS) {
      this.forgetIndex(index, 'clear');
      this.clearEodTimer(index);
    }
    this._entryPriorityIndex = null;
    this.store.getState().resetAll();
    await Promise.all(TAGS.filter((index) => this.tag(index).enabled).map((index) => this.resolveAndSeed(index)));
  }

  private forgetIndex(index: IndexName, live: 'keep' | 'clear'): void {
    if (live === 'clear') this.clearLive(index);
    for (const [id, watched] of this._monitoredInstruments) if (watched.index === index) this._monitoredInstruments.delete(id);
    for (const side of SIDES) this._trackers[index][side].reset();
  }

  private frontRows(index: IndexName): readonly ChainRow[] {
    const snapshot = this.deps.getChain();
    const chains = index === 'NIFTY' ? snapshot.niftyOptionChains : snapshot.sensexOptionChains;
    const front = getFrontExpiry(chains);
    return front === null ? [] : (chains[front] ?? []);
  }

  private atm(index: IndexName): number | null {
    const snapshot = this.deps.getChain();
    return index === 'NIFTY' ? snapshot.atmNiftyStrike : snapshot.atmSensexStrike;
  }

  private async resolveAndSeed(index: IndexName): Promise<void> {
    try {
      const atm = this.atm(index);
      if (atm === null || atm === undefined) throw new Error(`ATM strike not available for ${index}`);
      const rows = this.frontRows(index);
      if (rows.length === 0) throw new Error(`Option chain not loaded for ${index}`);
      const step = STRIKE_STEP[index];
      const ceStrike = atm - 2 * step;
      const peStrike = atm + 2 * step;
      const ceId = rows.find((row) => row.strike === ceStrike)?.ce_id;
      if (ceId === undefined || ceId === null) throw new Error(`CE strike ${ceStrike} not found in ${index} chain`);
      const peId = rows.find((row) => row.strike === peStrike)?.pe_id;
      if (peId === undefined || peId === null) throw new Error(`PE strike ${peStrike} not found in ${index} chain`);
      this._log(`📍 ${index} ITM+2: CE ${ceStrike} (ID:${ceId}) | PE ${peStrike} (ID:${peId})`);
      this._monitoredInstruments.set(Number(ceId), { index, side: 'CE' });
      this._monitoredInstruments.set(Number(peId), { index, side: 'PE' });
      this.updateTag(index, {
        monitoredCeInstrumentId: Number(ceId),
        monitoredPeInstrumentId: Number(peId),
        monitoredCeStrike: ceStrike,
        monitoredPeStrike: peStrike,
      });
      await Promise.all([this._seedEma(index, 'CE', Number(ceId)), this._seedEma(index, 'PE', Number(peId))]);
      const sideState = { ...this.tag(index).sideState };
      for (const side of SIDES) sideState[side] = this.classifySeeded(index, side, 'start');
      this.updateTag(index, { sideState, phase: 'scanning', status: 'scanning' });
      this._log(`✅ ${index} instruments resolved and EMA seeded`);
    } catch (error) {
      this._log(`❌ ${index} failed to initialize: ${errorMessage(error)}`, 'error');
      this.store.getState().stopTag(index);
    }
  }

  private classifySeeded(index: IndexName, side: Side, when: 'start' | 'reresolve', strike?: number, id?: number): SideState {
    const snapshot = this._trackers[index][side].lastClosedSnapshot;
    if (!snapshot || snapshot.vwap === null) {
      this._log(
        when === 'start'
          ? `📊 ${index} ${side}: EMA not ready — will accumulate from live ticks.`
          : `📊 ${index} ${side}: EMA not ready after re-resolve — will accumulate.`,
      );
      return freshSideState();
    }
    if (snapshot.ema > snapshot.vwap) {
      this._log(
        when === 'start'
          ? `⚠️ ${index} ${side}: Stale crossover at seed (EMA=${f2(snapshot.ema)} > VWAP=${f2(snapshot.vwap)}). Waiting for EMA to reset below VWAP.`
          : `⚠️ ${index} ${side}: Stale crossover after re-resolve. Waiting for reset.`,
        'warning',
      );
      return freshSideState({ phase: 'waiting_reset' });
    }
    this._log(
      when === 'start'
        ? `✓ ${index} ${side}: EMA (${f2(snapshot.ema)}) < VWAP (${f2(snapshot.vwap)}) at seed — ready.`
        : `✓ ${index} ${side}: Re-resolved to ${strike} (ID:${id}) — ready.`,
    );
    return freshSideState({ initialConditionMet: true });
  }

  async _seedEma(index: IndexName, side: Side, instrumentId: number): Promise<void> {
    const now = this.now();
    const today = indiaDate(now);
    const start = indiaDate(now - SEED_LOOKBACK_MS);
    try {
      const answer = await this.deps.fetchOhlc(instrumentId, start, today);
      const body = answer && typeof answer === 'object' ? (answer as Record<string, unknown>) : null;
      const list = body && body.success !== false && Array.isArray(body.data) ? body.data : [];
      const candles = list.map(toCandle).filter((c): c is Candle => c !== null);
      if (!body || body.success !== true || candles.length === 0) {
        this._log(
          `⚠️ ${index} ${side} (ID:${instrumentId}): No OHLC data in DB for past 4 days — EMA will accumulate once ${EMA_PERIOD} live candles close.`,
          'warning',
        );
        return;
      }
      const tracker = this._trackers[index][side];
      tracker.seedCandles(candles);
      const last = candles[candles.length - 1];
      const l = last.close > 0 ? last.close : 0;
      const v = last.vwap !== null && last.vwap > 0 ? last.vwap : 0;
      if (l > 0) tracker.ltpValue = l;
      if (v > 0) tracker.vwapValue = v;
      const closed = tracker.closedEma;
      const ema = closed !== null && l > 0 ? l * tracker.multiplier + closed * (1 - tracker.multiplier) : closed;
      this._log(
        `📊 ${index} ${side}: Seeded ${candles.length} candle(s) (${start}→${today}), EMA₉=${f2(ema)} (closed=${f2(closed)}), VWAP=${f2(v)}, LTP=${f2(l)}`,
      );
      this._writeLive(index, side, ema, v > 0 ? v : null, l > 0 ? l : null);
      this.publishLive();
    } catch (error) {
      this._log(`⚠️ ${index} ${side}: Failed to seed EMA: ${errorMessage(error)}`, 'warning');
    }
  }

  // ---- 4. touchlines ------------------------------------------------------------------------

  readonly handleTouchline = (payload: unknown): void => {
    if (!this._running || !payload || typeof payload !== 'object') return;
    const t = payload as Record<string, unknown>;
    const watched = this._monitoredInstruments.get(Number(t.exchange_instrument_id));
    if (!watched) return;
    const { index, side } = watched;
    if (!this.tag(index).enabled) return;
    const local = this.now();
    const time = this.tickTime(t, local);
    if (!this._timestampDiagnosticLogged) {
      this._timestampDiagnosticLogged = true;
      const raw = (value: unknown) => (value === undefined || value === null ? 'null' : String(value));
      const drift = (local - time) / 1000;
      this._log(
        `⏱️ Time sync — backend_timestamp=${raw(t.timestamp)}, raw exchange_timestamp=${raw(t.exchange_timestamp)}, raw last_update_time=${raw(t.last_update_time)}, raw last_traded_time=${raw(t.last_traded_time)} | Local: ${localClockTextMs(local)} | Exchange: ${localClockTextMs(time)} | Drift: ${drift > 0 ? '+' : ''}${drift.toFixed(2)}s`,
      );
    }
    const result = this._trackers[index][side].onTick(num(t.last_traded_price) ?? 0, num(t.average_traded_price) ?? 0, time);
    if (!result) return;
    this._writeLive(index, side, result.ema, result.vwap, result.ltp);
    this._processStateMachine(index, side, result);
    if (side === 'CE') this._checkAtmShift(index);
  };

  private tickTime(t: Record<string, unknown>, local: number): number {
    const stamp = num(t.timestamp);
    if (stamp !== null && stamp > 0) return stamp;
    const exchange = num(t.exchange_timestamp);
    if (exchange !== null && exchange > 0) {
      const ms = exchange < 1e12 ? exchange * 1000 : exchange;
      return Math.abs(ms - local) > DAY_MS ? local : ms;
    }
    return local;
  }

  // ---- 5. state machine -----------------------------------------------------------------

  _processStateMachine(index: IndexName, side: Side, tick: TickResult): void {
    if (tick.ema === null || tick.vwap === null || !(tick.ema > 0) || !(tick.vwap > 0)) return;
    const now = this.now();
    let sideState = this.tag(index).sideState[side];
    if (sideState.cooldownUntil !== null && sideState.cooldownUntil <= now) {
      this.store.getState().updateSideState(index, side, { cooldownUntil: null });
      this._log(`⏳ ${index} ${side}: 15-min cooldown complete. Scanning resumed.`);
    }
    if (tick.closedSnapshot) this._processClosedCandle(index, side, tick.closedSnapshot);
    sideState = this.tag(index).sideState[side];
    if (sideState.cooldownUntil !== null && sideState.cooldownUntil > now) return;

    const tag = this.tag(index);
    if (tag.phase === 'done') return;
    if (tag.activeSide === side) {
      switch (tag.phase) {
        case 'entering':
        case 'exiting_tp1':
        case 'exiting_tp2':
        case 'exiting_signal':
        case 'exiting_emergency':
          return;
        case 'in_position_tp1':
        case 'in_position_tp2': {
          const afterTp1 = tag.phase === 'in_position_tp2';
          const snap = tick.closedSnapshot;
          if (snap && this._checkSignalExit(index, snap.ema, snap.vwap, afterTp1)) return;
          if (afterTp1) this._checkTp2(index, tick.ltp);
          else this._checkTp1(index, tick.ltp);
          return;
        }
        default:
          break;
      }
    }

    if (sideState.phase === 'waiting_crossover') {
      if (tick.ema > tick.vwap && sideState.liveCrossoverTime === null) {
        this.store.getState().updateSideState(index, side, { liveCrossoverTime: now });
      } else if (tick.ema <= tick.vwap && sideState.liveCrossoverTime !== null) {
        this.store.getState().updateSideState(index, side, { liveCrossoverTime: null });
      }
    } else if (sideState.phase === 'waiting_pullback') {
      this._phaseWaitingPullback(index, side, tick);
    }
  }

  // ---- 6. closed candles --------------------------------------------------------------------

  _processClosedCandle(index: IndexName, side: Side, snap: ClosedSnapshot): void {
    const e = snap.ema;
    const v = snap.vwap;
    if (!(e > 0) || v === null || !(v > 0)) return;
    const store = this.store.getState();
    const state = this.tag(index).sideState[side];
    if (state.phase === 'waiting_pullback' && e <= v) {
      this._log(`⚠️ ${index} ${side}: Pullback setup lost because closed-candle EMA (${f2(e)}) fell back below VWAP (${f2(v)}).`, 'warning');
      store.updateSideState(index, side, freshSideState());
      return;
    }
    if (state.phase === 'waiting_reset') {
      if (e < v) {
        store.updateSideState(index, side, { phase: 'waiting_crossover', initialConditionMet: true });
        this._log(`✓ ${index} ${side}: EMA (${f2(e)}) reset below VWAP (${f2(v)}) — scanning for crossover.`);
      }
      return;
    }
    if (state.phase !== 'waiting_crossover') return;
    if (!state.initialConditionMet) {
      if (e < v) {
        store.updateSideState(index, side, { initialConditionMet: true });
        this._log(`✓ ${index} ${side}: Closed-candle EMA (${f2(e)}) < VWAP (${f2(v)}) — side ready.`);
      }
      return;
    }
    if (e <= v) return;
    if (snap.candle.close < v) {
      this._log(`⚠️ ${index} ${side}: Crossover confirmed but close (${f2(snap.candle.close)}) < VWAP (${f2(v)}). Skipping — likely gap-up false signal.`, 'warning');
      store.updateSideState(index, side, freshSideState());
      return;
    }
    const crossoverTime = state.liveCrossoverTime ?? this.now();
    const w = getEntryTolerance(this.params(), index);
    this._log(
      `⚡ ${this.label(index, side)}: Crossover confirmed at ${localClockText(crossoverTime)}. EMA₉ ${f2(e)} > VWAP ${f2(v)}. Waiting for LTP to pull back to entry zone [${f2(v)}–${f2(v + w)}].`,
    );
    store.updateSideState(index, side, { phase: 'waiting_pullback', crossoverTime, markedVwap: v });
  }

  private label(index: IndexName, side: Side): string {
    return `${index} ${this.tag(index)[strikeField(side)]} ${side}`;
  }

  // ---- 7. pullback --------------------------------------------------------------------------

  _phaseWaitingPullback(index: IndexName, side: Side, tick: TickResult): void {
    const state = this.tag(index).sideState[side];
    const m = state.markedVwap;
    const p = tick.ltp;
    if (m === null || p === null) return;
    const now = this.now();
    const store = this.store.getState();
    const label = this.label(index, side);
    if (state.crossoverTime !== null && now - state.crossoverTime > PULLBACK_WINDOW_MS) {
      this._log(`⏰ ${label}: Pullback timeout (15 min since crossover at ${localClockText(state.crossoverTime)}). Resetting.`, 'warning');
      store.updateSideState(index, side, freshSideState());
      return;
    }
    const params = this.params();
    const rr = getRunawayRatio(params);
    const runaway = m + getSlPoints(params, index) * rr;
    if (p > runaway + PRICE_EPSILON) {
      this._log(`⚠️ ${label}: Price ran to ${f2(p)} (> ${f2(runaway)}, 1:${rr} RR from VWAP). Volatile skip — waiting for reset.`, 'warning');
      store.updateSideState(index, side, freshSideState({ phase: 'waiting_reset' }));
      return;
    }
    const top = m + getEntryTolerance(params, index);
    if (p < m - PRICE_EPSILON || p > top + PRICE_EPSILON) return;
    if (tick.ema === null || tick.vwap === null || tick.ema <= tick.vwap) {
      this._log(`⚠️ ${label}: LTP in zone but EMA (${f2(tick.ema)}) ≤ VWAP — signal invalidated.`, 'warning');
      store.updateSideState(index, side, freshSideState());
      return;
    }
    if (!store.canEnterTrade(index) || this.otherHasPriority(index)) return;
    if (!this._entryGate.allow()) return;
    this._log(`🎯 ${label}: LTP ${f2(p)} in zone [${f2(m)}–${f2(top)}]. Entering!`);
    const tag = this.tag(index);
    this.updateTag(index, {
      phase: 'entering',
      markedVwap: m,
      activeSide: side,
      activeInstrumentId: tag[instrumentField(side)],
      activeStrike: tag[strikeField(side)],
      sideState: { ...tag.sideState, [side]: freshSideState() },
    });
    void this._executeEntry(index, side);
  }

  // ---- 8. priority ----------------------------------------------------------------------------

  private otherHasPriority(index: IndexName): boolean {
    const other = this._entryPriorityIndex;
    if (other === null || other === index) return false;
    const tag = this.tag(other);
    return tag.enabled && SIDES.some((side) => this.isEntryReady(other, side, tag));
  }

  isEntryReady(index: IndexName, side: Side, tag: TagState = this.tag(index)): boolean {
    const s = tag.sideState[side];
    const now = this.now();
    if (s.phase !== 'waiting_pullback' || s.markedVwap === null) return false;
    if (s.cooldownUntil !== null && s.cooldownUntil > now) return false;
    if (s.crossoverTime !== null && now - s.crossoverTime > PULLBACK_WINDOW_MS) return false;
    const { ltp, ema, vwap } = this.live[index][side];
    if (ltp === null || ema === null || vwap === null || !(ema > vwap)) return false;
    const top = s.markedVwap + getEntryTolerance(this.params(), index);
    return ltp >= s.markedVwap - PRICE_EPSILON && ltp <= top + PRICE_EPSILON;
  }

  // ---- 9. strike drift ------------------------------------------------------------------------

  _checkAtmShift(index: IndexName): void {
    const tag = this.tag(index);
    if (!tag.enabled || tag.monitoredCeStrike === null || tag.status === 'in_trade') return;
    const atm = this.atm(index);
    if (atm === null || atm === undefined) return;
    const step = STRIKE_STEP[index];
    const tolerance = getStrikeTolerance(this.params());
    // Runs on every call tick: the common case (nothing drifted) allocates nothing.
    const expectedCe = atm - 2 * step;
    const expectedPe = atm + 2 * step;
    const ceDrift = (tag.monitoredCeStrike - expectedCe) / step;
    const peDrift = tag.monitoredPeStrike === null ? null : (expectedPe - tag.monitoredPeStrike) / step;
    const ceNeeds = ceDrift > 0 || ceDrift < -tolerance;
    const peNeeds = peDrift !== null && (peDrift > 0 || peDrift < -tolerance);
    const ceBlocked = tag.sideState.CE.phase === 'waiting_pullback';
    const peBlocked = tag.sideState.PE.phase === 'waiting_pullback';
    if (!((ceNeeds && !ceBlocked) || (peNeeds && !peBlocked))) return;
    const rows = this.frontRows(index);
    if (rows.length === 0) return;
    const plan = [
      { side: 'CE' as const, needs: ceNeeds, blocked: ceBlocked, drift: ceDrift, expected: expectedCe, watched: tag.monitoredCeStrike },
      { side: 'PE' as const, needs: peNeeds, blocked: peBlocked, drift: peDrift ?? 0, expected: expectedPe, watched: tag.monitoredPeStrike },
    ];
    for (const { side, needs, blocked, drift, expected, watched } of plan) {
      if (!needs) continue;
      if (blocked) {
        this._log(`🚫 ${index} ${side}: Strike drift detected but blocked — side is waiting for pullback entry.`);
        continue;
      }
      this._log(
        `🔄 ${index} ${side}: Strike ${watched} drifted ${drift > 0 ? 'less ITM' : 'deeper ITM'} vs expected ${expected} (drift=${drift.toFixed(1)} steps, tol=${tolerance}). Re-resolving...`,
      );
      this._resolveSingleSide(index, side, expected, rows).catch((error: unknown) =>
        this._log(`❌ ${index} ${side} re-resolve failed: ${errorMessage(error)}`, 'error'),
      );
    }
  }

  async _resolveSingleSide(index: IndexName, side: Side, strike: number, rows: readonly ChainRow[]): Promise<void> {
    const id = rows.find((row) => row.strike === strike)?.[idField(side)];
    if (id === undefined || id === null) throw new Error(`${side} strike ${strike} not found in ${index} chain`);
    const tag = this.tag(index);
    const oldId = tag[instrumentField(side)];
    if (oldId !== null) this._monitoredInstruments.delete(oldId);
    this._monitoredInstruments.set(Number(id), { index, side });
    this._trackers[index][side].reset();
    const fields: Partial<TagState> = {
      [strikeField(side)]: strike,
      [instrumentField(side)]: Number(id),
      sideState: { ...tag.sideState, [side]: freshSideState() },
    };
    if (tag.activeSide === side && tag.phase === 'scanning') Object.assign(fields, { activeSide: null, activeInstrumentId: null, activeStrike: null });
    this.updateTag(index, fields);
    await this._seedEma(index, side, Number(id));
    this.store.getState().updateSideState(index, side, this.classifySeeded(index, side, 'reresolve', strike, Number(id)));
  }
}
