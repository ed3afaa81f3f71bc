// The order handlers the shell gives to the panels. They add the user-facing messages around
// the interactive client; the client itself never raises and answers with result records.
import { guardExit, isExitRefusal, type ExitGuard, type GuardOptions } from '../../state/exitGuard';
import { extractOrderList, extractPositionList } from '../../state/orderRecords';

export type ToastKind = 'success' | 'error' | 'warning' | 'info' | 'loading';

export interface HandlerResult {
  success?: unknown;
  message?: unknown;
  total_orders?: unknown;
  successful_orders?: unknown;
  product_type?: unknown;
  time_in_force?: unknown;
  data?: unknown;
  [field: string]: unknown;
}

export interface HandlerSettings {
  orderDefaults?: { productType?: string; timeInForce?: string };
}

export interface BasketItemInput {
  instrumentId: number | string;
  quantity: number | string;
  side: string;
  index?: string;
}

export interface ModifyRequestInput {
  app_order_id?: number | string | null;
}

/** The parts of the interactive client the handlers use. */
export interface OrderGateway<S> {
  placeOrderWithSplit(id: number | string, side: string, quantity: number, index: string, settings?: S | null): Promise<HandlerResult>;
  placeStraddleOrder(callId: number | string, putId: number | string, side: string, quantity: number, index: string, settings?: S | null): Promise<HandlerResult>;
  placeBasketOrdersWithSplit(items: readonly BasketItemInput[], index?: string, settings?: S | null): Promise<HandlerResult>;
  placeSLOrderWithSplit(id: number | string, side: string, quantity: number, trigger: number, limit: number, index: string, settings?: S | null, productType?: string): Promise<HandlerResult>;
  exitPositionWithSplit(id: number | string, netQuantity: number, index: string, settings?: S | null, productType?: string): Promise<HandlerResult>;
  cancelOrder(orderId: number | string): Promise<HandlerResult>;
  modifyOrder(request: never): Promise<HandlerResult>;
  getOrderBook(): Promise<HandlerResult>;
  getPositions(): Promise<HandlerResult>;
}

export interface OrderNotice {
  side: string;
  quantity: number;
  strike?: number | string;
  optionType?: string;
  underlying?: string;
}

export interface SelectionSnapshot {
  selectedIndex: string;
  quantity: number | string | null | undefined;
  ordersDisabled: boolean;
}

export interface OrderHandlerDeps<S extends HandlerSettings> {
  gateway: OrderGateway<S>;
  getSettings: () => S;
  getSelection: () => SelectionSnapshot;
  showToast: (message: string, kind: ToastKind) => void;
  notifyOrderSent: (order: OrderNotice) => void;
  notifyStraddleSent: (order: OrderNotice) => void;
  mergeServerOrders: (orders: unknown[]) => void;
  mergeServerPositions: (positions: unknown[]) => void;
  closeBasket: () => void;
  logError?: (...parts: unknown[]) => void;
  /** One exit at a time per instrument, shared with every other exit path of the window. */
  exitGuard?: ExitGuard;
  exitGuardOptions?: GuardOptions;
}

export const notConnectedMessage = 'Interactive API not connected';
export const invalidQuantityMessage = 'Invalid quantity. Please enter a valid quantity in the qty box.';

function count(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value);
}

function isPresentId(id: unknown): id is number | string {
  return id !== undefined && id !== null && id !== '';
}

function readQuantity(value: SelectionSnapshot['quantity']): number | null {
  const quantity = typeof value === 'string' ? Number(value) : value;
  return typeof quantity === 'number' && Number.isFinite(quantity) && quantity > 0 ? quantity : null;
}

export interface PlaceOrderOptions {
  quantityOverride?: number | null;
  indexOverride?: string | null;
  orderDefaults?: { product_type?: string; time_in_force?: string } | null;
}

export type OrderEventListener<O> = (order: O) => void;

/** Functions told of final order statuses; one that throws does not stop the others. */
export class OrderEventListeners<O> {
  private readonly listeners = new Set<OrderEventListener<O>>();

  constructor(private readonly logError: (...parts: unknown[]) => void = console.error) {}

  readonly subscribe = (listener: OrderEventListener<O>): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  notify(order: O): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(order);
      } catch (error) {
        this.logError('Order event listener error:', error);
      }
    }
  }
}

