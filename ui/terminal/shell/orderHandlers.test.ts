import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createOrderHandlers,
  OrderEventListeners,
  type HandlerResult,
  type HandlerSettings,
  type OrderGateway,
  type SelectionSnapshot,
} from './orderHandlers';
import { createExitGuard, isExiting } from '../../state/exitGuard';

function setup(selection: Partial<SelectionSnapshot> = {}, settings: HandlerSettings = {}) {
  const answer = vi.fn<() => Promise<HandlerResult>>(async () => ({ success: true }));
  const gateway: OrderGateway<HandlerSettings> = {
    placeOrderWithSplit: vi.fn(answer),
    placeStraddleOrder: vi.fn(answer),
    placeBasketOrdersWithSplit: vi.fn(answer),
    placeSLOrderWithSplit: vi.fn(answer),
    exitPositionWithSplit: vi.fn(answer),
    cancelOrder: vi.fn(answer),
    modifyOrder: vi.fn(answer),
    getOrderBook: vi.fn(answer),
    getPositions: vi.fn(answer),
  };
  const deps = {
    gateway,
    getSettings: () => settings,
    getSelection: () => ({ selectedIndex: 'NIFTY', quantity: 65, ordersDisabled: false, ...selection }),
    showToast: vi.fn(),
    notifyOrderSent: vi.fn(),
    notifyStraddleSent: vi.fn(),
    mergeServerOrders: vi.fn(),
    mergeServerPositions: vi.fn(),
    closeBasket: vi.fn(),
    logError: vi.fn(),
  };
  const reply = (result: HandlerResult) => answer.mockResolvedValueOnce(result);
  return { handlers: createOrderHandlers(deps), deps, gateway, reply };
}

type Setup = ReturnType<typeof setup>;

describe('place order', () => {
  it('refuses while orders are disabled and sends nothing', async () => {
    const { handlers, deps, gateway } = setup({ ordersDisabled: true });
    const result = await handlers.placeOrder(111, 'BUY', 'CE', 23500);
    expect(result).toEqual({ success: false, message: 'Interactive API not connected', blocked: true });
    expect(deps.showToast).toHaveBeenCalledWith('Interactive API not connected', 'error');
    expect(gateway.placeOrderWithSplit).not.toHaveBeenCalled();
  });

  it.each([0, -65, '', 'abc', null])('single orders and straddles refuse quantity %o', async (quantity) => {
    const { handlers, deps, gateway } = setup({ quantity });
    const message = 'Invalid quantity. Please enter a valid quantity in the qty box.';
    expect(await handlers.placeOrder(111, 'BUY', 'CE', 23500)).toEqual({ success: false, message, blocked: true });
    expect(await handlers.placeStraddle(111, 112, 'SELL', 23500)).toEqual({ success: false, message, blocked: true });
    expect(deps.showToast.mock.calls).toEqual([
      [message, 'error'],
      [message, 'error'],
    ]);
    expect(gateway.placeOrderWithSplit).not.toHaveBeenCalled();
    expect(gateway.placeStraddleOrder).not.toHaveBeenCalled();
  });

  it('reports the split counts and the order-sent notice', async () => {
    const { handlers, deps, gateway, reply } = setup({ quantity: 4000 });
    reply({ success: true, total_orders: 3, successful_orders: 3 });
    await handlers.placeOrder(111, 'BUY', 'CE', 23500);
    expect(gateway.placeOrderWithSplit).toHaveBeenCalledWith(111, 'BUY', 4000, 'NIFTY', {});
    expect(deps.showToast).toHaveBeenCalledWith('Placed 3/3 orders for 4000 qty', 'success');
    expect(deps.notifyOrderSent).toHaveBeenCalledWith({
      side: 'BUY',
      quantity: 4000,
      strike: 23500,
      optionType: 'CE',
      underlying: 'NIFTY',
    });
  });

  it('shows no count toast for a single order', async () => {
    const { handlers, deps } = setup();
    await handlers.placeOrder(111, 'SELL', 'PE', 23500);
    expect(deps.showToast).not.toHaveBeenCalled();
    expect(deps.notifyOrderSent).toHaveBeenCalledTimes(1);
  });

  it('takes the overrides and the caller order defaults for this order only', async () => {
    const settings = { orderDefaults: { productType: 'NRML', timeInForce: 'DAY' } };
    const { handlers, gateway } = setup({}, settings);
    await handlers.placeOrder(222, 'SELL', 'PE', 80000, {
      quantityOverride: 40,
      indexOverride: 'SENSEX',
      orderDefaults: { product_type: 'MIS', time_in_force: 'IOC' },
    });
    expect(gateway.placeOrderWithSplit).toHaveBeenCalledWith(222, 'SELL', 40, 'SENSEX', {
      orderDefaults: { productType: 'MIS', timeInForce: 'IOC' },
    });
    expect(settings.orderDefaults.productType).toBe('NRML');
  });

  it('shows the service message on failure', async () => {
    const { handlers, deps, reply } = setup();
    reply({ success: false, message: 'Quantity above freeze limit' });
    await handlers.placeOrder(111, 'BUY', 'CE', 23500);
    expect(deps.showToast).toHaveBeenCalledWith('Order failed: Quantity above freeze limit', 'error');
    expect(deps.notifyOrderSent).not.toHaveBeenCalled();
  });
});

