// Carries one crossover trade from the decision to enter to its completion: the entry
// order, the stop-loss once the entry has filled, the two targets, the signal exit, the
// 15:15 force close and the day's counters. Every step moves the tag's phase before it
// waits for the service, so ticks and events that arrive meanwhile cannot start it twice.
import { getEffectiveLimit, splitQuantity, type RoutingSettings } from '../../services/orderRouting';
import { guardExit, isExitRefusal, type ExitGuard } from '../../state/exitGuard';
import type { AlgoStore } from './algoStore';
import { FORCE_CLOSE_MINUTE, indiaTimeOnSameDay, localClockText } from './marketTime';
import {
  computeLevels,
  FALLBACK_LOT_SIZE,
  getLots,
  getMaxFailures,
  getMaxTrades,
  getTp1ExitPct,
  getTp1Ratio,
  getTp2Ratio,
  type RiskParams,
} from './riskParams';
import {
  clearedTradeFields,
  freshSideState,
  TAGS,
  type ExitReason,
  type IndexName,
  type LogLevel,
  type Side,
  type TagPhase,
  type TagState,
  type TradeRecord,
  type TradeResult,
} from './types';

/** What the interactive client answers; the engine reads `success`, ids and `message`. */
export interface OrderAnswer {
  success?: unknown;
  message?: unknown;
  order_ids?: unknown;
  order_id?: unknown;
  [field: string]: unknown;
}

export interface SlModification {
  app_order_id: string;
  modified_order_quantity: number;
  modified_stop_price: number;
  modified_limit_price: number;
  modified_order_type: string;
  modified_product_type: string;
}

/** The order operations the strategy uses; the interactive client in the terminal. */
export interface CrossoverGateway {
  placeOrderWithSplit(instrumentId: number, side: string, quantity: number, index: string, settings?: AlgoSettings | null): Promise<OrderAnswer>;
  placeSLOrderWithSplit(
    instrumentId: number,
    side: string,
    quantity: number,
    trigger: number,
    limit: number,
    index: string,
    settings?: AlgoSettings | null,
    productType?: string,
  ): Promise<OrderAnswer>;
  modifyOrder(request: SlModification): Promise<OrderAnswer>;
  cancelOrder(orderId: string): Promise<OrderAnswer>;
}

/** The trading settings as far as the strategy reads them; the whole record goes on to the client. */
export interface AlgoSettings extends RoutingSettings {
  lotSizes?: Partial<Record<string, number>>;
}

/** An order as the orders store keeps it (and as final order events deliver it). */
export interface AlgoOrder {
  orderId: string | number;
  status: string;
  quantity?: unknown;
  fillPrice?: unknown;
  cancelRejectReason?: unknown;
}

export interface Timers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface EngineConsole {
  log(...parts: unknown[]): void;
  error(...parts: unknown[]): void;
}

/** The latest EMA, VWAP and price of one watched option. */
export interface LiveValues {
  ema: number | null;
  vwap: number | null;
  ltp: number | null;
}

const noLive = (): LiveValues => ({ ema: null, vwap: null, ltp: null });

export const COOLDOWN_MS = 15 * 60_000;
export const DRY_ENTRY = 'DRY_ENTRY';
export const DRY_SL = 'DRY_SL';

const RESULT_OF: Record<ExitReason, { result: TradeResult; mark: string }> = {
  sl: { result: 'SL_FULL', mark: '💔' },
  ema_exit: { result: 'EMA_EXIT', mark: '⚠️' },
  tp2: { result: 'TP2', mark: '🏆' },
  sl_after_tp1: { result: 'SL_AFTER_TP1', mark: '🔶' },
  ema_exit_after_tp1: { result: 'EMA_EXIT_AFTER_TP1', mark: '🟨' },
  eod: { result: 'EOD', mark: '🔔' },
  eod_after_tp1: { result: 'EOD_AFTER_TP1', mark: '🔔' },
};

const DEAD_STATUSES = new Set(['REJECTED', 'CANCELLED', 'CANCELED']);

export const f2 = (value: number | null | undefined) => (value === null || value === undefined ? '--' : value.toFixed(2));

function messageOf(value: unknown): string {
  if (value instanceof Error) return value.message;
  return value === undefined || value === null ? '' : String(value);
}

function idsOf(answer: OrderAnswer): string[] {
  if (Array.isArray(answer.order_ids)) return answer.order_ids.map(String);
  return answer.order_id !== undefined && answer.order_id !== null ? [String(answer.order_id)] : [];
}

