import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createExitGuard, EXIT_SETTLE_MS, guardExit, isExiting } from '../state/exitGuard';
import type { ChainRow } from '../state/optionChainStore';
import type { IndexName } from '../state/tradingSettings';
import { getStatusText, type Automation } from './automationRecord';
import { createAutomationEngine, type OrderRequest, type PlacementResult, type WatchedOrder } from './automationEngine';

const START = new Date(2026, 11, 15, 10, 0, 0).getTime();
const CE_24000 = 1001;
const CE_24000_NEXT = 2001;

const chainOf = (rows: Array<[strike: number, ce: number, pe: number]>): ChainRow[] =>
  rows.map(([strike, ce_id, pe_id]) => ({ strike, ce_id, pe_id }));

const armedRow = (patch: Partial<Automation> = {}): Automation => ({
  id: 1,
  index: 'NIFTY',
  strikeType: 'specific',
  strikeOffset: 0,
  specificStrike: '24000',
  optionType: 'CE',
  orderSide: 'BUY',
  condition: 'price_above',
  triggerPrice: '100',
  stopLoss: 0,
  target: 0,
  quantity: 65,
  status: 'active',
  triggered: false,
  completed: false,
  instrumentId: CE_24000,
  ...patch,
});

/** A filled row watching its stop-loss and target. */
const monitoringRow = (patch: Partial<Automation> = {}): Automation =>
  armedRow({ triggered: true, fillPrice: 100, stopLoss: 10, target: 20, triggeredAtMs: START - 5000, orderIds: ['E1'], ...patch });

function setUp(stored?: Automation[] | string | null, pricesLive?: () => boolean) {
  const ltp = new Map<number, number>();
  const chains: Record<IndexName, Record<string, ChainRow[]>> = {
    NIFTY: { '2026-12-15': chainOf([[23950, 1000, 1100], [24000, CE_24000, 1101]]), '2026-12-22': chainOf([[24000, CE_24000_NEXT, 2101]]) },
    SENSEX: { '2026-12-17': chainOf([[80000, 3001, 3101]]) },
  };
  const expiries: Record<IndexName, string> = { NIFTY: '2026-12-15', SENSEX: '2026-12-17' };
  let orders: WatchedOrder[] = [];
  let ticks = 1;
  let saved: string | null = stored === undefined || stored === null ? null : typeof stored === 'string' ? stored : JSON.stringify(stored);
  const answers: Array<PlacementResult | Error | 'hang'> = [];
  const requests: OrderRequest[] = [];
  const pending: Array<(result: PlacementResult) => void> = [];
  const alert = vi.fn();
  const toast = vi.fn();
  const logError = vi.fn();
  const guard = createExitGuard();

  const engine = createAutomationEngine({
    now: () => Date.now(),
    timers: { set: (callback, ms) => setTimeout(callback, ms), clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>) },
    placeOrder: (request) => {
      requests.push(request);
      const answer = answers.shift() ?? { success: true, order_ids: [`O${requests.length}`] };
      if (answer === 'hang') return new Promise((resolve) => pending.push(resolve));
      return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
    },
    exitGuard: guard,
    storage: { read: () => saved, write: (list) => void (saved = JSON.stringify(list)) },
    market: { getChainRows: (index) => chains[index][expiries[index]] ?? [], getLtp: (id) => ltp.get(id) ?? 0 },
    getTriggerTicks: () => ticks,
    getOrders: () => orders,
    getNewRowDefaults: () => ({ index: 'NIFTY', quantity: 65 }),
    alert,
    showToast: toast,
    logError,
    pricesLive,
  });

  const t = {
    engine,
    guard,
    requests,
    pending,
    answers,
    alert,
    toast,
    logError,
    chains,
    expiries,
    row: (id = 1) => engine.store.getState().automations.find((row) => row.id === id)!,
    logs: () => engine.store.getState().logs.map((line) => line.replace(/^\[\d\d:\d\d:\d\d\] /, '')),
    saved: () => JSON.parse(saved ?? 'null') as Automation[] | null,
    setTicks: (value: number) => void (ticks = value),
    /** One price of a leg, and the evaluation pass that a price change runs. */
    price: (id: number, value: number) => {
      ltp.set(id, value);
      engine.evaluate();
    },
    setOrders: (next: WatchedOrder[]) => {
      orders = next;
      engine.watchOrders();
    },
    settle: () => vi.advanceTimersByTimeAsync(0),
  };
  engine.start();
  return t;
}

