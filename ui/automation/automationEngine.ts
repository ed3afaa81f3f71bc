// The price-trigger automations: arm a row, fire its entry once the watched leg's price
// confirms the trigger, follow the entry into the order book within fixed deadlines, then
// watch the stop-loss and target and follow the exit to its fill. Clock, timers, the order
// handler, the market, the order list and storage are all given, so every rule runs the
// same in a test, a bench and the terminal.
//
// The engine is the only writer of its store; the panel and the top bar read from it.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { isRecord, readDecimal } from '../services/fieldReading';
import { guardExit, isExitRefusal, type ExitGuard } from '../state/exitGuard';
import type { ChainRow } from '../state/optionChainStore';
import type { IndexName } from '../state/tradingSettings';
import { createPriceGate } from '../state/feedWatchdog';
import { createTriggerCounter } from '../state/triggerCounter';
import {
  countActive,
  createDraft,
  DRAFT_FIELDS,
  formatClock,
  getExitLevels,
  getTriggerTime,
  isConditionMet,
  isExitHit,
  parseStoredAutomations,
  readOrderQuantity,
  readStrike,
  readTriggerPrice,
  type Automation,
  type DraftPatch,
  type ExitReason,
  type OrderSide,
} from './automationRecord';

export const LOG_LIMIT = 50;
export const NO_ORDER_ID_TIMEOUT_MS = 10_000;
export const NOT_IN_BOOK_TIMEOUT_MS = 20_000;
export const CONFIRMATION_TIMEOUT_MS = 60_000;
// Price-only changes come with every tick; the list is written at most this often for them.
// Any change of state is written at once.
export const PRICE_SAVE_DELAY_MS = 1000;

export interface AutomationState {
  automations: readonly Automation[];
  logs: readonly string[];
}

export type AutomationStore = StoreApi<AutomationState>;

export interface OrderRequest {
  instrumentId: number;
  side: OrderSide;
  optionType: string;
  strike: number;
  quantity: number;
  index: IndexName;
}

/** What the shell's place-order handler answers; only these fields are relied on. */
export interface PlacementResult {
  success?: unknown;
  order_ids?: unknown;
  order_id?: unknown;
  total_orders?: unknown;
  successful_orders?: unknown;
  message?: unknown;
  response?: unknown;
}

/** The order book fields the watch reads. */
export interface WatchedOrder {
  orderId: string | number;
  status: string;
  quantity: number;
  fillPrice: number;
}

