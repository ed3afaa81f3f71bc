import { describe, expect, it } from 'vitest';
import { guardExit, isExiting } from '../../state/exitGuard';
import { computeLevels, defaultRiskParams } from './riskParams';
import { DAY, ist, makeEngine, settle, type TestEngine } from './testSupport';
import type { AlgoOrder } from './tradeExecution';

/** A tick of the traded call with the EMA well above the VWAP, so only the price rules act. */
const priceTick = (t: TestEngine, ltp: number) =>
  t.engine._processStateMachine('NIFTY', 'CE', { timestamp: t.clock.now(), ema: 110, vwap: 100, ltp, closedSnapshot: null });

const filled = (orderId: string, quantity: number, fillPrice: number): AlgoOrder => ({ orderId, status: 'Filled', quantity, fillPrice });

/** A running NIFTY tag that has just decided to buy its call. */
async function entering(options: Parameters<typeof makeEngine>[0] = {}): Promise<TestEngine> {
  const t = makeEngine(options);
  await t.engine.startTag('NIFTY');
  t.store.getState().updateTag('NIFTY', { phase: 'entering', activeSide: 'CE', activeInstrumentId: 234001, activeStrike: 23400 });
  return t;
}

/** A live NIFTY trade: entry filled at `price`, stop-loss placed with the given ids. */
async function inTrade(slIds: string[] = ['S1'], options: Parameters<typeof makeEngine>[0] = {}): Promise<TestEngine> {
  const t = await entering(options);
  t.gateway.placeSLOrderWithSplit.mockResolvedValue({ success: true, order_ids: slIds });
  await t.engine._executeEntry('NIFTY', 'CE');
  t.orders.push(filled('E1', 260, 123.47));
  t.emitOrder(filled('E1', 260, 123.47));
  await settle();
  return t;
}

describe('levels and quantities', () => {
  it.each([
    ['NIFTY', 123.47, { slTriggerPrice: 108.45, slLimitPrice: 103.45, tp1Price: 138.45, tp2Price: 243.45 }],
    ['SENSEX', 250.03, { slTriggerPrice: 230.05, slLimitPrice: 222.05, tp1Price: 270.05, tp2Price: 350.05 }],
  ] as const)('%s entry %s', (index, entry, levels) => {
    expect(computeLevels(entry, index, defaultRiskParams())).toEqual(levels);
  });

  it('older parameters with one TP2 ratio, and missing values, take the documented fallbacks', () => {
    const p = { ...defaultRiskParams(), slPoints: { NIFTY: 0, SENSEX: 20 }, rrRatio: { tp1: 0, tp2: 4 } };
    expect(computeLevels(100, 'NIFTY', p)).toEqual({ slTriggerPrice: 90, slLimitPrice: 85, tp1Price: 110, tp2Price: 140 });
  });

  it.each([
    ['the settings lot size', { lotSizes: { NIFTY: 65 } }, 260],
    ['a changed settings lot size', { lotSizes: { NIFTY: 75 } }, 300],
    ['the fallback of 65 when the settings have none', { lotSizes: {} }, 260],
    ['the fallback when there are no settings', null, 260],
  ])('buys 4 lots by %s', async (_name, settings, qty) => {
    const t = await entering({ settings });
    await t.engine._executeEntry('NIFTY', 'CE');
    expect(t.gateway.placeOrderWithSplit).toHaveBeenCalledWith(234001, 'BUY', qty, 'NIFTY', settings === null ? null : expect.objectContaining({ orderDefaults: { productType: 'MIS' } }));
    expect(t.store.getState()).toMatchObject({ activeTradeTag: 'NIFTY', tags: { NIFTY: { status: 'in_trade', totalQty: qty, entryOrderIds: ['E1'] } } });
  });

  it.each([
    [50, 130, 130],
    [30, 78, 182],
  ])('TP1 at %i percent of 260 sells %i and keeps %i', async (pct, sold, kept) => {
    const t = await inTrade(['S1'], { risk: { tp1ExitPct: pct } });
    t.gateway.placeOrderWithSplit.mockResolvedValue({ success: true, order_ids: ['X1'] });
    priceTick(t, 140);
    await settle();
    expect(t.gateway.modifyOrder).toHaveBeenCalledWith(expect.objectContaining({ app_order_id: 'S1', modified_order_quantity: kept, modified_stop_price: 108.45, modified_limit_price: 103.45 }));
    expect(t.gateway.placeOrderWithSplit).toHaveBeenLastCalledWith(234001, 'SELL', sold, 'NIFTY', expect.anything());
    expect(t.store.getState().tags.NIFTY).toMatchObject({ phase: 'in_position_tp2', activeQty: kept, exitedQty: sold, exitOrderIds: ['X1'] });
  });
});

