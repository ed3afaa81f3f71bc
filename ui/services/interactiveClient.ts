// Every order the terminal sends, manual or automated, leaves through this client. It
// never retries and never raises: each call ends in a result record the caller shows.
import { isRecord, readDecimal, readInteger } from './fieldReading';
import { errorText, globalFetch, requestJson, trimBase, type FetchLike, type JsonOutcome } from './httpJson';
import {
  applyMarketProtection,
  buildSplitLegs,
  EXIT_PROTECTION_QUESTION,
  getEffectiveLimit,
  getFreezeLimit,
  getMaxQuantity,
  getOrderDefaults,
  lookupLtp,
  protectedPrice,
  type ConfirmCallback,
  type LtpLookup,
  type OrderLeg,
  type RoutingSettings,
} from './orderRouting';
import { getServiceAddresses } from './serviceAddresses';

/** A service answer as received; callers read `success` and the fields they know. */
export type ServiceAnswer = Record<string, unknown> & { success?: unknown; message?: unknown };

export interface OrderResult extends Record<string, unknown> {
  success: boolean;
  message?: string;
}

export interface BasketItem {
  instrumentId: number | string;
  quantity: number | string;
  side: string;
  index?: string;
}

export interface SLOrderOptions {
  productType?: string;
  timeInForce?: string;
}

export interface ExitPositionInput {
  instrument_id?: unknown;
  instrumentId?: unknown;
  net_position?: unknown;
  netQty?: unknown;
  exchange_segment?: string;
  exchangeSegment?: string;
  product_type?: string;
  productType?: string;
  time_in_force?: string;
  timeInForce?: string;
}

export interface ExitAllEntry {
  instrument_id: number;
  net_position: number;
  exchange_segment: string | undefined;
  product_type: string;
  time_in_force: string;
  order_type?: string;
  limit_price?: number;
}

export interface ModifyOrderRequest {
  app_order_id: number | string;
  modified_order_quantity: number | string;
  modified_limit_price: number | string;
  modified_stop_price: number | string;
  modified_order_type?: string;
  modified_product_type?: string;
  modified_disclosed_quantity?: number | string;
  modified_time_in_force?: string;
}

export interface InteractiveClientOptions {
  baseUrl?: string;
  fetch?: FetchLike;
  /** Waits between the buy and the sell half of a basket; injectable for tests. */
  sleep?: (ms: number) => Promise<void>;
}

const BASKET_GAP_MS = 200;
const PROTECTION_CANCELLED_MESSAGE = 'Order cancelled - LTP not available for market protection';

function asAnswer(body: unknown): OrderResult {
  return (isRecord(body) ? body : { success: false, message: 'Unexpected response' }) as OrderResult;
}

function placedCount(answer: OrderResult | null, legs: number): number {
  if (legs === 0 || !answer) return 0;
  const reported = answer.successful_orders;
  if (typeof reported === 'number' && Number.isFinite(reported)) return reported;
  return answer.success === true ? legs : 0;
}

function answerIds(answer: OrderResult | null): unknown[] {
  return answer && Array.isArray(answer.order_ids) ? answer.order_ids : [];
}

export class InteractiveClient {
  private readonly baseUrl: string;
  private readonly fetchImpl: FetchLike;
  private readonly sleep: (ms: number) => Promise<void>;
  private ltpMap: LtpLookup | null = null;
  private settingsGetter: (() => RoutingSettings | null | undefined) | null = null;
  private confirm: ConfirmCallback | null = null;

  constructor(options: InteractiveClientOptions = {}) {
    this.baseUrl = trimBase(options.baseUrl ?? getServiceAddresses().interactiveBaseUrl);
    this.fetchImpl = options.fetch ?? globalFetch;
    this.sleep = options.sleep ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
  }

  /** Kept by reference: the option chain store changes this map in place. */
  setLtpMapRef(ltpMap: LtpLookup | null): void {
    this.ltpMap = ltpMap;
  }

  setSettingsGetter(getter: (() => RoutingSettings | null | undefined) | null): void {
    this.settingsGetter = getter;
  }

  setConfirmCallback(confirm: ConfirmCallback | null): void {
    this.confirm = confirm;
  }