const readNumber = (value: unknown) => {
  const read = Number.parseFloat(String(value));
  return Number.isNaN(read) ? 0 : read;
};

export abstract class TradeExecution {
  protected _running = false;
  protected _eodTimeouts: Record<IndexName, unknown> = { NIFTY: null, SENSEX: null };
  protected _entryPriorityIndex: IndexName | null = null;
  protected _settingsRef: (() => AlgoSettings | null | undefined) | null = null;
  protected _ordersGetter: (() => readonly AlgoOrder[]) | null = null;
  /**
   * Live values of each watched option, changed in place on every tick. The strategy reads
   * these; the tag state gets a copy once the current burst of ticks is handled, because
   * publishing a new store state per tick would cost far more than the rules themselves.
   */
  protected readonly live: Record<IndexName, Record<Side, LiveValues>> = {
    NIFTY: { CE: noLive(), PE: noLive() },
    SENSEX: { CE: noLive(), PE: noLive() },
  };
  private readonly liveDirty: Record<IndexName, boolean> = { NIFTY: false, SENSEX: false };
  private livePending = false;
  /** Entry orders the broker refused, kept until the attempt is settled. */
  private readonly _deadEntryIds: Record<IndexName, Set<string>> = { NIFTY: new Set(), SENSEX: new Set() };

  protected constructor(
    protected readonly store: AlgoStore,
    protected readonly now: () => number,
    protected readonly timers: Timers,
    protected readonly gateway: CrossoverGateway,
    protected readonly out: EngineConsole,
    private readonly schedulePublish: (run: () => void) => void,
    protected readonly exitGuard: ExitGuard,
  ) {}

  // ---- shared helpers -------------------------------------------------------------------

  protected tag(index: IndexName): TagState {
    return this.store.getState().tags[index];
  }

  protected params(): RiskParams {
    return this.store.getState().riskParams;
  }

  protected updateTag(index: IndexName, fields: Partial<TagState>): void {
    this.store.getState().updateTag(index, fields);
  }

  /**
   * Runs a sale of the held option under the window's one exit rule. The rule is claimed
   * before the stop-loss is touched, so when the trader is already exiting the option the
   * stop-loss and the position are left to that exit. A refusal is final: the tag stays in
   * its exiting phase and its 15:15 close is dropped, because once the trader's exit has
   * filled a second sale would leave a short. Answers whether the sale went out, or null
   * when it was refused.
   */
  protected async underExitRule(index: IndexName, what: string, sell: () => Promise<boolean>): Promise<boolean | null> {
    const instrument = this.tag(index).activeInstrumentId ?? 0;
    const answer = await guardExit(this.exitGuard, instrument, async () => ({ success: await sell() }), {
      schedule: (run, ms) => this.timers.setTimeout(run, ms),
    });
    if (!isExitRefusal(answer)) return answer.success;
    this.clearEodTimer(index);
    this._log(
      `⛔ ${index}: ${what} refused: ${answer.message} for this option (another exit of it is under way). The algo no longer sells this position — check it and its SL-L order, then stop or reset the tag.`,
      'error',
    );
    return null;
  }

  _log(message: string, level: LogLevel = 'info'): void {
    this.store.getState().addLog(message, level);
    if (level === 'error') this.out.error('[AlgoEngine]', message);
    else this.out.log('[AlgoEngine]', message);
  }

  protected sideLtp(index: IndexName, side: Side | null): number | null {
    return side === null ? null : this.live[index][side].ltp;
  }

  liveValues(index: IndexName, side: Side): Readonly<LiveValues> {
    return this.live[index][side];
  }

  /** Records a side's live values; the tag state follows at the next publish. */
  _writeLive(index: IndexName, side: Side, ema: number | null, vwap: number | null, ltp: number | null): void {
    const values = this.live[index][side];
    values.ema = ema;
    values.vwap = vwap;
    values.ltp = ltp;
    this.liveDirty[index] = true;
    if (!this.livePending) {
      this.livePending = true;
      this.schedulePublish(this.publishLive);
    }
  }

  protected clearLive(index: IndexName): void {
    this.live[index] = { CE: noLive(), PE: noLive() };
    this.liveDirty[index] = false;
  }