export function createOrderHandlers<S extends HandlerSettings>(deps: OrderHandlerDeps<S>) {
  const logError = deps.logError ?? console.error;

  function refuseWhileDisabled(): HandlerResult | null {
    if (!deps.getSelection().ordersDisabled) return null;
    deps.showToast(notConnectedMessage, 'error');
    return { success: false, message: notConnectedMessage, blocked: true };
  }

  async function placeOrder(
    instrumentId: number | string,
    side: string,
    optionType: string,
    strike: number | string,
    options: PlaceOrderOptions = {},
  ): Promise<HandlerResult> {
    const refused = refuseWhileDisabled();
    if (refused) return refused;
    const selection = deps.getSelection();
    const quantity = readQuantity(options.quantityOverride ?? selection.quantity);
    if (quantity === null) {
      deps.showToast(invalidQuantityMessage, 'error');
      return { success: false, message: invalidQuantityMessage, blocked: true };
    }
    const index = options.indexOverride || selection.selectedIndex;
    const current = deps.getSettings();
    const settings: S = options.orderDefaults
      ? {
          ...current,
          orderDefaults: {
            productType: options.orderDefaults.product_type,
            timeInForce: options.orderDefaults.time_in_force,
          },
        }
      : current;
    const result = await deps.gateway.placeOrderWithSplit(instrumentId, side, quantity, index, settings);
    if (result.success) {
      const total = count(result.total_orders, 1);
      if (total > 1) {
        deps.showToast(`Placed ${count(result.successful_orders, 1)}/${total} orders for ${quantity} qty`, 'success');
      }
      deps.notifyOrderSent({ side, quantity, strike, optionType, underlying: index });
    } else {
      deps.showToast(`Order failed: ${text(result.message) || 'Unknown error'}`, 'error');
    }
    return result;
  }

  async function placeStraddle(
    callId: number | string,
    putId: number | string,
    side: string,
    strike: number | string,
  ): Promise<HandlerResult> {
    const refused = refuseWhileDisabled();
    if (refused) return refused;
    const { selectedIndex } = deps.getSelection();
    const units = readQuantity(deps.getSelection().quantity);
    if (units === null) {
      deps.showToast(invalidQuantityMessage, 'error');
      return { success: false, message: invalidQuantityMessage, blocked: true };
    }
    const result = await deps.gateway.placeStraddleOrder(callId, putId, side, units, selectedIndex, deps.getSettings());
    if (result.success) {
      deps.notifyStraddleSent({ side, quantity: units, strike, underlying: selectedIndex });
    } else {
      deps.showToast(`Straddle failed: ${text(result.message) || 'Unknown error'}`, 'error');
    }
    return result;
  }

  async function refreshOrders(): Promise<void> {
    try {
      const list = extractOrderList(await deps.gateway.getOrderBook(), true);
      if (list) {
        deps.mergeServerOrders(list);
        deps.showToast('Orderbook synced', 'success');
      } else {
        deps.showToast('Failed to sync orderbook', 'error');
      }
    } catch (error) {
      logError('Refresh orders error:', error);
      deps.showToast('Error refreshing orders', 'error');
    }
  }

  async function refreshPositions(): Promise<void> {
    try {
      const list = extractPositionList(await deps.gateway.getPositions());
      if (list) {
        deps.mergeServerPositions(list);
        deps.showToast('Positions synced', 'success');
      } else {
        // A refused refresh must not look like a quiet success.
        deps.showToast('Error fetching positions', 'error');
      }
    } catch (error) {
      logError('Fetch positions error:', error);
      deps.showToast('Error fetching positions', 'error');
    }
  }

  async function exitPosition(
    instrumentId: number | string,
    netQuantity: number,
    index: string,
    productType = 'NRML',
  ): Promise<HandlerResult> {
    const settings = deps.getSettings();
    const send = () => deps.gateway.exitPositionWithSplit(instrumentId, netQuantity, index, settings, productType);
    const result = deps.exitGuard ? await guardExit(deps.exitGuard, instrumentId, send, deps.exitGuardOptions) : await send();
    if (isExitRefusal(result)) {
      deps.showToast(`${result.message} for instrument ${instrumentId}`, 'warning');
      return { ...result };
    }
    const total = count(result.total_orders, 1);
    if (result.success) {
      const successful = count(result.successful_orders, total);
      const product = text(result.product_type) || productType || 'NRML';
      const validity = text(result.time_in_force) || settings.orderDefaults?.timeInForce || 'DAY';
      deps.showToast(
        total > 1
          ? `Exit placed: ${successful}/${total} orders (${product}/${validity})`
          : `Exit placed (${product}/${validity})`,
        'success',
      );
    } else {
      const successful = count(result.successful_orders, 0);
      deps.showToast(`Exit failed: ${successful}/${total} orders placed. ${text(result.message)}`.trimEnd(), 'error');
    }
    return result;
  }

  async function cancelOrder(orderId: number | string | null | undefined): Promise<HandlerResult> {
    if (!isPresentId(orderId)) {
      deps.showToast('Order ID not available', 'error');
      return { success: false, message: 'Order ID not available' };
    }
    const result = await deps.gateway.cancelOrder(orderId);
    if (result.success) deps.showToast(`Order ${orderId} cancelled`, 'success');
    else deps.showToast(`Cancel failed: ${text(result.message)}`, 'error');
    return result;
  }

  /** The order's status in the broker's book now; null when the book cannot be read or lacks it. */
  async function getOrderStatus(orderId: number | string): Promise<string | null> {
    try {
      const list = extractOrderList(await deps.gateway.getOrderBook(), true);
      const found = list?.find((raw) => typeof raw === 'object' && raw !== null && String((raw as Record<string, unknown>).AppOrderID) === String(orderId));
      const status = found ? (found as Record<string, unknown>).OrderStatus : undefined;
      return typeof status === 'string' && status ? status : null;
    } catch (error) {
      logError('Order status lookup error:', error);
      return null;
    }
  }

  async function modifyOrder(request: ModifyRequestInput): Promise<HandlerResult> {
    if (!isPresentId(request.app_order_id)) {
      deps.showToast('Order ID not available', 'error');
      return { success: false, message: 'Order ID not available' };
    }
    const result = await deps.gateway.modifyOrder(request as never);
    if (result.success) deps.showToast(`Order ${request.app_order_id} modified`, 'success');
    else deps.showToast(`Modify failed: ${text(result.message)}`, 'error');
    return result;
  }

  async function placeStopLossLimit(
    instrumentId: number | string,
    netQuantity: number,
    trigger: number,
    limit: number,
    index: string,
    productType?: string,
  ): Promise<HandlerResult> {
    const refused = refuseWhileDisabled();
    if (refused) return refused;
    const settings = deps.getSettings();
    const side = netQuantity > 0 ? 'SELL' : 'BUY';
    const product = productType || settings.orderDefaults?.productType || 'NRML';
    const result = await deps.gateway.placeSLOrderWithSplit(
      instrumentId,
      side,
      Math.abs(netQuantity),
      trigger,
      limit,
      index,
      settings,
      product,
    );
    if (result.success) {
      const validity = settings.orderDefaults?.timeInForce || 'DAY';
      const total = count(result.total_orders, 1);
      const successful = count(result.successful_orders, total);
      deps.showToast(
        total > 1
          ? `SL-L set: ${successful}/${total} orders (${product}/${validity}) @ T:${trigger} L:${limit}`
          : `SL-L set: ${side} (${product}/${validity}) @ T:${trigger} L:${limit}`,
        'success',
      );
    } else {
      deps.showToast(`SL-L failed: ${text(result.message) || 'Unknown error'}`, 'error');
    }
    return result;
  }

  async function executeBasket(items: readonly BasketItemInput[]): Promise<HandlerResult> {
    if (deps.getSelection().ordersDisabled) {
      deps.showToast(notConnectedMessage, 'error');
      return { success: false, message: notConnectedMessage };
    }
    const { selectedIndex } = deps.getSelection();
    const result = await deps.gateway.placeBasketOrdersWithSplit(items, selectedIndex, deps.getSettings());
    const total = count(result.total_orders, 0);
    const successful = count(result.successful_orders, 0);
    if (result.success) {
      deps.showToast(`Basket placed: ${successful}/${total} orders`, 'success');
      deps.closeBasket();
    } else {
      deps.showToast(`Basket failed: ${successful}/${total} orders placed. ${text(result.message)}`.trim(), 'error');
    }
    return result;
  }

  return {
    placeOrder,
    placeStraddle,
    refreshOrders,
    refreshPositions,
    exitPosition,
    cancelOrder,
    getOrderStatus,
    modifyOrder,
    placeStopLossLimit,
    executeBasket,
  };
}

export type OrderHandlers = ReturnType<typeof createOrderHandlers>;