  private currentSettings(): RoutingSettings | null {
    return this.settingsGetter?.() ?? null;
  }

  private async post(path: string, body: unknown, errorLabel: string): Promise<OrderResult> {
    return this.finish(await requestJson(this.fetchImpl, `${this.baseUrl}${path}`, { method: 'POST', body, mapHttpErrors: true }), errorLabel);
  }

  private finish(outcome: JsonOutcome, errorLabel: string): OrderResult {
    if (outcome.kind === 'http-error') return { success: false, message: `HTTP ${outcome.status}: ${outcome.text}` };
    if (outcome.kind === 'no-answer') {
      console.error(errorLabel, outcome.error);
      return { success: false, message: errorText(outcome.error) };
    }
    return asAnswer(outcome.body);
  }

  private async get(path: string, errorLabel: string): Promise<OrderResult> {
    return this.finish(await requestJson(this.fetchImpl, `${this.baseUrl}${path}`, { method: 'GET', mapHttpErrors: false }), errorLabel);
  }

  async placeBatchOrders(legs: readonly OrderLeg[], sizeLimit?: number): Promise<OrderResult> {
    return this.sendBatch(legs, this.currentSettings(), sizeLimit);
  }

  private async sendBatch(legs: readonly OrderLeg[], settings: RoutingSettings | null, sizeLimit?: number): Promise<OrderResult> {
    if (sizeLimit !== undefined && legs.length > sizeLimit) {
      console.warn(`[placeBatchOrders] Batch size ${legs.length} exceeds provided limit ${sizeLimit}`);
    }
    const toSend = await this.protect(legs, settings);
    if (toSend === 'cancelled') return { success: false, message: PROTECTION_CANCELLED_MESSAGE };
    return this.sendProtected(toSend);
  }

  /** Market legs as limit legs when market protection is on; may ask the trader once. */
  private async protect(legs: readonly OrderLeg[], settings: RoutingSettings | null): Promise<readonly OrderLeg[] | 'cancelled'> {
    if (!settings?.marketProtection?.enabled) return legs;
    return applyMarketProtection(legs, Number(settings.marketProtection.percentage), this.ltpMap, this.confirm);
  }

  private async sendProtected(toSend: readonly OrderLeg[]): Promise<OrderResult> {
    console.log(`[placeBatchOrders] Sending ${toSend.length} orders to backend`);
    const orders = toSend.map((leg) => {
      const normalised: OrderLeg = { ...leg, instrument_id: readInteger(leg.instrument_id), quantity: readInteger(leg.quantity) };
      if (leg.limit_price !== undefined && leg.limit_price !== null) normalised.limit_price = readDecimal(leg.limit_price);
      else delete normalised.limit_price;
      return normalised;
    });
    const outcome = await requestJson(this.fetchImpl, `${this.baseUrl}/place_batch_orders`, { method: 'POST', body: { orders }, mapHttpErrors: true });
    if (outcome.kind === 'answer') console.log('[placeBatchOrders] Response:', outcome.body);
    return this.finish(outcome, 'Batch orders error:');
  }

  async placeOrderWithSplit(instrumentId: number | string, side: string, totalQuantity: number | string, index: string, settings?: RoutingSettings | null): Promise<OrderResult> {
    const effectiveSettings = settings ?? this.currentSettings();
    const total = readInteger(totalQuantity);
    const freeze = getFreezeLimit(index, effectiveSettings);
    const max = getMaxQuantity(effectiveSettings);
    const limit = getEffectiveLimit(index, effectiveSettings);
    const defaults = getOrderDefaults(effectiveSettings);
    console.log('[placeOrderWithSplit] Settings received:', effectiveSettings);
    console.log(`[placeOrderWithSplit] Index: ${index}, TotalQty: ${total}, FreezeLimit: ${freeze}, MaxQty: ${max}, EffectiveLimit: ${limit}`);
    const legs = buildSplitLegs({ instrumentId: readInteger(instrumentId), side, total, index, limit, defaults });
    if (legs.length === 1) {
      console.log(`[placeOrderWithSplit] Single order: ${index} ${side} qty=${total}`);
    } else {
      legs.forEach((leg, k) => console.log(`[placeOrderWithSplit] Chunk ${k + 1}: ${index} ${side} qty=${leg.quantity}`));
      console.log(`[placeOrderWithSplit] Placing ${legs.length} orders for total qty=${total} (limit=${limit})`);
    }
    return this.sendBatch(legs, effectiveSettings);
  }