  /** Copies the live values of the tags that changed into the store, in one state change. */
  readonly publishLive = (): void => {
    this.livePending = false;
    const tags = this.store.getState().tags;
    const next = { ...tags };
    let changed = false;
    for (const index of TAGS) {
      if (!this.liveDirty[index]) continue;
      this.liveDirty[index] = false;
      const { CE: ce, PE: pe } = this.live[index];
      next[index] = { ...tags[index], ceEma9: ce.ema, ceVwap: ce.vwap, ceLtp: ce.ltp, peEma9: pe.ema, peVwap: pe.vwap, peLtp: pe.ltp };
      changed = true;
    }
    if (changed) this.store.setState({ tags: next });
  };

  /** The current settings with the strategy's product type; none when there are no settings. */
  protected algoSettings(): AlgoSettings | null {
    const settings = this._settingsRef?.() ?? null;
    if (!settings) return null;
    const productType = this.params().productType || settings.orderDefaults?.productType || 'NRML';
    return { ...settings, orderDefaults: { ...settings.orderDefaults, productType } };
  }

  protected productType(fallback: string): string {
    return this.params().productType || fallback;
  }

  protected lotSize(index: IndexName): number {
    const configured = Number(this._settingsRef?.()?.lotSizes?.[index]);
    return Number.isFinite(configured) && configured > 0 ? configured : FALLBACK_LOT_SIZE[index];
  }

  // ---- 1. in-position price checks --------------------------------------------------------

  _checkTp1(index: IndexName, ltp: number | null): void {
    const tag = this.tag(index);
    if (ltp === null || tag.tp1Price === null) return;
    if (this.params().dryRun && tag.slTriggerPrice !== null && ltp <= tag.slTriggerPrice) {
      this._log(`💥 [DRY RUN] ${index}: SL HIT! LTP ${f2(ltp)} ≤ SL ${f2(tag.slTriggerPrice)} (full loss)`, 'warning');
      this._handleTradeComplete(index, 'sl');
      return;
    }
    if (ltp >= tag.tp1Price) {
      this.updateTag(index, { phase: 'exiting_tp1' });
      void this._executeTp1Exit(index, ltp);
    }
  }

  _checkTp2(index: IndexName, ltp: number | null): void {
    const tag = this.tag(index);
    if (ltp === null || tag.tp2Price === null) return;
    if (this.params().dryRun && tag.slTriggerPrice !== null && ltp <= tag.slTriggerPrice) {
      this._log(`💥 [DRY RUN] ${index}: SL HIT after TP1! LTP ${f2(ltp)} ≤ SL ${f2(tag.slTriggerPrice)}`, 'warning');
      this._handleTradeComplete(index, 'sl_after_tp1');
      return;
    }
    if (ltp >= tag.tp2Price) {
      this._log(`🏆 ${index}: TP2 hit! LTP ${f2(ltp)} ≥ ${f2(tag.tp2Price)}. Full target!`);
      this.updateTag(index, { phase: 'exiting_tp2' });
      void this._executeTp2Exit(index);
    }
  }

  // ---- 2. signal exit check ---------------------------------------------------------------

  _checkSignalExit(index: IndexName, ema: number, vwap: number | null, afterTp1: boolean): boolean {
    if (vwap === null || !(ema < vwap)) return false;
    const what = afterTp1 ? 'remaining' : 'full';
    this._log(`🔻 ${index}: Closed-candle EMA₉ (${f2(ema)}) dropped below VWAP (${f2(vwap)}). Exiting ${what} position...`, 'warning');
    this.updateTag(index, { phase: 'exiting_signal' });
    void this._executeSignalExit(index, afterTp1 ? 'ema_exit_after_tp1' : 'ema_exit');
    return true;
  }

  // ---- 3. entry -----------------------------------------------------------------------------