// Each case: the handler call, the reply of the client, the expected toast.
const toastCases: Array<[string, (s: Setup) => Promise<unknown>, HandlerResult, string, string]> = [
  ['straddle failure without message', (s) => s.handlers.placeStraddle(1, 2, 'BUY', 23500), { success: false }, 'Straddle failed: Unknown error', 'error'],
  ['exit of one order', (s) => s.handlers.exitPosition(1, 65, 'NIFTY', 'MIS'), { success: true, time_in_force: 'DAY' }, 'Exit placed (MIS/DAY)', 'success'],
  ['exit split', (s) => s.handlers.exitPosition(1, -3000, 'NIFTY'), { success: true, total_orders: 2, product_type: 'NRML' }, 'Exit placed: 2/2 orders (NRML/DAY)', 'success'],
  ['exit failure without message', (s) => s.handlers.exitPosition(1, 65, 'NIFTY'), { success: false }, 'Exit failed: 0/1 orders placed.', 'error'],
  ['exit partial failure', (s) => s.handlers.exitPosition(1, 4000, 'NIFTY'), { success: false, total_orders: 3, successful_orders: 2, message: '2/3 exit orders placed (partial/failed)' }, 'Exit failed: 2/3 orders placed. 2/3 exit orders placed (partial/failed)', 'error'],
  ['cancel', (s) => s.handlers.cancelOrder(42), { success: true }, 'Order 42 cancelled', 'success'],
  ['cancel failure', (s) => s.handlers.cancelOrder(42), { success: false, message: 'Order not found' }, 'Cancel failed: Order not found', 'error'],
  ['cancel without id', (s) => s.handlers.cancelOrder(undefined), { success: true }, 'Order ID not available', 'error'],
  ['modify', (s) => s.handlers.modifyOrder({ app_order_id: 7 }), { success: true }, 'Order 7 modified', 'success'],
  ['modify failure', (s) => s.handlers.modifyOrder({ app_order_id: 7 }), { success: false, message: 'x' }, 'Modify failed: x', 'error'],
  ['modify without id', (s) => s.handlers.modifyOrder({}), { success: true }, 'Order ID not available', 'error'],
  ['SL-L on a long', (s) => s.handlers.placeStopLossLimit(1, 65, 90, 89.5, 'NIFTY', 'MIS'), { success: true }, 'SL-L set: SELL (MIS/DAY) @ T:90 L:89.5', 'success'],
  ['SL-L split', (s) => s.handlers.placeStopLossLimit(1, -4000, 110, 111, 'NIFTY'), { success: true, total_orders: 3 }, 'SL-L set: 3/3 orders (NRML/DAY) @ T:110 L:111', 'success'],
  ['SL-L failure', (s) => s.handlers.placeStopLossLimit(1, 65, 90, 89.5, 'NIFTY'), { success: false }, 'SL-L failed: Unknown error', 'error'],
  ['basket', (s) => s.handlers.executeBasket([]), { success: true, total_orders: 2, successful_orders: 2 }, 'Basket placed: 2/2 orders', 'success'],
  ['basket failure without counts', (s) => s.handlers.executeBasket([]), { success: false }, 'Basket failed: 0/0 orders placed.', 'error'],
  ['order book', (s) => s.handlers.refreshOrders(), { success: true, data: { result: [] } }, 'Orderbook synced', 'success'],
  ['order book refused', (s) => s.handlers.refreshOrders(), { success: false }, 'Failed to sync orderbook', 'error'],
  ['positions', (s) => s.handlers.refreshPositions(), { success: true, data: { result: { positionList: [] } } }, 'Positions synced', 'success'],
];