  async placeBasketOrdersWithSplit(items: readonly BasketItem[] | null | undefined, defaultIndex?: string, settings?: RoutingSettings | null): Promise<OrderResult> {
    const none = { total_orders: 0, successful_orders: 0, order_ids: [] };
    if (!Array.isArray(items) || items.length === 0) return { success: false, message: 'No basket orders provided', ...none };
    const effectiveSettings = settings ?? this.currentSettings();
    const defaults = getOrderDefaults(effectiveSettings);
    const buyLegs: OrderLeg[] = [];
    const sellLegs: OrderLeg[] = [];
    const invalid: number[] = [];
    items.forEach((given, position) => {
      // A hole in the list reads as an item without id or quantity: invalid, not a crash.
      const item: Partial<BasketItem> = isRecord(given) ? given : {};
      const index = item.index || defaultIndex || 'NIFTY';
      const instrumentId = readInteger(item.instrumentId);
      const quantity = readInteger(item.quantity);
      if (instrumentId === 0 || quantity < 1 || (item.side !== 'BUY' && item.side !== 'SELL')) {
        invalid.push(position + 1);
        return;
      }
      const legs = buildSplitLegs({ instrumentId, side: item.side, total: quantity, index, limit: getEffectiveLimit(index, effectiveSettings), defaults, orderType: 'MARKET' });
      (item.side === 'BUY' ? buyLegs : sellLegs).push(...legs);
    });
    if (invalid.length > 0) return { success: false, message: `Invalid basket item(s): ${invalid.join(', ')}`, ...none };

    // The buys go first so that the sells they hedge never stand alone. Both halves are
    // priced, and the trader asked about missing prices, before anything is sent: a "no"
    // sends nothing, where asking per half could place the sells after the buys were refused.
    const prepared = await this.protect([...buyLegs, ...sellLegs], effectiveSettings);
    if (prepared === 'cancelled') return { success: false, message: PROTECTION_CANCELLED_MESSAGE, ...none };
    const buyAnswer = buyLegs.length > 0 ? await this.sendProtected(prepared.slice(0, buyLegs.length)) : null;
    const buyPlaced = placedCount(buyAnswer, buyLegs.length);
    // Not one buy went through: sending the sells now would leave them unhedged.
    const holdSells = buyLegs.length > 0 && buyPlaced === 0 && sellLegs.length > 0;
    if (buyLegs.length > 0 && sellLegs.length > 0 && !holdSells) await this.sleep(BASKET_GAP_MS);
    const sellAnswer = sellLegs.length > 0 && !holdSells ? await this.sendProtected(prepared.slice(buyLegs.length)) : null;

    const sellPlaced = placedCount(sellAnswer, sellLegs.length);
    const total = buyLegs.length + sellLegs.length;
    const placed = buyPlaced + sellPlaced;
    const success = total > 0 && placed === total;
    let message = `${placed}/${total} basket orders placed (buy: ${buyPlaced}/${buyLegs.length}, sell: ${sellPlaced}/${sellLegs.length})`;
    if (holdSells) message += ' (sell legs not sent: no buy leg was placed)';
    if (!success) message += ' (partial/failed)';
    return {
      success,
      message,
      total_orders: total,
      successful_orders: placed,
      buy_total_orders: buyLegs.length,
      buy_successful_orders: buyPlaced,
      sell_total_orders: sellLegs.length,
      sell_successful_orders: sellPlaced,
      total_items: items.length,
      order_ids: [...answerIds(buyAnswer), ...answerIds(sellAnswer)],
      phase_results: { buy: buyAnswer, sell: sellAnswer },
      product_type: defaults.productType,
      time_in_force: defaults.timeInForce,
    };
  }