const order = (orderId: string, status: string, quantity = 65, fillPrice = 0): WatchedOrder => ({ orderId, status, quantity, fillPrice });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(START);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('start', () => {
  it('starts with one draft of the current index and quantity when nothing is stored', () => {
    const t = setUp(null);
    expect(t.engine.store.getState().automations).toMatchObject([{ status: 'draft', index: 'NIFTY', quantity: 65, triggerPrice: '', stopLoss: 0 }]);
  });

  it('starts empty and logs when the stored text is not a list', () => {
    const t = setUp('{oops');
    expect(t.engine.store.getState().automations).toEqual([]);
    expect(t.logError).toHaveBeenCalledWith('Failed to load automations:', expect.anything());
  });
});

describe('Set', () => {
  it.each<{ name: string; patch: Partial<Automation>; ltp?: number; status: string; log?: string; alerted?: boolean }>([
    { name: 'no trigger price', patch: { triggerPrice: '' }, status: 'draft', alerted: true },
    { name: 'no strike', patch: { specificStrike: '' }, status: 'draft', log: '⚠️ Error: Please select a strike for NIFTY' },
    { name: 'strike not in the chain', patch: { specificStrike: 24500 }, status: 'draft', log: '⚠️ Error: Strike 24500 not found in NIFTY option chain' },
    { name: 'armed with a price', patch: {}, ltp: 95.5, status: 'active', log: '▶️ Activated: NIFTY 24000 CE. Current: 95.5, Trigger: 100' },
    { name: 'armed before any price', patch: {}, status: 'active', log: '⚠️ Warning: No LTP data for NIFTY 24000 CE. Waiting...' },
  ])('$name', ({ patch, ltp, status, log, alerted }) => {
    const t = setUp([armedRow({ status: 'draft', instrumentId: undefined, ...patch })]);
    if (ltp) t.price(CE_24000, ltp);
    t.engine.arm(1);
    expect(t.row().status).toBe(status);
    expect(t.alert).toHaveBeenCalledTimes(alerted ? 1 : 0);
    if (log) expect(t.logs()).toContain(log);
    if (status === 'active') {
      expect(t.row()).toMatchObject({ instrumentId: CE_24000, triggered: false, orderIds: [], fillPrice: 0, createdAt: '10:00:00' });
      expect(t.saved()![0]!.status).toBe('active');
    }
  });

  it('edits only drafts, and only their own fields', () => {
    const t = setUp([armedRow({ status: 'draft' }), armedRow({ id: 2 })]);
    t.engine.editDraft(1, { triggerPrice: '120', status: 'completed' } as Partial<Automation>);
    t.engine.editDraft(2, { triggerPrice: '120' });
    expect([t.row(1).triggerPrice, t.row(1).status, t.row(2).triggerPrice]).toEqual(['120', 'draft', '100']);
  });
});