  async _executeEntry(index: IndexName, side: Side): Promise<void> {
    this._entryPriorityIndex = null;
    this._deadEntryIds[index].clear();
    const p = this.params();
    const lots = getLots(p);
    if (p.dryRun) {
      this._log(`🧪 [DRY RUN] ${index} ${side}: Would BUY ${lots} lots`);
      this._simulateDryRunEntry(index, side);
      return;
    }
    const qty = lots * this.lotSize(index);
    this.updateTag(index, { status: 'in_trade', totalQty: qty, activeQty: qty, entryTime: this.now() });
    this.store.getState().setActiveTradeTag(index);
    this._log(`📝 ${index} ${side}: Placing BUY for ${qty} qty (${lots} lots) [${p.productType || 'NRML'}]...`);
    const instrument = this.tag(index).activeInstrumentId ?? 0;
    try {
      const answer = await this.gateway.placeOrderWithSplit(instrument, 'BUY', qty, index, this.algoSettings());
      if (answer.success === true) {
        const ids = idsOf(answer);
        this.updateTag(index, { entryOrderIds: ids });
        this._log(`✅ ${index}: Entry order placed (IDs: ${ids.join(', ')}). Waiting for fill...`);
      } else {
        this._log(`❌ ${index}: Entry order failed: ${messageOf(answer.message)}`, 'error');
        this._handleEntryFailure(index, side);
      }
    } catch (error) {
      this._log(`❌ ${index}: Entry order exception: ${messageOf(error)}`, 'error');
      this._handleEntryFailure(index, side);
    }
  }

  // ---- 4. order events ------------------------------------------------------------------

  readonly _handleOrderEvent = (order: AlgoOrder): void => {
    if (!this._running) return;
    const status = String(order.status ?? '').toUpperCase();
    const id = String(order.orderId);
    for (const index of TAGS) {
      const tag = this.tag(index);
      if (!tag.enabled) continue;
      if (tag.phase === 'entering' && tag.entryOrderIds.includes(id)) {
        if (status === 'FILLED') {
          const fill = readNumber(order.fillPrice);
          this._log(`✅ ${index}: Entry FILLED @ ${f2(fill)}`);
          this.updateTag(index, { entryPrice: fill });
          this._checkAllEntryOrdersFilled(index);
        } else if (DEAD_STATUSES.has(status)) {
          this._log(`❌ ${index}: Entry order ${id} ${status}: ${messageOf(order.cancelRejectReason)}`, 'error');
          this._deadEntryIds[index].add(id);
          this._checkAllEntryOrdersFilled(index);
        }
      }
      const after = this.tag(index);
      if (after.activeQty > 0 && after.slOrderIds.includes(id) && status === 'FILLED') {
        const afterTp1 = after.exitedQty > 0 || after.phase === 'in_position_tp2' || after.phase === 'exiting_tp2';
        const fill = readNumber(order.fillPrice);
        this._log(`💥 ${index}: SL HIT @ ${f2(fill)} ${afterTp1 ? '(partial — after TP1)' : '(full loss)'}`, 'warning');
        this._handleTradeComplete(index, afterTp1 ? 'sl_after_tp1' : 'sl', fill);
      }
    }
  };

  /**
   * The stop-loss goes out once every entry order has settled. Orders the broker refused
   * do not end a trade whose other orders filled: that quantity is held at the exchange,
   * so the trade carries on with exactly what filled and protects it.
   */
  _checkAllEntryOrdersFilled(index: IndexName): void {
    const tag = this.tag(index);
    const orders = this._ordersGetter?.() ?? [];
    const dead = this._deadEntryIds[index];
    let filledQty = 0;
    let weighted = 0;
    let refused = 0;
    for (const id of tag.entryOrderIds) {
      if (dead.has(id)) {
        refused += 1;
        continue;
      }
      const order = orders.find((o) => String(o.orderId) === id);
      if (!order) return;
      const status = String(order.status ?? '').toUpperCase();
      if (DEAD_STATUSES.has(status)) {
        refused += 1;
        continue;
      }
      if (status !== 'FILLED') return;
      const qty = readNumber(order.quantity);
      filledQty += qty;
      weighted += qty * readNumber(order.fillPrice);
    }
    const side = tag.activeSide ?? 'CE';
    if (refused > 0 && filledQty <= 0) {
      this._handleEntryFailure(index, side);
      return;
    }
    const average = filledQty > 0 ? weighted / filledQty : (tag.entryPrice ?? 0);
    this.updateTag(index, { entryPrice: average });
    if (refused > 0) {
      this.updateTag(index, { totalQty: filledQty, activeQty: filledQty });
      this._log(
        `⚠️ ${index}: ${refused} entry order(s) not filled — continuing with the ${filledQty} qty that filled. Avg Price: ${f2(average)}. Placing SL-L...`,
        'warning',
      );
    } else {
      this._log(`✅ ${index}: All entry orders filled. Avg Price: ${f2(average)}. Placing SL-L...`);
    }
    void this._placeSLOrder(index);
  }

  // ---- 5. stop-loss placement ---------------------------------------------------------------