describe('handler toasts', () => {
  it.each(toastCases)('%s', async (_name, call, result, message, kind) => {
    const s = setup();
    s.reply(result);
    await call(s);
    expect(s.deps.showToast).toHaveBeenCalledWith(message, kind);
  });
});

describe('exit guard', () => {
  it('a double click on Exit sends one exit; the position can be exited again once the answer is in', async () => {
    const guard = createExitGuard();
    const s = setup();
    const handlers = createOrderHandlers({ ...s.deps, exitGuard: guard, exitGuardOptions: { settleMs: 0 } });
    let answer!: (result: HandlerResult) => void;
    vi.mocked(s.gateway.exitPositionWithSplit).mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const first = handlers.exitPosition(111, 65, 'NIFTY');
    const second = await handlers.exitPosition(111, 65, 'NIFTY');
    expect(second).toMatchObject({ success: false, refused: true, message: 'Exit already in progress' });
    expect(s.deps.showToast).toHaveBeenCalledWith('Exit already in progress for instrument 111', 'warning');
    expect(isExiting(guard, 111)).toBe(true);
    // Another instrument is not held up by this one.
    await handlers.exitPosition(222, -20, 'SENSEX');
    answer({ success: true });
    await first;
    expect(isExiting(guard, 111)).toBe(false);
    await handlers.exitPosition(111, 65, 'NIFTY');
    expect(vi.mocked(s.gateway.exitPositionWithSplit).mock.calls.map((call) => call[0])).toEqual([111, 222, 111]);
  });

  it('holds an accepted exit for the settle time, and releases a failed one at once', async () => {
    const guard = createExitGuard();
    const s = setup();
    const timers: Array<() => void> = [];
    const handlers = createOrderHandlers({ ...s.deps, exitGuard: guard, exitGuardOptions: { schedule: (run) => timers.push(run) } });
    s.reply({ success: true });
    await handlers.exitPosition(111, 65, 'NIFTY');
    expect(isExiting(guard, 111)).toBe(true);
    timers.forEach((run) => run());
    expect(isExiting(guard, 111)).toBe(false);
    s.reply({ success: false, message: 'RMS rejected' });
    await handlers.exitPosition(111, 65, 'NIFTY');
    expect(isExiting(guard, 111)).toBe(false);
    vi.mocked(s.gateway.exitPositionWithSplit).mockRejectedValueOnce(new Error('boom'));
    await expect(handlers.exitPosition(111, 65, 'NIFTY')).rejects.toThrow('boom');
    expect(isExiting(guard, 111)).toBe(false);
  });
});