describe('entry trigger', () => {
  it.each<{ name: string; condition: Automation['condition']; ticks: number; prices: number[]; firesAt: number | null }>([
    { name: 'equals fires within half a point above', condition: 'price_equals', ticks: 1, prices: [100.5, 100.45], firesAt: 1 },
    { name: 'equals fires within half a point below', condition: 'price_equals', ticks: 1, prices: [99.5, 99.55], firesAt: 1 },
    { name: 'equals does not fire at 100.50', condition: 'price_equals', ticks: 1, prices: [100.5, 101, 100.5], firesAt: null },
    { name: 'above needs distinct confirming ticks', condition: 'price_above', ticks: 2, prices: [101, 101, 102], firesAt: 2 },
    { name: 'above is strict', condition: 'price_above', ticks: 1, prices: [100, 100.05], firesAt: 1 },
    { name: 'below', condition: 'price_below', ticks: 1, prices: [100, 99.95], firesAt: 1 },
    { name: 'a false tick restarts the count', condition: 'price_above', ticks: 2, prices: [101, 99, 102, 103], firesAt: 3 },
  ])('$name', ({ condition, ticks, prices, firesAt }) => {
    const t = setUp([armedRow({ condition })]);
    t.setTicks(ticks);
    const calls = prices.map((price) => {
      t.price(CE_24000, price);
      return t.requests.length;
    });
    expect(calls.findIndex((count) => count > 0)).toBe(firesAt ?? -1);
  });

  it('holds while the feed is stale, says so once, and triggers on the first live price', () => {
    let live = false;
    const t = setUp([armedRow({ condition: 'price_above' })], () => live);
    t.price(CE_24000, 101);
    t.price(CE_24000, 102);
    expect(t.requests).toHaveLength(0);
    expect(t.logs().filter((line) => line.startsWith('⏸ Held'))).toHaveLength(1);
    live = true;
    t.price(CE_24000, 102.5);
    expect(t.requests).toHaveLength(1);
  });

  it('a missing price never triggers, not even a "below" row', () => {
    const t = setUp([armedRow({ condition: 'price_below' })]);
    t.price(CE_24000, 0);
    t.price(CE_24000 + 5, 50);
    expect(t.requests).toHaveLength(0);
  });

  it.each([
    ['not a number', 'abc', 1],
    ['zero', 0, 1],
    ['text of units', '130', 130],
  ])('sends the row’s leg, side and index; a quantity that is %s sends %s', (_name, quantity, units) => {
    const t = setUp([armedRow({ quantity, orderSide: 'SELL', condition: 'price_below' })]);
    t.price(CE_24000, 99);
    expect(t.requests).toEqual([{ instrumentId: CE_24000, side: 'SELL', optionType: 'CE', strike: 24000, quantity: units, index: 'NIFTY' }]);
    expect(t.row()).toMatchObject({ status: 'pending_order', triggered: true, triggeredAtMs: START, triggeredAt: '10:00:00', fillPrice: 99, currentPrice: 99 });
    expect(t.logs()).toContain('⚡ Triggered: NIFTY 24000 CE @ 99 (price_below 100)');
  });

  it('sends one entry while the first is on its way, however many ticks follow', async () => {
    const t = setUp([armedRow()]);
    t.answers.push('hang');
    for (const price of [101, 102, 103, 104]) t.price(CE_24000, price);
    expect(t.requests).toHaveLength(1);
    t.pending[0]!({ success: true, order_ids: ['A1'] });
    await t.settle();
    t.price(CE_24000, 105);
    expect(t.requests).toHaveLength(1);
    expect(t.row()).toMatchObject({ status: 'pending_order', orderIds: ['A1'], orderId: 'A1' });
  });

  it('follows the expiry selected for its index until it triggers', () => {
    const t = setUp([armedRow()]);
    t.price(CE_24000, 99);
    t.expiries.NIFTY = '2026-12-22';
    t.price(CE_24000, 101); // the old expiry's leg no longer counts
    expect(t.requests).toHaveLength(0);
    t.price(CE_24000_NEXT, 101);
    expect(t.requests.map((request) => request.instrumentId)).toEqual([CE_24000_NEXT]);
    expect(t.row().instrumentId).toBe(CE_24000_NEXT);
  });

  it('stops triggering while the selected chain lacks its strike, and goes on once one holds it', () => {
    const t = setUp([armedRow({ specificStrike: 24100 })]);
    t.price(CE_24000, 150);
    expect(t.requests).toHaveLength(0);
    t.chains.NIFTY['2026-12-15'] = [...t.chains.NIFTY['2026-12-15']!, { strike: 24100, ce_id: 1002, pe_id: 1102 }];
    t.price(1002, 150);
    expect(t.requests).toHaveLength(1);
  });
});