  async _placeSLOrder(index: IndexName): Promise<void> {
    const p = this.params();
    const tag = this.tag(index);
    const levels = computeLevels(tag.entryPrice ?? 0, index, p);
    this.updateTag(index, levels);
    this._log(
      `🛡️ ${index}: SL-L: Trigger=${levels.slTriggerPrice}, Limit=${levels.slLimitPrice} | TP1=${levels.tp1Price} (1:${getTp1Ratio(p)}) | TP2=${levels.tp2Price} (1:${getTp2Ratio(p, index)})`,
    );
    if (p.dryRun) {
      this._log('🧪 [DRY RUN] SL-L simulated');
      this.updateTag(index, { phase: 'in_position_tp1', slOrderIds: [DRY_SL] });
      this._scheduleEodForceClose(index);
      return;
    }
    try {
      const answer = await this.gateway.placeSLOrderWithSplit(
        tag.activeInstrumentId ?? 0,
        'SELL',
        tag.activeQty,
        levels.slTriggerPrice,
        levels.slLimitPrice,
        index,
        this.algoSettings(),
        this.productType('MIS'),
      );
      const ids = idsOf(answer);
      if (answer.success === true) {
        this.updateTag(index, { slOrderIds: ids, phase: 'in_position_tp1' });
        this._scheduleEodForceClose(index);
        this._log(`✅ ${index}: SL-L placed (IDs: ${ids.join(', ')})`);
      } else {
        // Some chunks of a split stop-loss may still be live at the exchange; they are kept
        // so the exits cancel them and never sell the same quantity twice.
        this.updateTag(index, { slOrderIds: ids, phase: 'in_position_tp1' });
        this._scheduleEodForceClose(index);
        this._log(`❌ ${index}: SL-L failed: ${messageOf(answer.message)}. Trade open without SL!`, 'error');
      }
    } catch (error) {
      this._log(`❌ ${index}: SL-L exception: ${messageOf(error)}. Trade open without SL!`, 'error');
      this.updateTag(index, { phase: 'in_position_tp1' });
      this._scheduleEodForceClose(index);
    }
  }

  // ---- 6. TP1 exit --------------------------------------------------------------------------

  async _executeTp1Exit(index: IndexName, ltp: number): Promise<void> {
    const tag = this.tag(index);
    const p = this.params();
    const q = Math.floor((tag.activeQty * getTp1ExitPct(p)) / 100);
    const r = tag.activeQty - q;
    this._log(`📤 ${index}: TP1 exit — selling ${q} of ${tag.activeQty}. Remaining: ${r}`);
    if (p.dryRun) {
      this._log('🧪 [DRY RUN] TP1 exit simulated');
      this.updateTag(index, { phase: 'in_position_tp2', activeQty: r, exitedQty: tag.exitedQty + q, tp1ExitPrice: ltp, tp1ExitTime: this.now() });
      return;
    }
    await this.underExitRule(index, 'TP1 exit', () => this.sellTp1(index, ltp, q, r));
  }

  private async sellTp1(index: IndexName, ltp: number, q: number, r: number): Promise<boolean> {
    const tag = this.tag(index);
    if (tag.slOrderIds.length > 0) {
      this._log(`🔧 ${index}: Modifying SL-L qty to ${r} (price unchanged)...`);
      const problem = await this.shareStopLoss(index, r);
      if (problem !== null) {
        this._log(`❌ ${index}: SL modify failed — aborting TP1 exit to prevent qty mismatch: ${problem}`, 'error');
        this.updateTag(index, { phase: 'in_position_tp1' });
        return false;
      }
      this._log(`✅ ${index}: SL-L qty updated to ${r}`);
    }
    try {
      const answer = await this.gateway.placeOrderWithSplit(tag.activeInstrumentId ?? 0, 'SELL', q, index, this.algoSettings());
      if (answer.success === true) {
        const current = this.tag(index);
        this.updateTag(index, {
          phase: 'in_position_tp2',
          activeQty: r,
          exitedQty: current.exitedQty + q,
          tp1ExitPrice: ltp,
          tp1ExitTime: this.now(),
          exitOrderIds: [...current.exitOrderIds, ...idsOf(answer)],
        });
        this._log(`✅ ${index}: TP1 exit placed. Monitoring for TP2...`);
        return true;
      }
      this._log(`❌ ${index}: TP1 exit failed: ${messageOf(answer.message)}`, 'error');
      this.updateTag(index, { phase: 'in_position_tp1' });
    } catch (error) {
      this._log(`❌ ${index}: TP1 exit exception: ${messageOf(error)}`, 'error');
      this.updateTag(index, { phase: 'in_position_tp1' });
    }
    return false;
  }