  async placeStraddleOrder(callId: number | string, putId: number | string, side: string, quantity: number | string, index: string, settings?: RoutingSettings | null): Promise<OrderResult> {
    const effectiveSettings = settings ?? this.currentSettings();
    const defaults = getOrderDefaults(effectiveSettings);
    const total = readInteger(quantity);
    if (total < 1) return { success: false, message: 'Quantity must be >= 1', total_orders: 0, successful_orders: 0, order_ids: [] };
    // Each leg is cut as a single order is: one leg above the freeze limit is rejected whole.
    const limit = getEffectiveLimit(index, effectiveSettings);
    const legsOf = (instrumentId: number | string) =>
      buildSplitLegs({ instrumentId: readInteger(instrumentId), side, total, index, limit, defaults, orderType: 'MARKET' });
    const calls = legsOf(callId);
    const puts = legsOf(putId);
    // Call and put chunks alternate, so a batch cut short leaves matched pairs, not one side.
    const legs = calls.flatMap((call, k) => [call, puts[k]!]);
    return this.sendBatch(legs, effectiveSettings);
  }

  async placeSLOrder(instrumentId: number | string, side: string, quantity: number | string, triggerPrice: number | string, limitPrice: number | string, index: string, options: SLOrderOptions = {}): Promise<OrderResult> {
    const defaults = getOrderDefaults(this.currentSettings(), options.productType);
    return this.post(
      '/place_sl_order',
      {
        instrument_id: readInteger(instrumentId),
        order_side: side,
        quantity: readInteger(quantity),
        stop_price: readDecimal(triggerPrice),
        limit_price: readDecimal(limitPrice),
        index,
        product_type: defaults.productType,
        time_in_force: options.timeInForce || defaults.timeInForce,
      },
      'Place SL order error:',
    );
  }

  async placeSLOrderWithSplit(
    instrumentId: number | string,
    side: string,
    quantity: number | string,
    triggerPrice: number | string,
    limitPrice: number | string,
    index: string,
    settings?: RoutingSettings | null,
    productType = 'NRML',
  ): Promise<OrderResult> {
    const total = readInteger(quantity);
    if (total < 1) return { success: false, message: 'Quantity must be >= 1', total_orders: 0, successful_orders: 0, order_ids: [] };
    const effectiveSettings = settings ?? this.currentSettings();
    const defaults = getOrderDefaults(effectiveSettings, productType);
    const options = { productType: defaults.productType, timeInForce: defaults.timeInForce };
    const limit = getEffectiveLimit(index, effectiveSettings);
    if (total <= limit) {
      const answer = await this.placeSLOrder(instrumentId, side, total, triggerPrice, limitPrice, index, options);
      return {
        ...answer,
        total_orders: 1,
        successful_orders: answer.success === true ? 1 : 0,
        order_ids: answer.order_id !== undefined && answer.order_id !== null ? [answer.order_id] : [],
      };
    }
    const chunks = buildSplitLegs({ instrumentId: readInteger(instrumentId), side, total, index, limit, defaults });
    // In flight together: a stop-loss split is one intent, not a sequence.
    const results = await Promise.all(chunks.map((chunk) => this.placeSLOrder(instrumentId, side, chunk.quantity, triggerPrice, limitPrice, index, options)));
    const ok = results.filter((result) => result.success === true);
    return {
      success: ok.length === results.length,
      message: `${ok.length}/${results.length} SL-L orders placed`,
      total_orders: results.length,
      successful_orders: ok.length,
      order_ids: ok.filter((result) => result.order_id !== undefined && result.order_id !== null).map((result) => result.order_id),
      results,
      product_type: defaults.productType,
      time_in_force: defaults.timeInForce,
    };
  }