describe('entry result', () => {
  it.each<{ name: string; answer: PlacementResult | Error; status: string; log: string; reason?: string; orderIds?: string[] }>([
    { name: 'one order', answer: { success: true, order_id: 77 }, status: 'pending_order', log: '📝 Order Sent: 77. Waiting for fill...', orderIds: ['77'] },
    {
      name: 'split order',
      answer: { success: true, order_ids: ['A', '', 'B'], total_orders: 2 },
      status: 'pending_order',
      log: '📝 Orders Sent: 2/2 (IDs: A, B). Waiting for fills...',
      orderIds: ['A', 'B'],
    },
    { name: 'an id missing', answer: { success: true, order_ids: ['A'], total_orders: 2 }, status: 'paused', log: '❌ Order Rejected: Missing order IDs (1/2)', reason: 'Missing order IDs (1/2)' },
    {
      name: 'partly placed',
      answer: { success: false, order_ids: ['A'], total_orders: 3, successful_orders: 1 },
      status: 'paused',
      log: '❌ Order Rejected: 1/3 orders placed (partial success)',
      reason: '1/3 orders placed (partial success)',
    },
    { name: 'refused by the handler', answer: { success: false, message: 'Interactive API not connected', blocked: true } as PlacementResult, status: 'paused', log: '❌ Order Rejected: Interactive API not connected', reason: 'Interactive API not connected' },
    { name: 'broker description', answer: { success: false, response: { description: 'RMS: margin' } }, status: 'paused', log: '❌ Order Rejected: RMS: margin', reason: 'RMS: margin' },
    { name: 'nothing said', answer: {}, status: 'paused', log: '❌ Order Rejected: Unknown error', reason: 'Unknown error' },
    { name: 'raised', answer: new Error('socket closed'), status: 'paused', log: '❌ Exception placing order: socket closed', reason: 'socket closed' },
  ])('$name', async ({ answer, status, log, reason, orderIds }) => {
    const t = setUp([armedRow()]);
    t.answers.push(answer);
    t.price(CE_24000, 101);
    await t.settle();
    expect(t.row().status).toBe(status);
    expect(t.logs()).toContain(log);
    if (reason) {
      expect(t.row()).toMatchObject({ triggered: false, orderFailed: true, failReason: reason, orderIds: [], orderId: null });
      expect(getStatusText(t.row()).text).toBe(`Failed: ${reason}`);
    } else {
      expect(t.row()).toMatchObject({ orderIds, orderFailed: false });
    }
    expect(t.saved()![0]!.status).toBe(status);
  });

  it('a failed row resumed is armed again for its trigger', async () => {
    const t = setUp([armedRow()]);
    t.answers.push({ success: false, message: 'no' });
    t.price(CE_24000, 101);
    await t.settle();
    t.engine.togglePause(1);
    expect(t.row()).toMatchObject({ status: 'active', orderFailed: false, failReason: '' });
    t.price(CE_24000, 102);
    expect(t.requests).toHaveLength(2);
  });
});