  /**
   * Sets the stop-loss orders to hold `remaining` between them. Several orders exist only
   * when the quantity was above the per-order limit; each keeps at most that limit and the
   * ones no longer needed are cancelled, so a trigger can never sell more than is held.
   * Returns the failure text, or null when every order now matches.
   */
  private async shareStopLoss(index: IndexName, remaining: number): Promise<string | null> {
    const ids = this.tag(index).slOrderIds;
    const chunks = ids.length > 1 ? splitQuantity(remaining, getEffectiveLimit(index, this._settingsRef?.() ?? null)) : [remaining];
    if (chunks.length > ids.length) return `${remaining} qty needs ${chunks.length} SL orders, only ${ids.length} exist`;
    const tag = this.tag(index);
    for (let k = 0; k < ids.length; k += 1) {
      const id = ids[k];
      try {
        if (k < chunks.length) {
          const answer = await this.gateway.modifyOrder({
            app_order_id: id,
            modified_order_quantity: chunks[k],
            modified_stop_price: tag.slTriggerPrice ?? 0,
            modified_limit_price: tag.slLimitPrice ?? 0,
            modified_order_type: 'SL',
            modified_product_type: this.productType('MIS'),
          });
          if (answer.success !== true) return messageOf(answer.message);
        } else {
          const answer = await this.gateway.cancelOrder(id);
          if (answer.success !== true) return messageOf(answer.message) || `Cancel failed for SL order ${id}`;
          this.updateTag(index, { slOrderIds: this.tag(index).slOrderIds.filter((other) => other !== id) });
        }
      } catch (error) {
        return messageOf(error);
      }
    }
    return null;
  }

  // ---- 7. TP2 exit --------------------------------------------------------------------------

  async _executeTp2Exit(index: IndexName): Promise<void> {
    const tag = this.tag(index);
    this._log(`📤 ${index}: TP2 exit — selling remaining ${tag.activeQty} qty`);
    if (this.params().dryRun) {
      this._log('🧪 [DRY RUN] TP2 exit simulated — Full target achieved!');
      this._handleTradeComplete(index, 'tp2');
      return;
    }
    await this.underExitRule(index, 'TP2 exit', () => this.sellTp2(index));
  }

  private async sellTp2(index: IndexName): Promise<boolean> {
    const tag = this.tag(index);
    if (tag.slOrderIds.length > 0) {
      this._log(`🗑️ ${index}: Cancelling SL-L before TP2 exit...`);
      for (const id of tag.slOrderIds) {
        let problem: string | null = null;
        try {
          const answer = await this.gateway.cancelOrder(id);
          if (answer.success !== true) problem = messageOf(answer.message);
        } catch (error) {
          problem = messageOf(error);
        }
        if (problem !== null) {
          this._log(`❌ ${index}: SL cancel failed — aborting TP2 exit to prevent double-sell: ${problem}`, 'error');
          this.updateTag(index, { phase: 'in_position_tp2' });
          return false;
        }
      }
      this._log(`✅ ${index}: SL-L cancelled`);
    }
    try {
      const answer = await this.gateway.placeOrderWithSplit(tag.activeInstrumentId ?? 0, 'SELL', this.tag(index).activeQty, index, this.algoSettings());
      if (answer.success === true) {
        this._log(`✅ ${index}: TP2 exit placed. Full target achieved! 🎉`);
        this._handleTradeComplete(index, 'tp2');
        return true;
      }
      this._log(`❌ ${index}: TP2 exit failed: ${messageOf(answer.message)}`, 'error');
      this.updateTag(index, { phase: 'in_position_tp2' });
    } catch (error) {
      this._log(`❌ ${index}: TP2 exit exception: ${messageOf(error)}`, 'error');
      this.updateTag(index, { phase: 'in_position_tp2' });
    }
    return false;
  }

  // ---- 8. signal exit -----------------------------------------------------------------------

  async _executeSignalExit(index: IndexName, reason: 'ema_exit' | 'ema_exit_after_tp1'): Promise<void> {
    const fallback = reason === 'ema_exit_after_tp1' ? 'in_position_tp2' : 'in_position_tp1';
    const tag = this.tag(index);
    if (tag.activeQty <= 0) return;
    if (this.params().dryRun) {
      this._log(`🧪 [DRY RUN] ${index}: EMA<VWAP exit simulated`);
      this._handleTradeComplete(index, reason);
      return;
    }
    await this.underExitRule(index, 'EMA<VWAP exit', () => this.sellOnSignal(index, reason, fallback));
  }