export interface TimerApi {
  set(callback: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export interface AutomationMarket {
  /** Chain rows of the index's selected expiry; rows follow the expiry the trader picks. */
  getChainRows(index: IndexName): readonly ChainRow[];
  /** Last traded price; 0 when there is none. */
  getLtp(instrumentId: number): number;
}

export interface AutomationEngineDeps {
  now(): number;
  timers: TimerApi;
  placeOrder(request: OrderRequest): Promise<PlacementResult>;
  /**
   * The window's one "exit in progress" rule: an exit of an instrument that the trader or
   * another monitor is already closing is refused instead of selling the position twice.
   */
  exitGuard: ExitGuard;
  storage: { read(): string | null; write(list: readonly Automation[]): void };
  market: AutomationMarket;
  getTriggerTicks(): number;
  getOrders(): readonly WatchedOrder[];
  /** Index and quantity for a new row: the terminal's current choice. */
  getNewRowDefaults(): { index: IndexName; quantity: string | number };
  alert(message: string): void;
  showToast(message: string, kind: 'error'): void;
  logError(...parts: unknown[]): void;
  /** False while the feed is stale: armed rows hold rather than trigger on old prices. */
  pricesLive?(): boolean;
}

type Placement = { ok: true; ids: string[]; total: number; successful: number } | { ok: false; reason: string };

const text = (value: unknown): string => (typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value));
const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** The handler's answer read as placed ids and counts, or the reason it did not place them all. */
export function readPlacement(result: PlacementResult): Placement {
  const listed = Array.isArray(result.order_ids) ? result.order_ids.map(text).filter((id) => id !== '') : [];
  const ids = listed.length > 0 ? listed : text(result.order_id) !== '' ? [text(result.order_id)] : [];
  const total = isNumber(result.total_orders) ? result.total_orders : ids.length > 0 ? ids.length : 1;
  const successful = isNumber(result.successful_orders) ? result.successful_orders : result.success ? total : 0;
  if (result.success && successful === total && ids.length === total && ids.length >= 1) return { ok: true, ids, total, successful };
  let reason: string;
  if (successful > 0 && successful < total) reason = `${successful}/${total} orders placed (partial success)`;
  else if (result.success) reason = `Missing order IDs (${ids.length}/${total})`;
  else reason = text(result.message) || (isRecord(result.response) ? text(result.response.description) : '') || 'Unknown error';
  return { ok: false, reason };
}

const errorMessage = (error: unknown): string => (error instanceof Error ? error.message : text(error)) || 'Unknown error';

/** Average fill over the orders with a quantity and a price; else the first order's price. */
export function averageFill(orders: readonly WatchedOrder[], fallback: number): number {
  let units = 0;
  let value = 0;
  for (const order of orders) {
    const quantity = readDecimal(order.quantity);
    const price = readDecimal(order.fillPrice);
    if (quantity > 0 && price > 0) {
      units += quantity;
      value += quantity * price;
    }
  }
  if (units > 0) return value / units;
  const first = readDecimal(orders[0]?.fillPrice);
  return first || fallback || 0;
}

const FAILED_STATUSES = new Set(['REJECTED', 'CANCELLED', 'CANCELED']);

type WatchDecision = { wait: number } | { record: Automation };

export function createAutomationEngine(deps: AutomationEngineDeps) {
  const store: AutomationStore = createStore<AutomationState>()(() => ({ automations: [], logs: [] }));
  const entryCounter = createTriggerCounter();
  const exitCounter = createTriggerCounter();
  const sending = new Set<number>();
  const watchTimers = new Map<number, unknown>();
  const lastLogKeys = new Map<number, string>();
  // Strike lookups per chain list: a list is replaced whenever one of its rows changes,
  // so the index is rebuilt only for the lists that changed since the last pass.
  const strikeIndex = new WeakMap<readonly ChainRow[], Map<number, ChainRow>>();
  let priceSaveTimer: unknown = null;
  let lastId = 0;
  let watching = false;

  const clock = () => formatClock(deps.now());

  function log(message: string): void {
    const logs = [...store.getState().logs, `[${clock()}] ${message}`];
    store.setState({ logs: logs.length > LOG_LIMIT ? logs.slice(logs.length - LOG_LIMIT) : logs });
  }

  /** An event of a row is logged once, not again while it stays that row's latest event. */
  const priceGate = createPriceGate(deps.pricesLive ?? (() => true), () => log('⏸ Held: market data is stale; armed rows wait for live prices'));

  function logEvent(id: number, key: string, message: string): void {
    if (lastLogKeys.get(id) === key) return;
    lastLogKeys.set(id, key);
    log(message);
  }

  function forgetCounters(id: number): void {
    entryCounter.reset(`entry_${id}`);
    exitCounter.reset(`sl_${id}`);
    exitCounter.reset(`target_${id}`);
  }

  function clearWatchTimer(id: number): void {
    if (!watchTimers.has(id)) return;
    deps.timers.clear(watchTimers.get(id));
    watchTimers.delete(id);
  }

  function forgetRow(id: number): void {
    sending.delete(id);
    clearWatchTimer(id);
    lastLogKeys.delete(id);
    forgetCounters(id);
  }

  function save(list: readonly Automation[]): void {
    try {
      deps.storage.write(list);
    } catch (error) {
      deps.logError('Failed to save automations:', error);
    }
  }

  function cancelPriceSave(): void {
    if (priceSaveTimer === null) return;
    deps.timers.clear(priceSaveTimer);
    priceSaveTimer = null;
  }

  function commit(list: readonly Automation[], priceOnly = false): void {
    store.setState({ automations: list });
    if (priceOnly) {
      if (priceSaveTimer === null) {
        priceSaveTimer = deps.timers.set(() => {
          priceSaveTimer = null;
          save(store.getState().automations);
        }, PRICE_SAVE_DELAY_MS);
      }
      return;
    }
    cancelPriceSave();
    save(list);
    if (!watching) watchOrders();
  }

  const find = (id: number) => store.getState().automations.find((row) => row.id === id);

  function update(id: number, change: (row: Automation) => Automation): void {
    const list = store.getState().automations;
    const at = list.findIndex((row) => row.id === id);
    if (at === -1) return;
    const next = list.slice();
    next[at] = change(list[at]!);
    commit(next);
  }

  function chainRow(index: IndexName, strike: number): ChainRow | undefined {
    if (!strike) return undefined;
    const rows = deps.market.getChainRows(index);
    let byStrike = strikeIndex.get(rows);
    if (!byStrike) {
      byStrike = new Map();
      for (const row of rows) if (row) byStrike.set(Number(row.strike), row);
      strikeIndex.set(rows, byStrike);
    }
    return byStrike.get(strike);
  }

  const legOf = (row: ChainRow, optionType: string) => (optionType === 'PE' ? row.pe_id : row.ce_id);

  function strikeOfLeg(index: IndexName, instrumentId: number): number {
    for (const row of deps.market.getChainRows(index)) if (row && (row.ce_id === instrumentId || row.pe_id === instrumentId)) return Number(row.strike);
    return 0;
  }

  const describe = (row: Automation) => `${row.index} ${readStrike(row)} ${row.optionType}`;

  // ---- start, new rows, editing -------------------------------------------------------

  function nextId(): number {
    // Creation time names the row; two rows made in the same millisecond must still differ.
    lastId = Math.max(deps.now(), lastId + 1);
    return lastId;
  }

  function start(): void {
    const loaded = parseStoredAutomations(deps.storage.read());
    let list: Automation[];
    if (!loaded.ok) {
      deps.logError('Failed to load automations:', loaded.error);
      list = [];
    } else if (loaded.list === null) {
      const { index, quantity } = deps.getNewRowDefaults();
      list = [createDraft(nextId(), index, quantity)];
    } else {
      list = loaded.list;
    }
    for (const row of list) lastId = Math.max(lastId, row.id);
    commit(list);
  }

  function addAutomation(): void {
    const { index, quantity } = deps.getNewRowDefaults();
    commit([...store.getState().automations, createDraft(nextId(), index, quantity)]);
  }

  function editDraft(id: number, patch: DraftPatch): void {
    const row = find(id);
    if (!row || row.status !== 'draft') return;
    const allowed: DraftPatch = {};
    for (const field of DRAFT_FIELDS) if (field in patch) (allowed as Record<string, unknown>)[field] = patch[field];
    update(id, (current) => ({ ...current, ...allowed }));
  }

  /** Arms a draft row once it names a trigger price and a strike of its index's chain. */
  function arm(id: number): void {
    const row = find(id);
    if (!row || row.status !== 'draft') return;
    forgetRow(id);
    const trigger = readTriggerPrice(row);
    if (trigger === null) {
      deps.alert('Trigger price required');
      return;
    }
    const strike = readStrike(row);
    if (!strike) {
      log(`⚠️ Error: Please select a strike for ${row.index}`);
      return;
    }
    const chain = chainRow(row.index, strike);
    if (!chain) {
      log(`⚠️ Error: Strike ${strike} not found in ${row.index} option chain`);
      return;
    }
    const leg = legOf(chain, row.optionType) ?? null;
    const ltp = leg === null ? 0 : deps.market.getLtp(leg);
    if (ltp) log(`▶️ Activated: ${row.index} ${strike} ${row.optionType}. Current: ${ltp}, Trigger: ${trigger}`);
    else log(`⚠️ Warning: No LTP data for ${row.index} ${strike} ${row.optionType}. Waiting...`);
    update(id, (current) => ({
      ...current,
      status: 'active',
      createdAt: clock(),
      triggered: false,
      completed: false,
      orderFailed: false,
      failReason: '',
      orderId: null,
      orderIds: [],
      totalOrders: 0,
      successfulOrders: 0,
      fillPrice: 0,
      triggeredAtMs: null,
      triggeredAt: null,
      instrumentId: leg,
    }));
  }

  function togglePause(id: number): void {
    const row = find(id);
    if (!row || row.status === 'draft' || row.completed) return;
    // An exit on its way is decided by its order watch alone: resuming here would let the
    // stop-loss check send a second exit for the same position.
    if (row.exitPending) return;
    forgetRow(id);
    if (row.status === 'active') {
      log(`⏸️ Paused automation ${id}`);
      update(id, (current) => ({ ...current, status: 'paused' }));
    } else {
      log(`▶️ Resumed automation ${id}`);
      update(id, (current) => ({ ...current, status: 'active', orderFailed: false, failReason: '' }));
    }
  }

  function remove(id: number): void {
    forgetRow(id);
    commit(store.getState().automations.filter((row) => row.id !== id));
  }

  // ---- evaluation on every price change ------------------------------------------------

  /** One pass over the armed rows; all changes are applied together, then the orders go out. */
  function evaluate(): void {
    if (!priceGate.allow()) return;
    const list = store.getState().automations;
    const ticks = deps.getTriggerTicks();
    const now = deps.now();
    let next: Automation[] | null = null;
    let stateChanged = false;
    const entries: Automation[] = [];
    const exits: Automation[] = [];

    for (let at = 0; at < list.length; at += 1) {
      const row = list[at]!;
      if (row.status !== 'active') continue;
      let changed: Automation | null = null;

      if (!row.triggered) {
        if (sending.has(row.id)) continue;
        const chain = chainRow(row.index, readStrike(row));
        const leg = chain ? legOf(chain, row.optionType) : undefined;
        const ltp = leg === undefined ? 0 : deps.market.getLtp(leg);
        const trigger = readTriggerPrice(row);
        const met = ltp > 0 && trigger !== null && isConditionMet(row.condition, ltp, trigger);
        if (entryCounter.evaluate(`entry_${row.id}`, met, ticks, ltp)) {
          logEvent(row.id, 'triggered', `⚡ Triggered: ${describe(row)} @ ${ltp} (${row.condition} ${trigger})`);
          sending.add(row.id);
          changed = {
            ...row,
            status: 'pending_order',
            triggered: true,
            triggeredAtMs: now,
            triggeredAt: formatClock(now),
            fillPrice: ltp,
            currentPrice: ltp,
            instrumentId: leg,
          };
          entries.push(changed);
          stateChanged = true;
        } else if (leg !== undefined && ltp !== row.currentPrice) {
          changed = { ...row, currentPrice: ltp };
        }
      } else if (!row.completed) {
        const exit = checkExit(row, ticks, now);
        if (exit) {
          changed = exit;
          if (exit.exitPending) {
            exits.push(exit);
            stateChanged = true;
          }
        }
      }

      if (changed) {
        next ??= list.slice();
        next[at] = changed;
      }
    }

    if (next) commit(next, !stateChanged);
    for (const row of entries) void sendEntry(row);
    for (const row of exits) void sendExit(row);
  }

  /** The stop-loss and target check of a filled row: its exit, a new price, or nothing. */
  function checkExit(row: Automation, ticks: number, now: number): Automation | null {
    const fill = readDecimal(row.fillPrice);
    if (!isNumber(row.instrumentId) || !fill) return null;
    const ltp = deps.market.getLtp(row.instrumentId);
    if (!ltp) {
      exitCounter.reset(`sl_${row.id}`);
      exitCounter.reset(`target_${row.id}`);
      return null;
    }
    const hit = isExitHit(row.orderSide, ltp, getExitLevels(row, fill));
    const stopFired = exitCounter.evaluate(`sl_${row.id}`, hit.stop, ticks, ltp);
    const targetFired = exitCounter.evaluate(`target_${row.id}`, hit.target, ticks, ltp);
    if (!stopFired && !targetFired) return ltp !== row.currentPrice ? { ...row, currentPrice: ltp } : null;
    const reason: ExitReason = stopFired ? 'Stop Loss' : 'Target';
    forgetCounters(row.id);
    logEvent(row.id, `exit-${reason}`, `💥 ${reason} Hit: ${row.index} ${row.optionType} @ ${ltp}. Exiting...`);
    return {
      ...row,
      status: 'pending_order',
      exitPending: true,
      exitSentAtMs: now,
      exitOrderIds: [],
      exitReason: reason,
      exitPrice: ltp,
      currentPrice: ltp,
    };
  }

  // ---- orders ---------------------------------------------------------------------------

  async function place(request: OrderRequest): Promise<Placement & { thrown?: boolean }> {
    try {
      return readPlacement(await deps.placeOrder(request));
    } catch (error) {
      return { ok: false, reason: errorMessage(error), thrown: true };
    }
  }

  async function sendEntry(row: Automation): Promise<void> {
    const outcome = await place({
      instrumentId: row.instrumentId as number,
      side: row.orderSide,
      optionType: row.optionType,
      strike: readStrike(row),
      quantity: readOrderQuantity(row),
      index: row.index,
    });
    sending.delete(row.id);
    const current = find(row.id);
    if (!current) return;
    if (!outcome.ok) {
      forgetCounters(row.id);
      clearWatchTimer(row.id);
      log(outcome.thrown ? `❌ Exception placing order: ${outcome.reason}` : `❌ Order Rejected: ${outcome.reason}`);
      update(row.id, (latest) => ({
        ...latest,
        status: 'paused',
        triggered: false,
        orderFailed: true,
        failReason: outcome.reason,
        orderId: null,
        orderIds: [],
        totalOrders: 0,
        successfulOrders: 0,
      }));
      return;
    }
    const { ids, total, successful } = outcome;
    if (current.status !== 'pending_order' && current.orderFailed) {
      // The watch gave up on this entry before the answer came; the orders exist all the same.
      log(`⚠️ Late order confirmation for ${describe(current)}: ${ids.join(', ')} placed after the row failed. Check the order book.`);
      return;
    }
    log(total > 1 ? `📝 Orders Sent: ${total}/${total} (IDs: ${ids.join(', ')}). Waiting for fills...` : `📝 Order Sent: ${ids[0]}. Waiting for fill...`);
    update(row.id, (latest) => ({
      ...latest,
      orderId: ids[0],
      orderIds: ids,
      totalOrders: total,
      successfulOrders: successful,
      orderFailed: false,
      failReason: '',
    }));
  }

  /** The exit's order under the window's exit rule; a refusal reads as a failed placement. */
  async function placeExit(request: OrderRequest): Promise<Placement & { thrown?: boolean }> {
    try {
      const answer = await guardExit(deps.exitGuard, request.instrumentId, () => deps.placeOrder(request), {
        schedule: (run, ms) => deps.timers.set(run, ms),
      });
      if (isExitRefusal(answer)) return { ok: false, reason: `${answer.message} for this option (another exit of it is under way)` };
      return readPlacement(answer);
    } catch (error) {
      return { ok: false, reason: errorMessage(error), thrown: true };
    }
  }

  async function sendExit(row: Automation): Promise<void> {
    const instrumentId = row.instrumentId as number;
    const outcome = await placeExit({
      instrumentId,
      side: row.orderSide === 'SELL' ? 'BUY' : 'SELL',
      optionType: row.optionType,
      strike: strikeOfLeg(row.index, instrumentId),
      quantity: readOrderQuantity(row),
      index: row.index,
    });
    const current = find(row.id);
    if (!current) return;
    if (!current.exitPending) {
      if (outcome.ok) log(`⚠️ Late exit confirmation for ${describe(current)}: ${outcome.ids.join(', ')} placed after the row failed. Check the order book.`);
      return;
    }
    if (!outcome.ok) {
      clearWatchTimer(row.id);
      update(row.id, (latest) => failExit(latest, outcome.thrown ? `Exception: ${outcome.reason}` : outcome.reason));
      return;
    }
    log(`📝 Exit Sent: ${outcome.ids.join(', ')}. Waiting for fill...`);
    update(row.id, (latest) => ({ ...latest, exitOrderIds: outcome.ids }));
  }

  /**
   * An exit that did not fill leaves the position open: the row keeps its fill price, stops,
   * and says so loudly. Nothing is re-sent by itself; resuming the row watches the stop-loss
   * and target again.
   */
  function failExit(row: Automation, reason: string): Automation {
    forgetCounters(row.id);
    log(`❌ Exit failed: ${describe(row)}: ${reason}`);
    deps.showToast(`Automation exit failed: ${describe(row)}: ${reason}`, 'error');
    return { ...row, status: 'paused', orderFailed: true, failReason: `Exit failed: ${reason}`, exitPending: false };
  }

  function failEntry(row: Automation, reason: string): Automation {
    forgetCounters(row.id);
    return { ...row, status: 'paused', triggered: false, orderFailed: true, failReason: reason };
  }

  // ---- order watch ----------------------------------------------------------------------

  function decide(row: Automation, now: number, ordersById: () => Map<string, WatchedOrder>): WatchDecision {
    const exit = row.exitPending === true;
    const since = exit ? (isNumber(row.exitSentAtMs) ? row.exitSentAtMs : now) : getTriggerTime(row, now);
    const elapsed = now - since;
    const ids = exit
      ? (row.exitOrderIds ?? []).map(text)
      : Array.isArray(row.orderIds) && row.orderIds.length > 0
        ? row.orderIds.map(text)
        : text(row.orderId) !== ''
          ? [text(row.orderId)]
          : [];
    const key = (name: string) => (exit ? `exit-${name}` : name);
    const fail = (reason: string): WatchDecision => ({ record: exit ? failExit(row, reason) : failEntry(row, reason) });
    const waitUntil = (deadline: number): WatchDecision => ({ wait: Math.max(1, since + deadline - now) });

    if (ids.length === 0) {
      if (elapsed <= NO_ORDER_ID_TIMEOUT_MS) return waitUntil(NO_ORDER_ID_TIMEOUT_MS);
      logEvent(row.id, key('timeout-no-order-id'), '⏱️ Timeout: Order ID not received after 10s. Marking as failed.');
      return fail('Order placement timeout');
    }

    const book = ordersById();
    const orders: WatchedOrder[] = [];
    for (const id of ids) {
      const order = book.get(id);
      if (order) orders.push(order);
    }
    const missing = ids.length - orders.length;
    if (missing > 0) {
      if (elapsed <= NOT_IN_BOOK_TIMEOUT_MS) return waitUntil(NOT_IN_BOOK_TIMEOUT_MS);
      logEvent(row.id, key('timeout-orderbook-missing'), `⏱️ Timeout: ${missing} order(s) not found in orderbook after 20s. Marking as failed.`);
      return fail('Order(s) not found in orderbook');
    }

    const refused = orders.find((order) => FAILED_STATUSES.has(text(order.status).toUpperCase()));
    if (refused) {
      logEvent(row.id, key(`rejected-${refused.orderId}`), `❌ Order ${refused.status}: ${refused.orderId}`);
      return fail(`Order ${refused.status}`);
    }

    if (orders.every((order) => text(order.status).toUpperCase() === 'FILLED')) {
      const average = averageFill(orders, exit ? readDecimal(row.exitPrice) : readDecimal(row.fillPrice));
      if (exit) {
        logEvent(row.id, 'exit-filled', `🏁 Exit Filled: ${orders.length}/${ids.length} leg(s) @ ${average.toFixed(2)} (${row.exitReason ?? ''}). Completed.`);
        return {
          record: {
            ...row,
            status: 'completed',
            completed: true,
            completedAt: formatClock(now),
            exitPending: false,
            orderFailed: false,
            failReason: '',
            exitPrice: average,
          },
        };
      }
      logEvent(row.id, 'filled', `✅ Order Filled: ${orders.length}/${ids.length} leg(s) @ ${average.toFixed(2)}`);
      if (readDecimal(row.stopLoss) <= 0 && readDecimal(row.target) <= 0) {
        logEvent(row.id, 'completed-no-sltgt', '🏁 Completed: No SL/Target set.');
        return {
          record: { ...row, status: 'completed', completed: true, orderFailed: false, failReason: '', fillPrice: average, exitPrice: average, exitReason: 'No SL/Target' },
        };
      }
      logEvent(row.id, 'monitoring-sltgt', '👀 Monitoring SL/Target...');
      return { record: { ...row, status: 'active', orderFailed: false, failReason: '', fillPrice: average } };
    }

    if (elapsed <= CONFIRMATION_TIMEOUT_MS) return waitUntil(CONFIRMATION_TIMEOUT_MS);
    logEvent(row.id, key('timeout-pending-status'), '⏱️ Timeout: Order confirmation pending > 60s. Marking as failed.');
    return fail('Order confirmation timeout');
  }

  /** Decides every row whose order is on its way; runs on order and list changes and on its timers. */
  function watchOrders(): void {
    if (watching) return;
    watching = true;
    try {
      const list = store.getState().automations;
      const now = deps.now();
      let book: Map<string, WatchedOrder> | null = null;
      const ordersById = () => {
        if (!book) {
          book = new Map();
          for (const order of deps.getOrders()) book.set(text(order.orderId), order);
        }
        return book;
      };
      const pending = new Set<number>();
      let next: Automation[] | null = null;
      for (let at = 0; at < list.length; at += 1) {
        const row = list[at]!;
        if (row.status !== 'pending_order') continue;
        pending.add(row.id);
        const decision = decide(row, now, ordersById);
        if ('wait' in decision) {
          clearWatchTimer(row.id);
          watchTimers.set(
            row.id,
            deps.timers.set(() => {
              watchTimers.delete(row.id);
              watchOrders();
            }, decision.wait),
          );
          continue;
        }
        clearWatchTimer(row.id);
        next ??= list.slice();
        next[at] = decision.record;
      }
      for (const id of [...watchTimers.keys()]) if (!pending.has(id)) clearWatchTimer(id);
      if (next) commit(next);
    } finally {
      watching = false;
    }
  }

  function dispose(): void {
    for (const id of [...watchTimers.keys()]) clearWatchTimer(id);
    if (priceSaveTimer !== null) {
      deps.timers.clear(priceSaveTimer);
      priceSaveTimer = null;
      save(store.getState().automations);
    }
  }

  return {
    store,
    start,
    addAutomation,
    editDraft,
    arm,
    togglePause,
    remove,
    evaluate,
    watchOrders,
    dispose,
    getActiveCount: () => countActive(store.getState().automations),
  };
}

export type AutomationEngine = ReturnType<typeof createAutomationEngine>;