describe('order watch deadlines', () => {
  it.each<{ name: string; answer: PlacementResult | 'hang'; book: WatchedOrder[]; deadline: number; reason: string; log: string }>([
    { name: 'no order id', answer: 'hang', book: [], deadline: 10_000, reason: 'Order placement timeout', log: '⏱️ Timeout: Order ID not received after 10s. Marking as failed.' },
    { name: 'ids not in the book', answer: { success: true, order_ids: ['A', 'B'] }, book: [order('A', 'Open')], deadline: 20_000, reason: 'Order(s) not found in orderbook', log: '⏱️ Timeout: 1 order(s) not found in orderbook after 20s. Marking as failed.' },
    { name: 'orders still open', answer: { success: true, order_ids: ['A'] }, book: [order('A', 'PartiallyFilled')], deadline: 60_000, reason: 'Order confirmation timeout', log: '⏱️ Timeout: Order confirmation pending > 60s. Marking as failed.' },
  ])('$name fails the row after $deadline ms', async ({ answer, book, deadline, reason, log }) => {
    const t = setUp([armedRow()]);
    t.answers.push(answer);
    t.price(CE_24000, 101);
    await t.settle();
    t.setOrders(book);
    await vi.advanceTimersByTimeAsync(deadline - 1);
    expect(t.row().status).toBe('pending_order');
    await vi.advanceTimersByTimeAsync(2);
    expect(t.row()).toMatchObject({ status: 'paused', triggered: false, orderFailed: true, failReason: reason });
    expect(t.logs().filter((line) => line === log)).toHaveLength(1);
  });

  it.each(['Rejected', 'CANCELLED', 'Canceled'])('an order %s fails the row at once', async (status) => {
    const t = setUp([armedRow()]);
    t.price(CE_24000, 101);
    await t.settle();
    t.setOrders([order('O1', status)]);
    expect(t.row()).toMatchObject({ status: 'paused', failReason: `Order ${status}` });
    t.setOrders([order('O1', status)]);
    expect(t.logs().filter((line) => line === `❌ Order ${status}: O1`)).toHaveLength(1);
  });

  it('averages a two-leg fill by quantity and then watches the stop-loss and target', async () => {
    const t = setUp([armedRow({ stopLoss: 10, target: 20, quantity: 2000 })]);
    t.answers.push({ success: true, order_ids: ['A', 'B'], total_orders: 2 });
    t.price(CE_24000, 101);
    await t.settle();
    expect(getStatusText(t.row()).text).toBe('Order pending (2 legs)');
    t.setOrders([order('A', 'Filled', 1755, 100), order('B', 'Open', 245)]);
    expect(t.row().status).toBe('pending_order');
    t.setOrders([order('A', 'Filled', 1755, 100), order('B', 'Filled', 245, 100.4)]);
    expect(t.row().status).toBe('active');
    expect(t.row().fillPrice).toBeCloseTo(100.049, 6);
    expect(t.logs()).toEqual(expect.arrayContaining(['✅ Order Filled: 2/2 leg(s) @ 100.05', '👀 Monitoring SL/Target...']));
    expect(getStatusText(t.row()).text).toBe('Monitoring: SL:90.0 TGT:120.0');
  });

  it('completes at the fill when the row has neither stop-loss nor target', async () => {
    const t = setUp([armedRow()]);
    t.price(CE_24000, 101);
    await t.settle();
    t.setOrders([order('O1', 'Filled', 65, 101.2)]);
    expect(t.row()).toMatchObject({ status: 'completed', completed: true, exitReason: 'No SL/Target', exitPrice: 101.2, fillPrice: 101.2 });
    expect(t.logs()).toContain('🏁 Completed: No SL/Target set.');
  });
});

describe('reload while an entry is pending', () => {
  it('a stored clock-time trigger a minute ahead is yesterday’s, so orders missing from the book fail at once', () => {
    vi.setSystemTime(new Date(2026, 11, 15, 9, 19, 0));
    const t = setUp([armedRow({ status: 'pending_order', triggered: true, triggeredAtMs: null, triggeredAt: '09:20:00', orderIds: ['X'] })]);
    expect(t.row()).toMatchObject({ status: 'paused', failReason: 'Order(s) not found in orderbook' });
  });

  it('goes on from its stored trigger time: filled orders are taken, missing ones get what is left of 20 s', async () => {
    const stored = [
      armedRow({ id: 1, status: 'pending_order', triggered: true, triggeredAtMs: START - 5000, orderIds: ['F'], stopLoss: 5 }),
      armedRow({ id: 2, status: 'pending_order', triggered: true, triggeredAtMs: START - 5000, orderIds: ['M'] }),
    ];
    const t = setUp(stored);
    t.setOrders([order('F', 'Filled', 65, 101)]);
    expect(t.row(1)).toMatchObject({ status: 'active', fillPrice: 101 });
    await vi.advanceTimersByTimeAsync(14_999);
    expect(t.row(2).status).toBe('pending_order');
    await vi.advanceTimersByTimeAsync(2);
    expect(t.row(2)).toMatchObject({ status: 'paused', failReason: 'Order(s) not found in orderbook' });
  });
});