  async exitPositionWithSplit(instrumentId: number | string, netQuantity: number | string, index: string, settings?: RoutingSettings | null, productType = 'NRML'): Promise<OrderResult> {
    const net = readInteger(netQuantity);
    if (Math.abs(net) < 1) return { success: false, message: 'Net position is zero, nothing to exit', total_orders: 0, successful_orders: 0, order_ids: [] };
    const effectiveSettings = settings ?? this.currentSettings();
    const exitIndex = index === 'SENSEX' ? 'SENSEX' : 'NIFTY';
    const defaults = getOrderDefaults(effectiveSettings, productType);
    const legs = buildSplitLegs({
      instrumentId: readInteger(instrumentId),
      side: net > 0 ? 'SELL' : 'BUY',
      total: Math.abs(net),
      index: exitIndex,
      limit: getEffectiveLimit(exitIndex, effectiveSettings),
      defaults,
      orderType: 'MARKET',
    }).map((leg) => ({ ...leg, exit: true }));
    const answer = await this.sendBatch(legs, effectiveSettings);
    const placed = placedCount(answer, legs.length);
    const success = answer.success === true && placed === legs.length;
    let message = `${placed}/${legs.length} exit orders placed`;
    if (!success) message += ' (partial/failed)';
    return {
      ...answer,
      success,
      message,
      total_orders: legs.length,
      successful_orders: placed,
      order_ids: answerIds(answer),
      product_type: defaults.productType,
      time_in_force: defaults.timeInForce,
    };
  }

  async exitAllPositions(positions: readonly ExitPositionInput[]): Promise<OrderResult> {
    const entries: ExitAllEntry[] = (Array.isArray(positions) ? positions : []).map((position) => ({
      instrument_id: readInteger(position.instrument_id ?? position.instrumentId),
      net_position: readInteger(position.net_position ?? position.netQty),
      exchange_segment: position.exchange_segment ?? position.exchangeSegment,
      product_type: position.product_type ?? position.productType ?? 'NRML',
      time_in_force: position.time_in_force ?? position.timeInForce ?? 'DAY',
    }));
    const settings = this.currentSettings();
    if (settings?.marketProtection?.enabled) {
      const percentage = Number(settings.marketProtection.percentage);
      let asked = false;
      for (const entry of entries) {
        if (entry.net_position === 0) continue;
        const side = entry.net_position > 0 ? 'SELL' : 'BUY';
        const ltp = lookupLtp(this.ltpMap, entry.instrument_id);
        if (ltp <= 0) {
          if (!asked) {
            asked = true;
            if (this.confirm && !(await this.confirm(EXIT_PROTECTION_QUESTION))) {
              return { success: false, message: 'Exit cancelled - LTP not available for market protection' };
            }
          }
          continue;
        }
        const price = protectedPrice(ltp, side, percentage);
        console.log(`[MarketProtection] Exit ${side} instrument=${entry.instrument_id} LTP=${ltp} -> LIMIT @ ${price}`);
        entry.order_type = 'LIMIT';
        entry.limit_price = price;
      }
    }
    return this.post('/exit_all_positions', { positions: entries }, 'Exit all positions error:');
  }

  async cancelOrder(appOrderId: number | string): Promise<OrderResult> {
    return this.post('/cancel_order', { app_order_id: readInteger(appOrderId) }, 'Cancel order error:');
  }

  async modifyOrder(request: ModifyOrderRequest): Promise<OrderResult> {
    const settings = this.currentSettings();
    return this.post(
      '/modify_order',
      {
        app_order_id: readInteger(request.app_order_id),
        modified_order_quantity: readInteger(request.modified_order_quantity),
        modified_limit_price: readDecimal(request.modified_limit_price),
        modified_stop_price: readDecimal(request.modified_stop_price),
        modified_order_type: request.modified_order_type ?? 'LIMIT',
        modified_product_type: request.modified_product_type ?? 'NRML',
        modified_disclosed_quantity: readInteger(request.modified_disclosed_quantity ?? 0),
        modified_time_in_force: request.modified_time_in_force ?? settings?.orderDefaults?.timeInForce ?? 'DAY',
      },
      'Modify order error:',
    );
  }

  getOrderBook(): Promise<OrderResult> {
    return this.get('/get_orderbook', 'Get orderbook error:');
  }

  getPositions(): Promise<OrderResult> {
    return this.get('/get_positions', 'Get positions error:');
  }

  getBalance(): Promise<OrderResult> {
    return this.get('/get_balance', 'Get balance error:');
  }
}

/** The terminal window's one client; analysis windows never place orders. */
export const interactiveClient = new InteractiveClient();
