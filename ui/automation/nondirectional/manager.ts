// The non-directional manager: strategies detected from the positions, hand and rule driven
// shifts, exits and hedges, rule evaluation on every price change, and its activity log.
// Clock, timers, prices, positions, chains, settings and both order paths are injected, so
// a test drives it with a fake clock and recorded prices; nothing here knows about React.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { readInteger, readIntegerOrNull } from '../../services/fieldReading';
import { buildSplitLegs, exchangeSegmentFor, getEffectiveLimit, splitQuantity, type OrderLeg, type RoutingSettings } from '../../services/orderRouting';
import { guardExit, isExitRefusal, type ExitGuard } from '../../state/exitGuard';
import type { ChainRow } from '../../state/optionChainStore';
import { createPriceGate } from '../../state/feedWatchdog';
import { createTriggerCounter } from '../../state/triggerCounter';
import { appendLogEntry, formatLogTime } from './activityLog';
import { detectStrategies } from './detection';
import { countRunningRules, DEFAULT_BUFFER_PERCENT, DEFAULT_DIFF_THRESHOLD, DEFAULT_LTP_THRESHOLD, DEFAULT_MAX_ADJUSTMENTS, getRuleInSlot, readSetting, saveRuleInList, type RuleSlot } from './rules';
import {
  createDebouncedWriter,
  loadManualStrategies,
  loadMoveHedges,
  loadRules,
  MANUAL_STRATEGIES_KEY,
  RULES_KEY,
  saveMoveHedges,
  type Timers,
} from './storage';
import { findChainRow, getLegInstrument, getNeighbourStrike, getStrikeStep } from './strikes';
import {
  moveHedgesKey,
  type LegType,
  type LogEntry,
  type LogType,
  type ManualStrategy,
  type MoveHedgesMap,
  type NdPosition,
  type Rule,
  type RuleCondition,
  type RuleDraft,
  type ShiftAction,
  type Strategy,
} from './types';

/** Gap between the buys and the sells of one sequence. */
export const SEQUENCE_GAP_MS = 200;
/** How long rules wait for a shifted position to show up before they count as orphaned. */
export const FOLLOW_TIMEOUT_MS = 30_000;

export type ManagerSettings = RoutingSettings & { triggerTicks?: unknown };

export interface OrderAnswer {
  success?: unknown;
  message?: unknown;
  total_orders?: unknown;
  successful_orders?: unknown;
  order_ids?: unknown;
  [field: string]: unknown;
}

export interface PlaceOrderRequest {
  quantityOverride: number;
  indexOverride: string;
  orderDefaults: { product_type: string; time_in_force: string };
}

export interface ManagerDeps {
  now(): number;
  timers: Timers;
  getPositions(): Iterable<NdPosition>;
  /** Last traded price; 0 when there is none. */
  priceOf(instrumentId: number | string): number;
  /** Rows of the selected expiry of an index. */
  getChainRows(underlying: string): readonly ChainRow[];
  getSettings(): ManagerSettings;
  /** The shell's place-order handler: refuses while orders are disabled, splits, toasts. */
  placeOrder(instrumentId: number, side: 'BUY' | 'SELL', optionType: LegType, strike: number, request: PlaceOrderRequest): Promise<OrderAnswer>;
  placeBatchOrders(legs: OrderLeg[]): Promise<OrderAnswer>;
  /**
   * The window's one "exit in progress" rule: closing an option the trader or another
   * monitor is already closing is refused instead of sent twice.
   */
  exitGuard: ExitGuard;
  playSound(sound: 'success' | 'error'): void;
  /** Off for tests that must not touch storage. */
  persist?: boolean;
  /** False while the feed is stale: rules hold rather than shift on old prices. */
  pricesLive?(): boolean;
}

/** Where a shifted strategy's rules and flags go once the positions show the new leg. */
interface Relocation {
  fromId: string;
  underlying: string;
  legType: LegType;
  instrumentId: number;
  ruleIds: number[];
}

export interface NdState {
  strategies: Strategy[];
  rules: Rule[];
  manualStrategies: ManualStrategy[];
  moveHedges: MoveHedgesMap;
  log: LogEntry[];
  /** Instruments of legs with a shift or exit under way; their controls wait for it. */
  busyInstruments: ReadonlySet<string>;
  /** Rules waiting for the strategy they follow after a shift to show up in the positions. */
  followingRuleIds: ReadonlySet<number>;
}

interface RuleTrigger {
  ruleId: number;
  condition?: RuleCondition;
  buffer?: number;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
const messageOf = (answer: OrderAnswer, fallback: string) =>
  typeof answer.message === 'string' && answer.message !== '' ? answer.message : answer.message != null && answer.message !== '' ? String(answer.message) : fallback;
const finite = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);

/**
 * A batch went through only when the service says so for every leg: a partly placed buy-back
 * leaves part of the old short open, and the sells must not add a new one on top of it.
 */