describe('entry orders', () => {
  it('places the stop-loss only when both entry orders show Filled, at their quantity-weighted average', async () => {
    const t = await entering();
    t.gateway.placeOrderWithSplit.mockResolvedValue({ success: true, order_ids: [11, 12] });
    await t.engine._executeEntry('NIFTY', 'CE');
    t.orders.push(filled('11', 200, 100), { orderId: '12', status: 'Open', quantity: 60, fillPrice: 0 });
    t.emitOrder(filled('11', 200, 100));
    await settle();
    expect(t.gateway.placeSLOrderWithSplit).not.toHaveBeenCalled();
    t.orders[1] = filled('12', 60, 113);
    t.emitOrder(t.orders[1]);
    await settle();
    expect(t.store.getState().tags.NIFTY.entryPrice).toBeCloseTo(103, 10);
    expect(t.gateway.placeSLOrderWithSplit).toHaveBeenCalledWith(234001, 'SELL', 260, 88, 83, 'NIFTY', expect.anything(), 'MIS');
    expect(t.store.getState().tags.NIFTY).toMatchObject({ phase: 'in_position_tp1', slOrderIds: ['S1'] });
  });

  it('a rejected order among filled ones continues the trade with the quantity that filled', async () => {
    const t = await entering();
    t.gateway.placeOrderWithSplit.mockResolvedValue({ success: true, order_ids: ['A', 'B'] });
    await t.engine._executeEntry('NIFTY', 'CE');
    t.orders.push({ orderId: 'A', status: 'Open', quantity: 1755 }, { orderId: 'B', status: 'Rejected', quantity: 1000, cancelRejectReason: 'margin' });
    t.emitOrder(t.orders[1]);
    await settle();
    // A is still open: the attempt waits for it instead of ending.
    expect(t.gateway.placeSLOrderWithSplit).not.toHaveBeenCalled();
    expect(t.store.getState().tags.NIFTY.phase).toBe('entering');
    t.orders[0] = filled('A', 1755, 100);
    t.emitOrder(t.orders[0]);
    await settle();
    expect(t.gateway.placeSLOrderWithSplit).toHaveBeenCalledWith(234001, 'SELL', 1755, 85, 80, 'NIFTY', expect.anything(), 'MIS');
    expect(t.store.getState().tags.NIFTY).toMatchObject({ totalQty: 1755, activeQty: 1755, phase: 'in_position_tp1' });
    expect(t.store.getState().activeTradeTag).toBe('NIFTY');
  });

  it.each([
    ['the only entry order is rejected', ['A'], ['A']],
    ['every entry order is cancelled', ['A', 'B'], ['A', 'B']],
  ])('ends the attempt when %s', async (_name, ids, dead) => {
    const t = await entering();
    t.gateway.placeOrderWithSplit.mockResolvedValue({ success: true, order_ids: ids });
    await t.engine._executeEntry('NIFTY', 'CE');
    for (const id of dead) {
      const order = { orderId: id, status: 'Cancelled', quantity: 130, cancelRejectReason: 'user' };
      t.orders.push(order);
      t.emitOrder(order);
    }
    await settle();
    expect(t.gateway.placeSLOrderWithSplit).not.toHaveBeenCalled();
    expect(t.store.getState()).toMatchObject({ activeTradeTag: null, globalTradeCount: 0, tags: { NIFTY: { phase: 'scanning', status: 'scanning', activeSide: null, totalQty: 0 } } });
    expect(t.logs()).toContain('⚠️ NIFTY: Entry failed. Scanning for fresh setup...');
  });

  it('a failed entry request, or one that throws, ends the attempt', async () => {
    for (const fail of [async () => ({ success: false, message: 'no margin' }), async () => Promise.reject(new Error('offline'))]) {
      const t = await entering();
      t.gateway.placeOrderWithSplit.mockImplementation(fail);
      await t.engine._executeEntry('NIFTY', 'CE');
      expect(t.store.getState()).toMatchObject({ activeTradeTag: null, tags: { NIFTY: { status: 'scanning' } } });
    }
  });

  it('keeps the ids of a partly placed stop-loss so exits cancel them', async () => {
    const t = await entering();
    t.gateway.placeSLOrderWithSplit.mockResolvedValue({ success: false, message: '1/2 SL-L orders placed', order_ids: ['S1'] });
    await t.engine._executeEntry('NIFTY', 'CE');
    t.orders.push(filled('E1', 260, 100));
    t.emitOrder(t.orders[0]);
    await settle();
    expect(t.store.getState().tags.NIFTY).toMatchObject({ phase: 'in_position_tp1', slOrderIds: ['S1'] });
    expect(t.logs()).toContain('❌ NIFTY: SL-L failed: 1/2 SL-L orders placed. Trade open without SL!');
  });
});