  private async sellOnSignal(index: IndexName, reason: 'ema_exit' | 'ema_exit_after_tp1', fallback: TagPhase): Promise<boolean> {
    const tag = this.tag(index);
    const stillHeld = () => {
      const current = this.tag(index);
      return current.activeQty > 0 && current.activeSide !== null;
    };
    try {
      if (tag.slOrderIds.length > 0) {
        this._log(`🗑️ ${index}: Cancelling SL-L before EMA<VWAP exit...`);
        for (const id of tag.slOrderIds) {
          const answer = await this.gateway.cancelOrder(id);
          if (answer.success !== true) throw new Error(messageOf(answer.message) || `Cancel failed for SL order ${id}`);
        }
        this._log(`✅ ${index}: SL-L cancelled`);
      }
      const answer = await this.gateway.placeOrderWithSplit(tag.activeInstrumentId ?? 0, 'SELL', this.tag(index).activeQty, index, this.algoSettings());
      if (answer.success !== true) {
        this._log(`❌ ${index}: EMA<VWAP exit failed: ${messageOf(answer.message)}`, 'error');
        if (stillHeld()) this.updateTag(index, { phase: fallback });
        return false;
      }
      if (!stillHeld()) return true;
      this._log(`✅ ${index}: EMA<VWAP exit placed successfully.`);
      this._handleTradeComplete(index, reason);
      return true;
    } catch (error) {
      this._log(`❌ ${index}: EMA<VWAP exit exception: ${messageOf(error)}`, 'error');
      if (stillHeld()) this.updateTag(index, { phase: fallback });
      return false;
    }
  }

  // ---- 9. force close at 15:15 ----------------------------------------------------------

  _scheduleEodForceClose(index: IndexName): void {
    this.clearEodTimer(index);
    const now = this.now();
    const wait = indiaTimeOnSameDay(now, FORCE_CLOSE_MINUTE) - now;
    if (wait <= 0) {
      void this._executeEodExit(index);
      return;
    }
    this._eodTimeouts[index] = this.timers.setTimeout(() => {
      this._eodTimeouts[index] = null;
      const tag = this.tag(index);
      if (tag.enabled && tag.status === 'in_trade') void this._executeEodExit(index);
    }, wait);
  }

  protected clearEodTimer(index: IndexName): void {
    const handle = this._eodTimeouts[index];
    if (handle !== null && handle !== undefined) this.timers.clearTimeout(handle);
    this._eodTimeouts[index] = null;
  }

  async _executeEodExit(index: IndexName): Promise<void> {
    const tag = this.tag(index);
    if (tag.activeQty <= 0) return;
    const reason: ExitReason = tag.phase === 'in_position_tp2' || tag.exitedQty > 0 ? 'eod_after_tp1' : 'eod';
    this._log(`🔔 ${index}: EOD force-close at 15:15. Selling ${tag.activeQty} qty...`, 'warning');
    this.updateTag(index, { phase: 'exiting_emergency' });
    if (this.params().dryRun) {
      this._log('🧪 [DRY RUN] EOD exit simulated');
      this._handleTradeComplete(index, reason);
      return;
    }
    await this.underExitRule(index, 'EOD exit', () => this.sellAtClose(index, reason));
  }

  private async sellAtClose(index: IndexName, reason: ExitReason): Promise<boolean> {
    const tag = this.tag(index);
    for (const id of tag.slOrderIds) {
      try {
        await this.gateway.cancelOrder(id);
      } catch {
        // A stop-loss that cannot be cancelled is most likely already gone; the sale goes ahead.
      }
    }
    try {
      const answer = await this.gateway.placeOrderWithSplit(tag.activeInstrumentId ?? 0, 'SELL', this.tag(index).activeQty, index, this.algoSettings());
      if (answer.success === true) {
        this._handleTradeComplete(index, reason);
        return true;
      }
      this._log(`❌ ${index}: EOD exit failed: ${messageOf(answer.message)}`, 'error');
    } catch (error) {
      this._log(`❌ ${index}: EOD exit failed: ${messageOf(error)}`, 'error');
    }
    return false;
  }

  // ---- 10. entry failure --------------------------------------------------------------------