export function batchFullyPlaced(answer: OrderAnswer): boolean {
  if (answer.success !== true) return false;
  const total = finite(answer.total_orders);
  const placed = finite(answer.successful_orders);
  return total === null || placed === null || placed >= total;
}

export function getHedgeDefaults(strategy: Strategy): { type: LegType; strike: number; quantity: number } {
  const strike = (strategy.ce ? strategy.ce.strike : strategy.strike) + 200;
  const quantity = strategy.ce ? Math.abs(strategy.ce.netQty) : strategy.pe ? Math.abs(strategy.pe.netQty) : 50;
  return { type: 'CE', strike, quantity };
}

export function createNonDirectionalManager(deps: ManagerDeps) {
  const persist = deps.persist !== false;
  const counter = createTriggerCounter();
  const rulesWriter = createDebouncedWriter(RULES_KEY, deps.timers);
  const manualWriter = createDebouncedWriter(MANUAL_STRATEGIES_KEY, deps.timers);
  let logCounter = 0;
  let lastIssuedId = 0;
  let strategiesById = new Map<string, Strategy>();
  let relocations: Relocation[] = [];

  const initialLog: LogEntry[] = [];
  const loadedRules = persist ? loadRules() : [];
  // A sequence does not survive the window: a rule caught mid-shift must be looked at by hand.
  const interrupted = loadedRules.filter((rule) => rule.status === 'pending');
  const rules = loadedRules.map((rule) => (rule.status === 'pending' ? { ...rule, status: 'stopped' as const } : rule));

  const store: StoreApi<NdState> = createStore<NdState>()(() => ({
    strategies: [],
    rules,
    manualStrategies: persist ? loadManualStrategies() : [],
    moveHedges: persist ? loadMoveHedges() : {},
    log: initialLog,
    busyInstruments: new Set(),
    followingRuleIds: new Set(),
  }));
  const state = () => store.getState();

  function log(message: string, type: LogType = 'info'): void {
    logCounter += 1;
    store.setState({ log: appendLogEntry(state().log, { id: logCounter, time: formatLogTime(new Date(deps.now())), message, type }) });
  }
  const priceGate = createPriceGate(deps.pricesLive ?? (() => true), () => log('⏸ Rules held: market data is stale; waiting for live prices', 'warning'));
  if (interrupted.length > 0) log(`⚠️ ${interrupted.length} rule(s) were mid-shift when the terminal closed: STOPPED - check the positions and restart manually`, 'warning');

  /** Millisecond ids that stay unique when two are made within the same millisecond. */
  function newId(): number {
    lastIssuedId = Math.max(deps.now(), lastIssuedId + 1);
    return lastIssuedId;
  }

  const delay = (ms: number) => new Promise<void>((resolve) => deps.timers.setTimeout(resolve, ms));

  // --- stored lists --------------------------------------------------------------------

  function setRules(next: Rule[]): void {
    store.setState({ rules: next });
    if (persist) rulesWriter.schedule(next);
  }

  function updateRule(id: number, patch: Partial<Rule>): void {
    const current = state().rules;
    const at = current.findIndex((rule) => rule.id === id);
    if (at < 0) return;
    const next = current.slice();
    next[at] = { ...current[at]!, ...patch };
    setRules(next);
  }

  const getRule = (id: number) => state().rules.find((rule) => rule.id === id);

  function setManualStrategies(next: ManualStrategy[]): void {
    store.setState({ manualStrategies: next });
    if (persist) manualWriter.schedule(next);
    detect();
  }

  function setMoveHedges(next: MoveHedgesMap): void {
    store.setState({ moveHedges: next });
    if (persist) saveMoveHedges(next);
  }

  function setBusy(instrumentId: number | string, busy: boolean): void {
    const next = new Set(state().busyInstruments);
    if (busy) next.add(String(instrumentId));
    else next.delete(String(instrumentId));
    store.setState({ busyInstruments: next });
  }

  const isBusy = (position: NdPosition | null) => position !== null && state().busyInstruments.has(String(position.instrumentId));

  function stopRuleAfter(trigger: RuleTrigger | undefined, message: string, type: LogType = 'warning'): void {
    if (!trigger) return;
    updateRule(trigger.ruleId, { status: 'stopped' });
    counter.reset(`rule_${trigger.ruleId}`);
    log(message, type);
  }

  // --- detection -----------------------------------------------------------------------

  function publishFollowing(): void {
    store.setState({ followingRuleIds: new Set(relocations.flatMap((relocation) => relocation.ruleIds)) });
  }

  /** Moves rules and move-hedges flags to the strategy that now holds the shifted leg. */
  function resolveRelocations(strategies: readonly Strategy[]): void {
    if (relocations.length === 0) return;
    const remaining: Relocation[] = [];
    for (const relocation of relocations) {
      const home = strategies.find((strategy) => {
        const leg = relocation.legType === 'CE' ? strategy.ce : strategy.pe;
        return strategy.underlying === relocation.underlying && leg !== null && String(leg.instrumentId) === String(relocation.instrumentId);
      });
      if (!home) {
        remaining.push(relocation);
        continue;
      }
      if (home.id !== relocation.fromId) {
        const moving = new Set(relocation.ruleIds);
        setRules(state().rules.map((rule) => (moving.has(rule.id) ? { ...rule, strategyId: home.id } : rule)));
        const flags = { ...state().moveHedges };
        let changed = false;
        for (const legType of ['CE', 'PE'] as const) {
          const from = moveHedgesKey(relocation.fromId, legType);
          if (flags[from] !== undefined && flags[moveHedgesKey(home.id, legType)] === undefined) {
            flags[moveHedgesKey(home.id, legType)] = flags[from]!;
            changed = true;
          }
        }
        if (changed) setMoveHedges(flags);
      }
    }
    relocations = remaining;
    publishFollowing();
  }

  function detect(): void {
    try {
      const strategies = detectStrategies(deps.getPositions(), state().manualStrategies);
      strategiesById = new Map(strategies.map((strategy) => [strategy.id, strategy]));
      store.setState({ strategies });
      resolveRelocations(strategies);
    } catch (error) {
      console.error('Error detecting strategies:', error);
      log('❌ Error detecting strategies', 'error');
    }
  }

  const getStrategy = (id: string) => strategiesById.get(id);

  // --- orders --------------------------------------------------------------------------

  const settings = () => deps.getSettings();
  const timeInForce = () => settings().orderDefaults?.timeInForce || 'DAY';
  // The same leg size as every other order of the terminal (freeze limit and the trader's cap).
  const legLimit = (underlying: string) => getEffectiveLimit(underlying, settings());

  /**
   * Sends one order and resolves with whether it went through. Callers in a sequence decide
   * whether to wait for that; a plain click does not.
   */
  async function fireOrder(
    instrumentId: number | string,
    side: 'BUY' | 'SELL',
    type: LegType,
    strike: number,
    quantity: number,
    underlying = 'NIFTY',
    productType = 'NRML',
  ): Promise<boolean> {
    if (!productType) {
      log(`❌ Error: ProductType not found for ${type} ${strike}. Cannot place order.`, 'error');
      return false;
    }
    const tif = timeInForce();
    log(`⏳ Sending ${side} ${type} ${strike} (${quantity}) [${productType}/${tif}]...`);
    const limit = legLimit(underlying);
    const started = deps.now();
    const ms = () => Math.round(deps.now() - started);
    if (quantity <= limit) {
      log('⚡ Firing single order...');
      try {
        const answer = await deps.placeOrder(readInteger(instrumentId), side, type, strike, {
          quantityOverride: quantity,
          indexOverride: underlying,
          orderDefaults: { product_type: productType, time_in_force: tif },
        });
        if (answer.success === true) {
          log(`✅ Order sent: ${side} ${type} ${strike} [${ms()}ms]`);
          return true;
        }
        log(`❌ Order rejected: ${side} ${type} ${strike} (${messageOf(answer, 'Unknown')}) [${ms()}ms]`, 'error');
      } catch (error) {
        log(`❌ Order error: ${side} ${type} ${strike} (${errorText(error)})`, 'error');
      }
      return false;
    }
    log(`📦 Splitting order: ${quantity} qty > freeze limit ${limit}`);
    const legs = buildSplitLegs({
      instrumentId: readInteger(instrumentId),
      side,
      total: quantity,
      index: underlying,
      limit,
      defaults: { productType, timeInForce: tif },
    });
    log(`⚡ Firing ${legs.length} batch orders...`);
    try {
      const answer = await deps.placeBatchOrders(legs);
      if (answer.success === true) {
        const ids = Array.isArray(answer.order_ids) ? answer.order_ids.length : 0;
        log(`✅ ${ids || 1} orders sent: ${side} ${type} ${strike} [${ms()}ms]`);
        return batchFullyPlaced(answer);
      }
      log(`❌ Batch rejected: ${side} ${type} ${strike} (${messageOf(answer, 'Unknown')}) [${ms()}ms]`, 'error');
    } catch (error) {
      log(`❌ Batch error: ${side} ${type} ${strike} (${errorText(error)})`, 'error');
    }
    return false;
  }

  /**
   * Sends an order that closes `instrumentId` under the window's exit rule. A refusal sends
   * nothing, says so and counts as a failed order; nothing sends it again by itself.
   */
  async function closing(instrumentId: number | string, what: string, send: () => Promise<boolean>): Promise<boolean> {
    const answer = await guardExit(deps.exitGuard, instrumentId, async () => ({ success: await send() }), {
      schedule: (run, ms) => deps.timers.setTimeout(run, ms),
    });
    if (!isExitRefusal(answer)) return answer.success;
    log(`⛔ ${what} not sent: ${answer.message} for this option (another exit of it is under way)`, 'error');
    deps.playSound('error');
    return false;
  }

  interface SequenceLeg {
    instrumentId: number | string;
    quantity: number;
    productType: string;
    splitNote: string;
  }

  function buildStepLegs(side: 'BUY' | 'SELL', underlying: string, entries: SequenceLeg[]): OrderLeg[] {
    const limit = legLimit(underlying);
    const segment = exchangeSegmentFor(underlying);
    const tif = timeInForce();
    const legs: OrderLeg[] = [];
    for (const entry of entries) {
      if (entry.quantity > limit) log(`📦 Splitting ${entry.splitNote}: ${entry.quantity} qty > freeze limit ${limit}`);
      for (const quantity of splitQuantity(entry.quantity, limit)) {
        legs.push({
          instrument_id: readInteger(entry.instrumentId),
          order_side: side,
          quantity,
          exchange_segment: segment,
          product_type: entry.productType,
          time_in_force: tif,
        });
      }
    }
    return legs;
  }

  /** Sends one step's batch and logs its answer when it arrives; resolves with whether all of it went through. */
  async function sendStep(step: 1 | 2, side: 'BUY' | 'SELL', legs: OrderLeg[]): Promise<boolean> {
    const started = deps.now();
    const ms = () => Math.round(deps.now() - started);
    try {
      const answer = await deps.placeBatchOrders(legs);
      if (batchFullyPlaced(answer)) {
        log(`✅ Step ${step}: ${finite(answer.successful_orders) ?? legs.length}/${finite(answer.total_orders) ?? legs.length} ${side} orders sent [${ms()}ms]`);
        return true;
      }
      log(`❌ Step ${step} failed: ${messageOf(answer, 'Unknown error')} [${ms()}ms]`, 'error');
    } catch (error) {
      log(`❌ Step ${step} error: ${errorText(error)} [${ms()}ms]`, 'error');
    }
    return false;
  }

  function addToManualStrategy(strategyId: string, instrumentIds: Array<number | string>): void {
    const manual = state().manualStrategies;
    const at = manual.findIndex((strategy) => strategy.id === strategyId);
    if (at < 0) return;
    const held = new Set(manual[at]!.legIds.map(String));
    const added = instrumentIds.filter((id) => !held.has(String(id)));
    if (added.length === 0) return;
    const next = manual.slice();
    next[at] = { ...manual[at]!, legIds: [...manual[at]!.legIds, ...added] };
    setManualStrategies(next);
  }

  function finishRule(trigger: RuleTrigger, newInstrumentId: number): void {
    const rule = getRule(trigger.ruleId);
    // Stopped by hand while the orders were out: the trader's word stands.
    if (!rule || rule.status !== 'pending') return;
    const price = deps.priceOf(newInstrumentId);
    let threshold: number | undefined;
    if (trigger.buffer !== undefined && price > 0) {
      const factor = trigger.condition === '<' ? 1 - trigger.buffer / 100 : 1 + trigger.buffer / 100;
      threshold = Math.round(price * factor * 10) / 10;
      if (trigger.condition !== '<') log(`📊 New threshold: Entry ${price.toFixed(1)} + ${trigger.buffer}% = ${threshold}`);
    }
    const rearm = threshold !== undefined && rule.autoRearm === true;
    updateRule(rule.id, { status: rearm ? 'active' : 'stopped', ...(threshold !== undefined ? { ltpThreshold: threshold } : {}) });
    counter.reset(`rule_${rule.id}`);
    deps.playSound('success');
    log(
      rearm ? `🔄 Shift done. Rule RE-ARMED: LTP ${trigger.condition ?? '>'} ${threshold} (buffer ${trigger.buffer}%)` : '✅ Shift done. Rule STOPPED - restart manually',
      'success',
    );
  }

  /**
   * Moves a short leg `steps` strikes closer or away: the buy-back and the new hedges first,
   * then, once they have gone through and no earlier than 200 ms later, the old hedges and
   * the new short. Resolves when the sequence is over.
   */
  async function shiftLeg(strategyId: string, legType: LegType, action: ShiftAction, steps = 1, trigger?: RuleTrigger): Promise<void> {
    const strategy = getStrategy(strategyId);
    const leg = strategy ? (legType === 'CE' ? strategy.ce : strategy.pe) : null;
    if (!strategy || !leg) {
      stopRuleAfter(trigger, '⚠️ Rule STOPPED - leg not found');
      return;
    }
    if (isBusy(leg)) {
      log(`⏳ ${strategy.underlying} ${legType} ${leg.strike} has a shift or exit under way; wait for it to finish`, 'warning');
      stopRuleAfter(trigger, '⚠️ Rule STOPPED after failure - restart manually');
      return;
    }
    let newInstrumentId: number;
    let newHedgeIds: number[];
    let sells: OrderLeg[];
    let step1: Promise<boolean>;
    let relocation: Relocation;
    try {
      const { underlying } = strategy;
      if (!leg.ProductType) {
        log(`❌ Error: ProductType not found for ${legType} leg ${underlying} ${leg.strike}`, 'error');
        stopRuleAfter(trigger, '⚠️ Rule STOPPED - ProductType not found');
        return;
      }
      const hedges = state().moveHedges[moveHedgesKey(strategy.id, legType)] ? (legType === 'CE' ? strategy.ceHedges : strategy.peHedges) : [];
      const noProduct = hedges.find((hedge) => !hedge.ProductType);
      if (noProduct) {
        log(`❌ Error: ProductType not found for hedge ${underlying} ${noProduct.strike} ${legType}`, 'error');
        stopRuleAfter(trigger, '⚠️ Rule STOPPED - hedge ProductType not found');
        return;
      }
      const rows = deps.getChainRows(underlying);
      const step = getStrikeStep(underlying);
      const newStrike = getNeighbourStrike(leg.strike, legType, action, steps * step);
      const newId = getLegInstrument(findChainRow(rows, newStrike), legType);
      if (newId === null) {
        log(`❌ Strike ${newStrike} not found in chain`);
        stopRuleAfter(trigger, '⚠️ Rule STOPPED after failure - restart manually');
        return;
      }
      newInstrumentId = newId;
      const moves = hedges.map((hedge) => {
        const strike = getNeighbourStrike(hedge.strike, legType, action, step);
        const row = findChainRow(rows, strike);
        return { hedge, strike, row, newId: getLegInstrument(row, legType) };
      });
      const moving = moves.filter((move) => move.row !== undefined);
      const skipped = moves.filter((move) => move.row === undefined);
      newHedgeIds = moving.flatMap((move) => (move.newId === null ? [] : [move.newId]));

      log(`🔄 Shifting ${underlying} ${legType} (${action}): ${leg.strike} → ${newStrike} ${moving.length > 0 ? `with ${moving.length} hedges` : ''}`, 'success');
      const quantity = Math.abs(leg.netQty);
      const buys = buildStepLegs('BUY', underlying, [
        { instrumentId: leg.instrumentId, quantity, productType: leg.ProductType, splitNote: 'main leg exit' },
        ...moving
          .filter((move) => move.newId !== null)
          .map((move) => ({ instrumentId: move.newId!, quantity: Math.abs(move.hedge.netQty), productType: move.hedge.ProductType, splitNote: 'hedge entry' })),
      ]);
      log(`⚡ Firing ${buys.length} BUY orders...`);
      sells = buildStepLegs('SELL', underlying, [
        ...moving.map((move) => ({ instrumentId: move.hedge.instrumentId, quantity: Math.abs(move.hedge.netQty), productType: move.hedge.ProductType, splitNote: 'hedge exit' })),
        { instrumentId: newId, quantity, productType: leg.ProductType, splitNote: 'main leg entry' },
      ]);
      // Every rule of the strategy follows it: its id changes with the strikes.
      relocation = {
        fromId: strategy.id,
        underlying,
        legType,
        instrumentId: newId,
        ruleIds: state().rules.filter((rule) => rule.strategyId === strategy.id).map((rule) => rule.id),
      };
      setBusy(leg.instrumentId, true);
      step1 = closing(leg.instrumentId, `Buy-back of ${underlying} ${legType} ${leg.strike}`, () => sendStep(1, 'BUY', buys));
      log(`⏱️ Scheduling Step 2 in ${SEQUENCE_GAP_MS}ms...`);
      log('⏱️ Shift sequence fired', 'success');
      for (const move of skipped) log(`⚠️ Hedge strike ${move.strike} not found. Skipping hedge shift.`, 'warning');
    } catch (error) {
      log(`❌ Shift failed with error: ${errorText(error)}`, 'error');
      deps.playSound('error');
      stopRuleAfter(trigger, '⚠️ Rule STOPPED due to error - please restart manually', 'error');
      return;
    }

    const releaseLeg = () => setBusy(leg.instrumentId, false);
    relocations = [...relocations, relocation];
    publishFollowing();
    const [bought] = await Promise.all([step1, delay(SEQUENCE_GAP_MS)]);
    if (!bought) {
      // Selling the new short after a failed buy-back would double the short exposure.
      log('⛔ Step 2 not sent: the buys did not all go through, so nothing was sold', 'error');
      relocations = relocations.filter((entry) => entry !== relocation);
      publishFollowing();
      releaseLeg();
      deps.playSound('error');
      stopRuleAfter(trigger, '⚠️ Rule STOPPED after failure - restart manually');
      return;
    }
    addToManualStrategy(strategy.id, [newInstrumentId, ...newHedgeIds]);
    deps.timers.setTimeout(() => {
      if (!relocations.includes(relocation)) return;
      relocations = relocations.filter((entry) => entry !== relocation);
      publishFollowing();
      if (relocation.ruleIds.length > 0) log(`⚠️ Shifted ${relocation.legType} position not seen in the positions: its rules no longer follow the strategy`, 'warning');
    }, FOLLOW_TIMEOUT_MS);
    log(`⚡ Firing ${sells.length} SELL orders...`);
    const sold = await sendStep(2, 'SELL', sells);
    releaseLeg();
    if (!sold) {
      // The old short is closed but no new one was sold: nothing for the rules to follow.
      relocations = relocations.filter((entry) => entry !== relocation);
      publishFollowing();
      deps.playSound('error');
      stopRuleAfter(trigger, '⚠️ Rule STOPPED after failure - restart manually');
      return;
    }
    detect();
    if (trigger) finishRule(trigger, newInstrumentId);
  }

  /** Buys back a short leg; with the move-hedges flag on, sells its hedges once the buy-back went through. */
  async function exitLeg(strategyId: string, legType: LegType): Promise<void> {
    const strategy = getStrategy(strategyId);
    const leg = strategy ? (legType === 'CE' ? strategy.ce : strategy.pe) : null;
    if (!strategy || !leg) return;
    const { underlying } = strategy;
    if (!leg.ProductType) {
      log(`❌ Error: ProductType not found for ${legType} leg ${underlying} ${leg.strike}`, 'error');
      return;
    }
    if (isBusy(leg)) {
      log(`⏳ ${underlying} ${legType} ${leg.strike} has a shift or exit under way; wait for it to finish`, 'warning');
      return;
    }
    const hedges = state().moveHedges[moveHedgesKey(strategy.id, legType)] ? (legType === 'CE' ? strategy.ceHedges : strategy.peHedges) : [];
    const quantity = Math.abs(leg.netQty);
    log(`🚫 Exiting ${underlying} ${leg.strike} ${legType} (${quantity} Qty) ${hedges.length > 0 ? `with ${hedges.length} hedges` : ''}`, 'warning');
    setBusy(leg.instrumentId, true);
    const bought = closing(leg.instrumentId, `Buy-back of ${underlying} ${legType} ${leg.strike}`, () =>
      fireOrder(leg.instrumentId, 'BUY', legType, leg.strike, quantity, underlying, leg.ProductType),
    );
    if (hedges.length === 0) {
      await bought;
      setBusy(leg.instrumentId, false);
      return;
    }
    log(`⏱️ Scheduling ${hedges.length} hedge exit(s) in ${SEQUENCE_GAP_MS}ms...`);
    const [ok] = await Promise.all([bought, delay(SEQUENCE_GAP_MS)]);
    setBusy(leg.instrumentId, false);
    if (!ok) {
      // The hedges are what limits the short's loss; they stay while the short is open.
      log('⛔ Hedge exits not sent: the buy-back did not go through, so the hedges stay', 'error');
      deps.playSound('error');
      return;
    }
    log(`⏳ Exiting ${hedges.length} hedge(s)...`);
    for (const hedge of hedges) {
      if (!hedge.ProductType) {
        log(`❌ Error: ProductType not found for hedge ${underlying} ${hedge.strike} ${hedge.optionType}`, 'error');
        continue;
      }
      void closing(hedge.instrumentId, `Hedge exit of ${underlying} ${hedge.strike} ${legType}`, () =>
        fireOrder(hedge.instrumentId, 'SELL', legType, hedge.strike, Math.abs(hedge.netQty), underlying, hedge.ProductType),
      );
    }
  }

  function findHedge(instrumentId: number | string): { strategy: Strategy; hedge: NdPosition } | null {
    for (const strategy of state().strategies) {
      const hedge = [...strategy.ceHedges, ...strategy.peHedges].find((position) => String(position.instrumentId) === String(instrumentId));
      if (hedge) return { strategy, hedge };
    }
    return null;
  }

  async function shiftHedge(instrumentId: number | string, action: ShiftAction): Promise<void> {
    const found = findHedge(instrumentId);
    if (!found) return;
    const { strategy, hedge } = found;
    const type = hedge.optionType as LegType;
    const { underlying } = strategy;
    if (!hedge.ProductType) {
      log(`❌ Error: ProductType not found for hedge ${underlying} ${hedge.strike} ${type}`, 'error');
      return;
    }
    const newStrike = getNeighbourStrike(hedge.strike, type, action, getStrikeStep(underlying));
    const newId = getLegInstrument(findChainRow(deps.getChainRows(underlying), newStrike), type);
    if (newId === null) {
      log(`❌ Strike ${newStrike} not found in chain`);
      return;
    }
    log(`🔄 Shifting Hedge ${underlying} ${type} (${action}): ${hedge.strike} → ${newStrike}`);
    const quantity = Math.abs(hedge.netQty);
    addToManualStrategy(strategy.id, [newId]);
    void fireOrder(hedge.instrumentId, 'SELL', type, hedge.strike, quantity, underlying, hedge.ProductType);
    log(`⏱️ Scheduling hedge entry in ${SEQUENCE_GAP_MS}ms...`);
    await delay(SEQUENCE_GAP_MS);
    void fireOrder(newId, 'BUY', type, newStrike, quantity, underlying, hedge.ProductType);
    log('✅ Hedge entry fired');
  }

  function exitHedge(instrumentId: number | string): void {
    const found = findHedge(instrumentId);
    if (!found) return;
    const { strategy, hedge } = found;
    if (!hedge.ProductType) {
      log(`❌ Error: ProductType not found for hedge ${strategy.underlying} ${hedge.strike} ${hedge.optionType}`, 'error');
      return;
    }
    const quantity = Math.abs(hedge.netQty);
    log(`🛡️ Exiting Hedge: ${strategy.underlying} ${hedge.strike} ${hedge.optionType} (${quantity})`, 'warning');
    void closing(hedge.instrumentId, `Hedge exit of ${strategy.underlying} ${hedge.strike} ${hedge.optionType}`, () =>
      fireOrder(hedge.instrumentId, 'SELL', hedge.optionType as LegType, hedge.strike, quantity, strategy.underlying, hedge.ProductType),
    );
  }

  /** Buys a hedge; false when the strike or its leg is missing (the dialog then stays open). */
  function addHedge(underlying: string, type: LegType, strike: number | string | null | undefined, quantity: number | string | null | undefined, strategyId?: string): boolean {
    if (strike === undefined || strike === null || strike === '') return false;
    log(`🛡️ Adding Hedge: ${underlying} ${strike} ${type} (BUY)`, 'success');
    const strikeValue = readInteger(strike);
    const row = findChainRow(deps.getChainRows(underlying), strikeValue);
    if (!row) {
      log('❌ Invalid Strike selected', 'error');
      return false;
    }
    const id = getLegInstrument(row, type);
    if (id === null) {
      log('❌ Instrument ID not found for strike', 'error');
      return false;
    }
    const units = readInteger(quantity) || 50;
    // A hedge bought for a manual strategy belongs to it, or it would drop out of the group.
    if (strategyId) addToManualStrategy(strategyId, [id]);
    void fireOrder(id, 'BUY', type, strikeValue, units, underlying, settings().orderDefaults?.productType || 'NRML');
    return true;
  }

  // --- manual strategies ----------------------------------------------------------------

  function createManualStrategy(name: string, instrumentIds: Array<number | string>): void {
    if (instrumentIds.length === 0) {
      log('❌ Please select at least one leg', 'error');
      return;
    }
    const strategy: ManualStrategy = { id: `manual_${newId()}`, name: name.trim() || 'Custom Strategy', legIds: [...instrumentIds], isManual: true };
    setManualStrategies([...state().manualStrategies, strategy]);
    log(`📌 Created manual strategy: ${strategy.name}`, 'success');
  }

  function deleteManualStrategy(id: string): void {
    setManualStrategies(state().manualStrategies.filter((strategy) => strategy.id !== id));
    log('🗑️ Deleted manual strategy', 'warning');
  }

  // --- rules -----------------------------------------------------------------------------

  function saveRule(strategyId: string, draft: RuleDraft): Rule {
    const { rules: next, rule } = saveRuleInList(state().rules, strategyId, draft, newId());
    setRules(next);
    return rule;
  }

  // Start and stop read the rule as stored at the moment of the click, so a status the
  // manager changed since the panel last drew (a trigger, a stop) is never overwritten.
  function startRule(strategyId: string, slot: RuleSlot): void {
    const rule = getRuleInSlot(state().rules, strategyId, slot);
    const key = { type: rule.type, legType: rule.legType };
    if (rule.type === 'ltp_diff') {
      if (rule.id) counter.reset(`rule_${rule.id}`);
      saveRule(strategyId, { ...key, status: 'active' });
      return;
    }
    const threshold = Number.parseFloat(String(rule.ltpThreshold));
    if (!(threshold > 0)) {
      log('⚠️ Cannot start rule: Please set a valid LTP threshold', 'error');
      return;
    }
    const buffer = readSetting(rule.bufferPercent, DEFAULT_BUFFER_PERCENT);
    if (rule.id) counter.reset(`rule_${rule.id}`);
    saveRule(strategyId, { ...key, status: 'active', bufferPercent: buffer });
    log(`▶️ Started ${rule.legType} LTP Check rule (LTP ${rule.condition ?? '>'} ${rule.ltpThreshold}, Buffer: ${buffer}%)`, 'success');
  }

  function stopRule(strategyId: string, slot: RuleSlot): void {
    const rule = getRuleInSlot(state().rules, strategyId, slot);
    if (rule.id) counter.reset(`rule_${rule.id}`);
    saveRule(strategyId, { type: rule.type, legType: rule.legType, status: 'stopped' });
    log(rule.type === 'ltp_check' ? `⏹️ Stopped ${rule.legType} rule` : '⏹️ Stopped Price Diff rule', 'warning');
  }

  function stopAllRules(): void {
    counter.clear();
    setRules(state().rules.map((rule) => (rule.status === 'active' || rule.status === 'pending' ? { ...rule, status: 'stopped' } : rule)));
    log('⏹️ Stopped all active rules', 'warning');
  }

  function toggleMoveHedges(strategyId: string, legType: LegType, flag: boolean): void {
    setMoveHedges({ ...state().moveHedges, [moveHedgesKey(strategyId, legType)]: flag });
  }

  // --- evaluation ------------------------------------------------------------------------

  function fire(rule: Rule, strategy: Strategy, legType: LegType, action: ShiftAction, trigger: RuleTrigger): void {
    updateRule(rule.id, { status: 'pending', adjustmentCount: (rule.adjustmentCount ?? 0) + 1, lastTriggered: deps.now() });
    void shiftLeg(strategy.id, legType, action, rule.shiftBy ?? 1, trigger);
  }

  /** One pass over the rules; run on every change of the LTP map. */
  function evaluateRules(): void {
    if (state().strategies.length === 0) return;
    if (!priceGate.allow()) return;
    const required = Math.max(1, readIntegerOrNull(settings().triggerTicks) ?? 1);
    const following = state().followingRuleIds;
    for (const rule of state().rules) {
      const key = `rule_${rule.id}`;
      const strategy = getStrategy(rule.strategyId);
      const limitReached = rule.limitEnabled === true && (rule.adjustmentCount ?? 0) >= (rule.maxAdjustments ?? DEFAULT_MAX_ADJUSTMENTS);
      // A strategy with orders under way is left alone until they are answered.
      if (rule.status !== 'active' || limitReached || !strategy || following.has(rule.id) || isBusy(strategy.ce) || isBusy(strategy.pe)) {
        counter.reset(key);
        continue;
      }
      if (rule.type === 'ltp_diff') {
        const ceLtp = strategy.ce ? deps.priceOf(strategy.ce.instrumentId) : 0;
        const peLtp = strategy.pe ? deps.priceOf(strategy.pe.instrumentId) : 0;
        if (!(ceLtp > 0) || !(peLtp > 0)) {
          counter.reset(key);
          continue;
        }
        const difference = Math.abs(ceLtp - peLtp);
        const threshold = readSetting(rule.threshold, DEFAULT_DIFF_THRESHOLD);
        if (counter.evaluate(key, difference >= threshold, required, difference)) {
          const legType: LegType = ceLtp < peLtp ? 'CE' : 'PE';
          const action = rule.action ?? 'closer';
          log(`⚡ LTP Diff ${difference.toFixed(1)} > ${threshold}. Shifting ${legType} ${action}`, 'warning');
          fire(rule, strategy, legType, action, { ruleId: rule.id });
        }
      } else if (rule.type === 'ltp_check') {
        const legType = rule.legType === 'PE' ? 'PE' : 'CE';
        const leg = legType === 'CE' ? strategy.ce : strategy.pe;
        const ltp = leg ? deps.priceOf(leg.instrumentId) : 0;
        if (!leg || !(ltp > 0)) {
          counter.reset(key);
          continue;
        }
        const threshold = readSetting(rule.ltpThreshold, DEFAULT_LTP_THRESHOLD);
        const condition: RuleCondition = rule.condition ?? '>';
        const buffer = readSetting(rule.bufferPercent, DEFAULT_BUFFER_PERCENT);
        const holds = condition === '>' ? ltp > threshold : ltp < threshold;
        if (counter.evaluate(key, holds, required, ltp)) {
          const action = rule.action ?? 'away';
          log(`⚡ LTP Check: ${legType} LTP ${ltp.toFixed(1)} ${condition} ${threshold}. Shifting ${action}`, 'warning');
          fire(rule, strategy, legType, action, { ruleId: rule.id, condition, buffer });
        }
      } else {
        counter.reset(key);
      }
    }
  }

  return {
    store,
    detect,
    evaluateRules,
    fireOrder,
    shiftLeg,
    exitLeg,
    shiftHedge,
    exitHedge,
    addHedge,
    createManualStrategy,
    deleteManualStrategy,
    saveRule,
    startRule,
    stopRule,
    stopAllRules,
    toggleMoveHedges,
    getStrategy,
    getRunningRuleCount: () => countRunningRules(state().rules),
    /** Writes pending saves at once; for the window closing. */
    flush(): void {
      rulesWriter.flush();
      manualWriter.flush();
    },
  };
}

export type NonDirectionalManager = ReturnType<typeof createNonDirectionalManager>;