describe('first target with several stop-loss orders', () => {
  it('shares the remaining quantity among them within the per-order limit and cancels the ones not needed', async () => {
    const settings = { lotSizes: { NIFTY: 65 }, freezeLimits: { NIFTY: 1755 } };
    const t = await inTrade(['S1', 'S2', 'S3'], { settings, risk: { lots: 60 } });
    // 60 lots = 3900 units; half is sold, 1950 stay: one order of 1755 and one of 195.
    expect(t.store.getState().tags.NIFTY.activeQty).toBe(3900);
    priceTick(t, 140);
    await settle();
    expect(t.gateway.modifyOrder.mock.calls.map(([r]) => [r.app_order_id, r.modified_order_quantity])).toEqual([
      ['S1', 1755],
      ['S2', 195],
    ]);
    expect(t.gateway.cancelOrder).toHaveBeenCalledWith('S3');
    expect(t.store.getState().tags.NIFTY).toMatchObject({ slOrderIds: ['S1', 'S2'], activeQty: 1950, phase: 'in_position_tp2' });
  });

  it('a failed sale after the stop-loss was reduced leaves it reduced; the next tick repeats the step with the same quantities', async () => {
    const t = await inTrade();
    t.gateway.placeOrderWithSplit.mockResolvedValueOnce({ success: false, message: 'rejected' });
    const tick = () => priceTick(t, 139);
    tick();
    await settle();
    expect(t.store.getState().tags.NIFTY).toMatchObject({ phase: 'in_position_tp1', activeQty: 260, exitedQty: 0 });
    tick();
    await settle();
    expect(t.gateway.modifyOrder.mock.calls.map(([r]) => r.modified_order_quantity)).toEqual([130, 130]);
    expect(t.store.getState().tags.NIFTY).toMatchObject({ phase: 'in_position_tp2', activeQty: 130, exitedQty: 130 });
  });

  it('a failed modification aborts before anything is sold', async () => {
    const t = await inTrade();
    t.gateway.modifyOrder.mockResolvedValueOnce({ success: false, message: 'order not found' });
    priceTick(t, 139);
    await settle();
    expect(t.gateway.placeOrderWithSplit).toHaveBeenCalledTimes(1);
    expect(t.logs()).toContain('❌ NIFTY: SL modify failed — aborting TP1 exit to prevent qty mismatch: order not found');
  });
});