describe('stop-loss and target', () => {
  it.each<{ side: 'BUY' | 'SELL'; price: number; reason: string | null }>([
    { side: 'BUY', price: 90, reason: 'Stop Loss' },
    { side: 'BUY', price: 120, reason: 'Target' },
    { side: 'BUY', price: 90.05, reason: null },
    { side: 'BUY', price: 119.95, reason: null },
    { side: 'SELL', price: 110, reason: 'Stop Loss' },
    { side: 'SELL', price: 80, reason: 'Target' },
    { side: 'SELL', price: 90, reason: null },
  ])('$side filled at 100 with SL 10 and target 20, LTP $price: $reason', async ({ side, price, reason }) => {
    const t = setUp([monitoringRow({ orderSide: side })]);
    t.price(CE_24000, price);
    if (!reason) {
      expect(t.requests).toHaveLength(0);
      expect(t.row()).toMatchObject({ status: 'active', currentPrice: price });
      return;
    }
    expect(t.requests).toEqual([{ instrumentId: CE_24000, side: side === 'BUY' ? 'SELL' : 'BUY', optionType: 'CE', strike: 24000, quantity: 65, index: 'NIFTY' }]);
    expect(t.logs()).toContain(`💥 ${reason} Hit: NIFTY CE @ ${price}. Exiting...`);
    expect(getStatusText(t.row()).text).toBe(`Exit pending (${reason})`);
    await t.settle();
    t.setOrders([order('O1', 'Filled', 65, price - 0.5)]);
    expect(t.row()).toMatchObject({ status: 'completed', completed: true, exitReason: reason, exitPrice: price - 0.5, completedAt: '10:00:00' });
  });

  it('a missing price resets the exit confirmations', () => {
    const t = setUp([monitoringRow()]);
    t.setTicks(2);
    t.price(CE_24000, 89);
    t.price(CE_24000, 0);
    t.price(CE_24000, 88);
    expect(t.requests).toHaveLength(0);
    t.price(CE_24000, 87);
    expect(t.requests).toHaveLength(1);
  });
});