  _handleEntryFailure(index: IndexName, side: Side): void {
    this._deadEntryIds[index].clear();
    this.store.getState().setActiveTradeTag(null);
    const tag = this.tag(index);
    this.updateTag(index, {
      ...clearedTradeFields(),
      phase: 'scanning',
      status: 'scanning',
      sideState: { ...tag.sideState, [side]: freshSideState() },
    });
    this._log(`⚠️ ${index}: Entry failed. Scanning for fresh setup...`, 'warning');
  }

  // ---- 11. simulated entry ------------------------------------------------------------------

  _simulateDryRunEntry(index: IndexName, side: Side): void {
    const entry = this.sideLtp(index, side);
    if (entry === null) return;
    const p = this.params();
    const qty = getLots(p) * this.lotSize(index);
    const levels = computeLevels(entry, index, p);
    this.updateTag(index, {
      status: 'in_trade',
      phase: 'in_position_tp1',
      entryPrice: entry,
      entryTime: this.now(),
      ...levels,
      totalQty: qty,
      activeQty: qty,
      entryOrderIds: [DRY_ENTRY],
      slOrderIds: [DRY_SL],
    });
    this.store.getState().setActiveTradeTag(index);
    this._log(
      `🧪 [DRY RUN] ${index}: Simulated entry @ ${f2(entry)} | SL=${levels.slTriggerPrice} | TP1=${levels.tp1Price} | TP2=${levels.tp2Price}`,
    );
    this._scheduleEodForceClose(index);
  }

  // ---- 12. trade completion -----------------------------------------------------------------

  _handleTradeComplete(index: IndexName, reason: ExitReason, fillPrice?: number): void {
    const tag = this.tag(index);
    // A trade completes once; a late second report (a stop-loss fill racing an exit) is ignored.
    if (tag.activeSide === null) return;
    this.clearEodTimer(index);
    const { result, mark } = RESULT_OF[reason];
    const store = this.store.getState();
    store.recordTradeResult(result);
    store.setActiveTradeTag(null);
    const s = this.store.getState();
    const open = s.canEnterTrade(index);
    let stopText = '';
    if (!open) {
      const p = s.riskParams;
      if (s.globalFullTgtAchieved) stopText = 'Full target achieved';
      else if (s.globalConsecutiveFailures >= getMaxFailures(p)) stopText = `${s.globalConsecutiveFailures} consecutive failures`;
      else if (s.globalTradeCount >= getMaxTrades(p)) stopText = `Max trades (${getMaxTrades(p)}) reached`;
      else stopText = 'Outside market hours';
    }
    const now = this.now();
    const side = tag.activeSide;
    const record: TradeRecord = {
      side,
      strike: tag.activeStrike,
      entryPrice: tag.entryPrice,
      exitReason: reason,
      tp1Price: tag.tp1Price,
      tp2Price: tag.tp2Price,
      slPrice: tag.slTriggerPrice,
      slLimitPrice: tag.slLimitPrice,
      totalQty: tag.totalQty,
      time: localClockText(now),
      entryTime: tag.entryTime,
      exitTime: now,
      exitPrice: fillPrice ?? this.sideLtp(index, side),
      tp1ExitPrice: tag.tp1ExitPrice,
      tp1ExitTime: tag.tp1ExitTime,
      tp1ExitQty: tag.exitedQty,
    };
    const stopLoss = reason === 'sl' || reason === 'sl_after_tp1';
    if (stopLoss) this._log(`🧊 ${index} ${side}: Re-entry cooldown active for 15 minutes after stop-loss.`, 'warning');
    this._entryPriorityIndex = index;
    const current = this.tag(index);
    this.updateTag(index, {
      phase: open ? 'scanning' : 'done',
      status: open ? 'scanning' : 'cooldown',
      ...clearedTradeFields(),
      sideState: { ...current.sideState, [side]: freshSideState({ cooldownUntil: stopLoss ? now + COOLDOWN_MS : null }) },
      trades: [...current.trades, record],
    });
    const n = this.store.getState().globalTradeCount;
    const level: LogLevel = reason === 'sl' || reason === 'ema_exit' ? 'warning' : 'info';
    if (open) this._log(`${mark} ${index}: Trade #${n} complete (${reason}). Continuing scan...`, level);
    else this._log(`${mark} ${index}: Trade #${n} complete (${reason}). Stopped: ${stopText}`, level);
  }
}