describe('completing a trade', () => {
  it('a stop-loss fill after TP1 completes as sl_after_tp1, keeps the failure count and starts the cooldown', async () => {
    const t = await inTrade();
    t.store.setState({ globalConsecutiveFailures: 1 });
    priceTick(t, 139);
    await settle();
    t.emitOrder(filled('S1', 130, 103.45));
    const s = t.store.getState();
    expect(s).toMatchObject({ globalTradeCount: 1, globalConsecutiveFailures: 1, activeTradeTag: null });
    expect(s.tags.NIFTY.trades).toMatchObject([{ exitReason: 'sl_after_tp1', exitPrice: 103.45, totalQty: 260, tp1ExitQty: 130 }]);
    expect(s.tags.NIFTY.sideState.CE.cooldownUntil).toBe(t.clock.now() + 15 * 60_000);
  });

  it.each([
    ['two full failures in a row', [['sl', 'NIFTY'], ['ema_exit', 'NIFTY']], '2 consecutive failures'],
    ['the third trade of the day', [['eod', 'NIFTY'], ['sl_after_tp1', 'NIFTY'], ['eod', 'NIFTY']], 'Max trades (3) reached'],
    ['a full target', [['tp2', 'NIFTY']], 'Full target achieved'],
  ] as const)('%s stops the tag, which shows done / cooldown', async (_name, trades, text) => {
    const t = makeEngine({ risk: { dryRun: true } });
    await t.engine.startTag('NIFTY');
    for (const [reason] of trades) {
      t.store.getState().updateTag('NIFTY', { activeSide: 'CE', status: 'in_trade', activeQty: 260 });
      t.engine._handleTradeComplete('NIFTY', reason);
    }
    expect(t.store.getState().tags.NIFTY).toMatchObject({ phase: 'done', status: 'cooldown' });
    expect(t.logs().at(-1)).toMatch(new RegExp(`Trade #${trades.length} complete \\(${trades.at(-1)?.[0]}\\)\\. Stopped: ${text.replace(/[()]/g, '\\$&')}$`));
  });

  it('TP2 cancels the stop-loss before selling, and a failed cancel sells nothing', async () => {
    const t = await inTrade();
    t.store.getState().updateTag('NIFTY', { phase: 'in_position_tp2', activeQty: 130, exitedQty: 130 });
    t.gateway.cancelOrder.mockResolvedValueOnce({ success: false, message: 'already filled' });
    const tick = () => priceTick(t, 250);
    tick();
    await settle();
    expect(t.store.getState().tags.NIFTY.phase).toBe('in_position_tp2');
    expect(t.gateway.placeOrderWithSplit).toHaveBeenCalledTimes(1);
    tick();
    await settle();
    expect(t.gateway.placeOrderWithSplit).toHaveBeenLastCalledWith(234001, 'SELL', 130, 'NIFTY', expect.anything());
    expect(t.store.getState()).toMatchObject({ globalFullTgtAchieved: true, tags: { NIFTY: { phase: 'done', status: 'cooldown' } } });
  });

  it('a stop-loss fill while the signal exit waits completes the trade once', async () => {
    const t = await inTrade();
    let release: (value: { success: boolean }) => void = () => {};
    t.gateway.placeOrderWithSplit.mockImplementationOnce(() => new Promise((resolve) => (release = resolve)));
    t.engine._checkSignalExit('NIFTY', 99, 100, false);
    await settle();
    t.emitOrder(filled('S1', 260, 103.45));
    release({ success: true });
    await settle();
    expect(t.store.getState().globalTradeCount).toBe(1);
    expect(t.store.getState().tags.NIFTY.trades).toMatchObject([{ exitReason: 'sl' }]);
  });

  it('arming the force close at or after 15:15 sells at once; before, it sells when the timer fires', async () => {
    const late = await inTrade(['S1'], { now: ist(DAY, '15:15:00') });
    await settle();
    expect(late.store.getState().tags.NIFTY.trades).toMatchObject([{ exitReason: 'eod' }]);
    expect(late.gateway.cancelOrder).toHaveBeenCalledWith('S1');

    const early = await inTrade(['S1'], { now: ist(DAY, '15:10:00'), risk: {} });
    early.store.getState().updateTag('NIFTY', { phase: 'in_position_tp2', activeQty: 130, exitedQty: 130 });
    early.clock.advanceTo(ist(DAY, '15:14:59'));
    await settle();
    expect(early.store.getState().tags.NIFTY.trades).toHaveLength(0);
    early.clock.advanceTo(ist(DAY, '15:15:00'));
    await settle();
    expect(early.store.getState().tags.NIFTY.trades).toMatchObject([{ exitReason: 'eod_after_tp1' }]);
  });
});