describe('exit that does not fill', () => {
  it.each<{ name: string; answer: PlacementResult | 'hang'; book: WatchedOrder[]; wait: number; reason: string }>([
    { name: 'refused by the handler', answer: { success: false, message: 'Interactive API not connected', blocked: true } as PlacementResult, book: [], wait: 0, reason: 'Interactive API not connected' },
    { name: 'rejected by the broker', answer: { success: true, order_ids: ['X1'] }, book: [order('X1', 'Rejected')], wait: 0, reason: 'Order Rejected' },
    { name: 'never answered', answer: 'hang', book: [], wait: 10_001, reason: 'Order placement timeout' },
    { name: 'not filled in time', answer: { success: true, order_ids: ['X1'] }, book: [order('X1', 'Open')], wait: 60_001, reason: 'Order confirmation timeout' },
  ])('$name: the row fails loudly, keeps its fill and never re-sends', async ({ answer, book, wait, reason }) => {
    const t = setUp([monitoringRow()]);
    t.answers.push(answer);
    t.price(CE_24000, 89);
    await t.settle();
    t.setOrders(book);
    await vi.advanceTimersByTimeAsync(wait);
    expect(t.row()).toMatchObject({ status: 'paused', completed: false, triggered: true, orderFailed: true, fillPrice: 100, exitPending: false });
    expect(getStatusText(t.row()).text).toBe(`Failed: Exit failed: ${reason}`);
    expect(t.toast).toHaveBeenCalledWith(expect.stringContaining(reason), 'error');
    expect(t.toast).toHaveBeenCalledTimes(1);
    for (const price of [88, 87, 86]) t.price(CE_24000, price);
    await vi.advanceTimersByTimeAsync(70_000);
    expect(t.requests).toHaveLength(1);
    expect(t.saved()![0]).toMatchObject({ status: 'paused', failReason: `Exit failed: ${reason}` });
  });

  it('an exit on its way cannot be resumed into a second exit; after a failure, resuming watches again', async () => {
    const t = setUp([monitoringRow()]);
    t.answers.push('hang');
    t.price(CE_24000, 89);
    t.engine.togglePause(1);
    t.price(CE_24000, 88);
    expect([t.row().status, t.requests.length]).toEqual(['pending_order', 1]);
    t.pending[0]!({ success: false, message: 'RMS' });
    await t.settle();
    t.engine.togglePause(1);
    expect(t.row()).toMatchObject({ status: 'active', triggered: true, fillPrice: 100 });
    t.price(CE_24000, 87);
    expect(t.requests).toHaveLength(2);
  });

  it('an exit of an option the trader is already exiting is refused: one order, the row fails and is not re-sent, the rule frees after', async () => {
    const t = setUp([monitoringRow()]);
    let answerManual: (result: PlacementResult) => void = () => {};
    const manual = guardExit(t.guard, CE_24000, () => {
      t.requests.push({ instrumentId: CE_24000, side: 'SELL', optionType: 'CE', strike: 24000, quantity: 65, index: 'NIFTY' });
      return new Promise<PlacementResult>((resolve) => (answerManual = resolve));
    });
    t.price(CE_24000, 89);
    await t.settle();
    expect(t.requests).toHaveLength(1);
    expect(t.row()).toMatchObject({ status: 'paused', orderFailed: true, exitPending: false, fillPrice: 100 });
    expect(getStatusText(t.row()).text).toMatch(/^Failed: Exit failed: Exit already in progress/);
    expect(t.logs().at(-1)).toMatch(/^❌ Exit failed: .*Exit already in progress/);
    expect(t.toast).toHaveBeenCalledWith(expect.stringContaining('Exit already in progress'), 'error');
    answerManual({ success: true, order_ids: ['M1'] });
    await manual;
    await vi.advanceTimersByTimeAsync(EXIT_SETTLE_MS);
    expect(isExiting(t.guard, CE_24000)).toBe(false);
    t.price(CE_24000, 88);
    await t.settle();
    expect(t.requests).toHaveLength(1);
  });

  it("the engine's own exit holds the option until it is answered, so a manual exit meanwhile is refused", async () => {
    const t = setUp([monitoringRow()]);
    t.answers.push('hang');
    t.price(CE_24000, 89);
    const manual = vi.fn(async () => ({ success: true }));
    expect(await guardExit(t.guard, CE_24000, manual)).toMatchObject({ success: false, refused: true });
    expect(manual).not.toHaveBeenCalled();
    t.pending[0]!({ success: false, message: 'RMS' });
    await t.settle();
    expect(isExiting(t.guard, CE_24000)).toBe(false);
  });

  it('an exit survives a reload and is decided against its send time', async () => {
    const t = setUp([monitoringRow({ status: 'pending_order', exitPending: true, exitSentAtMs: START - 1000, exitOrderIds: ['X1'], exitReason: 'Target', exitPrice: 120 })]);
    t.setOrders([order('X1', 'Filled', 65, 120.1)]);
    expect(t.row()).toMatchObject({ status: 'completed', exitReason: 'Target', exitPrice: 120.1 });
  });
});

describe('pause, resume, delete and saving', () => {
  it('pauses an armed row so it stops triggering; delete forgets it and its timer', async () => {
    const t = setUp([armedRow(), armedRow({ id: 2 })]);
    t.engine.togglePause(1);
    expect(t.logs()).toContain('⏸️ Paused automation 1');
    t.answers.push('hang');
    t.price(CE_24000, 101);
    expect(t.requests).toHaveLength(1);
    expect([t.row(1).status, t.row(2).status]).toEqual(['paused', 'pending_order']);
    t.engine.remove(2);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(t.saved()!.map((row) => row.id)).toEqual([1]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('writes price-only changes within a second, and state changes at once', async () => {
    const t = setUp([armedRow({ triggerPrice: 200 })]);
    t.price(CE_24000, 101);
    expect(t.saved()![0]!.currentPrice).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.saved()![0]!.currentPrice).toBe(101);
    t.engine.togglePause(1);
    expect(t.saved()![0]!.status).toBe('paused');
  });
});