describe('handlers that refuse while orders are disabled', () => {
  it('straddle, SL-L and basket send nothing', async () => {
    const s = setup({ ordersDisabled: true });
    await s.handlers.placeStraddle(1, 2, 'BUY', 23500);
    await s.handlers.placeStopLossLimit(1, 65, 90, 89, 'NIFTY');
    expect(await s.handlers.executeBasket([{ instrumentId: 1, quantity: 65, side: 'BUY' }])).toEqual({
      success: false,
      message: 'Interactive API not connected',
    });
    expect(s.gateway.placeStraddleOrder).not.toHaveBeenCalled();
    expect(s.gateway.placeSLOrderWithSplit).not.toHaveBeenCalled();
    expect(s.gateway.placeBasketOrdersWithSplit).not.toHaveBeenCalled();
    expect(s.deps.showToast).toHaveBeenCalledTimes(3);
  });
});

describe('refresh', () => {
  let s: Setup;
  beforeEach(() => {
    s = setup();
  });

  it('merges the order book from orderList or the first list', async () => {
    s.reply({ success: true, data: { result: { orderList: [{ AppOrderID: 1 }] } } });
    await s.handlers.refreshOrders();
    expect(s.deps.mergeServerOrders).toHaveBeenCalledWith([{ AppOrderID: 1 }]);
    s.reply({ success: true, data: { result: { count: 1, orders: [{ AppOrderID: 2 }] } } });
    await s.handlers.refreshOrders();
    expect(s.deps.mergeServerOrders).toHaveBeenLastCalledWith([{ AppOrderID: 2 }]);
  });

  it('turns a thrown error into its own toast', async () => {
    vi.mocked(s.gateway.getOrderBook).mockRejectedValueOnce(new Error('boom'));
    vi.mocked(s.gateway.getPositions).mockRejectedValueOnce(new Error('boom'));
    await s.handlers.refreshOrders();
    await s.handlers.refreshPositions();
    expect(s.deps.showToast.mock.calls).toEqual([
      ['Error refreshing orders', 'error'],
      ['Error fetching positions', 'error'],
    ]);
    expect(s.deps.logError).toHaveBeenCalledWith('Fetch positions error:', expect.any(Error));
  });

  it("reads one order's status from the book, and null when the book has no answer or no such order", async () => {
    s.reply({ success: true, data: { result: [{ AppOrderID: 9, OrderStatus: 'Trigger Pending' }, { AppOrderID: 10, OrderStatus: 'Filled' }] } });
    expect(await s.handlers.getOrderStatus(9)).toBe('Trigger Pending');
    s.reply({ success: true, data: { result: [{ AppOrderID: 10, OrderStatus: 'Filled' }] } });
    expect(await s.handlers.getOrderStatus('9')).toBeNull();
    s.reply({ success: false, message: 'HTTP 500' });
    expect(await s.handlers.getOrderStatus(10)).toBeNull();
  });

  it('merges an empty position list when the answer has none', async () => {
    s.reply({ success: true, data: { result: {} } });
    await s.handlers.refreshPositions();
    expect(s.deps.mergeServerPositions).toHaveBeenCalledWith([]);
  });
});

it('a basket closes the dialog only on success', async () => {
  const s = setup();
  s.reply({ success: false, message: 'Invalid basket item(s): 2' });
  await s.handlers.executeBasket([]);
  expect(s.deps.closeBasket).not.toHaveBeenCalled();
  await s.handlers.executeBasket([]);
  expect(s.deps.closeBasket).toHaveBeenCalledTimes(1);
});

it('tells every order-event listener even when one throws', () => {
  const logError = vi.fn();
  const listeners = new OrderEventListeners<string>(logError);
  const seen: string[] = [];
  listeners.subscribe(() => {
    throw new Error('bad listener');
  });
  const unsubscribe = listeners.subscribe((order) => seen.push(order));
  listeners.notify('filled-1');
  unsubscribe();
  listeners.notify('filled-2');
  expect(seen).toEqual(['filled-1']);
  expect(logError).toHaveBeenCalledWith('Order event listener error:', expect.any(Error));
});