describe('exits while the trader is already exiting the option', () => {
  const TRADED = 234001;
  it.each<{ name: string; phase: 'in_position_tp1' | 'in_position_tp2'; exit: (t: TestEngine) => unknown }>([
    { name: 'TP1', phase: 'in_position_tp1', exit: (t) => priceTick(t, 140) },
    { name: 'TP2', phase: 'in_position_tp2', exit: (t) => priceTick(t, 250) },
    { name: 'EMA<VWAP', phase: 'in_position_tp1', exit: (t) => t.engine._checkSignalExit('NIFTY', 99, 100, false) },
    { name: 'EOD', phase: 'in_position_tp1', exit: (t) => t.engine._executeEodExit('NIFTY') },
  ])('$name exit is refused: nothing sold, the stop-loss untouched, no retry, the option freed after the manual exit', async ({ name, phase, exit }) => {
    const t = await inTrade();
    t.store.getState().updateTag('NIFTY', { phase });
    let answerManual: (answer: { success: boolean }) => void = () => {};
    const manual = guardExit(t.exitGuard, TRADED, () => new Promise<{ success: boolean }>((resolve) => (answerManual = resolve)), {
      schedule: (run, ms) => t.clock.setTimeout(run, ms),
    });
    exit(t);
    await settle();
    expect(t.gateway.placeOrderWithSplit).toHaveBeenCalledTimes(1);
    expect(t.gateway.cancelOrder).not.toHaveBeenCalled();
    expect(t.gateway.modifyOrder).not.toHaveBeenCalled();
    expect(t.logs().at(-1)).toMatch(new RegExp(`^⛔ NIFTY: ${name} exit refused: Exit already in progress`));
    expect(t.store.getState().tags.NIFTY.trades).toHaveLength(0);

    answerManual({ success: true });
    await manual;
    t.clock.advanceTo(ist(DAY, '15:20:00'));
    expect(isExiting(t.exitGuard, TRADED)).toBe(false);
    for (const ltp of [140, 250]) priceTick(t, ltp);
    await settle();
    expect(t.gateway.placeOrderWithSplit).toHaveBeenCalledTimes(1);
  });

  it("the engine's own sale holds the option until answered, so a manual exit meanwhile is refused", async () => {
    const t = await inTrade();
    t.store.getState().updateTag('NIFTY', { phase: 'in_position_tp2', activeQty: 130, exitedQty: 130 });
    let release: (value: { success: boolean }) => void = () => {};
    t.gateway.placeOrderWithSplit.mockImplementationOnce(() => new Promise((resolve) => (release = resolve)));
    priceTick(t, 250);
    await settle();
    expect(await guardExit(t.exitGuard, TRADED, async () => ({ success: true }))).toMatchObject({ success: false, refused: true });
    release({ success: false });
    await settle();
    expect(isExiting(t.exitGuard, TRADED)).toBe(false);
  });
});
