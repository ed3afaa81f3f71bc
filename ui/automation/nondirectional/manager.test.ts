import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EXIT_SETTLE_MS, guardExit, isExiting } from '../../state/exitGuard';
import { createMemoryBackend, setStorageBackend } from '../../state/persistentStorage';
import { createHarness, idOf, position } from './testHarness';
import { MANUAL_STRATEGIES_KEY, MOVE_HEDGES_KEY, RULES_KEY } from './storage';
import type { Rule } from './types';

const CE = (strike: number) => idOf(strike, 'CE');
const PE = (strike: number) => idOf(strike, 'PE');

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 15, 10, 0, 0));
});
afterEach(() => {
  vi.useRealTimers();
  setStorageBackend(null);
});

function straddle(quantity = 65) {
  return [position(23500, 'CE', -quantity), position(23500, 'PE', -quantity)];
}

describe('shift sequence', () => {
  it('buys back the short and buys the new hedge, then 200 ms later sells the old hedge and the new short', async () => {
    const h = createHarness({ positions: [position(23600, 'CE', -65), position(23400, 'PE', -65), position(23800, 'CE', 65)] });
    h.manager.detect();
    const id = 'NIFTY_23600_23400_STRANGLE';
    h.manager.toggleMoveHedges(id, 'CE', true);

    const done = h.manager.shiftLeg(id, 'CE', 'closer', 1);
    expect(h.describe(h.batches[0])).toEqual([`BUY ${CE(23600)}x65`, `BUY ${CE(23750)}x65`]);
    await vi.advanceTimersByTimeAsync(199);
    expect(h.batches).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(h.describe(h.batches[1])).toEqual([`SELL ${CE(23800)}x65`, `SELL ${CE(23550)}x65`]);
    expect(h.batches[1]!.at - h.batches[0]!.at).toBe(200);
    expect(h.batches[0]!.legs[0]).toMatchObject({ exchange_segment: 'NSEFO', product_type: 'NRML', time_in_force: 'DAY' });
    expect(h.batches[0]!.legs[0]).not.toHaveProperty('order_type');
    expect(h.messages()).toContain('🔄 Shifting NIFTY CE (closer): 23600 → 23550 with 1 hedges');
  });

  it('cuts a main leg of 2000 into 1755 and 245 in one batch, and a SENSEX shift goes to BSEFO', async () => {
    const h = createHarness({ positions: [...straddle(2000), position(81000, 'PE', -20, { underlying: 'SENSEX' })] });
    h.manager.detect();
    void h.manager.shiftLeg('NIFTY_23500_STRADDLE', 'PE', 'away', 2);
    expect(h.describe(h.batches[0])).toEqual([`BUY ${PE(23500)}x1755`, `BUY ${PE(23500)}x245`]);
    expect(h.messages()).toContain('📦 Splitting main leg exit: 2000 qty > freeze limit 1755');
    await vi.advanceTimersByTimeAsync(200);
    // Two steps of 50 away from the money for a put.
    expect(h.describe(h.batches[1])).toEqual([`SELL ${PE(23400)}x1755`, `SELL ${PE(23400)}x245`]);

    void h.manager.shiftLeg(`SINGLE_${idOf(81000, 'PE', 'SENSEX')}`, 'PE', 'closer');
    expect(h.batches[2]!.legs[0]).toMatchObject({ exchange_segment: 'BSEFO', instrument_id: idOf(81000, 'PE', 'SENSEX') });
    await vi.advanceTimersByTimeAsync(200);
    expect(h.batches[3]!.legs[0]).toMatchObject({ order_side: 'SELL', instrument_id: idOf(81100, 'PE', 'SENSEX') });
  });

  it('a shift to a strike missing from the chain only logs, and stops the rule that triggered it', async () => {
    const h = createHarness({ positions: [position(24000, 'CE', -65), position(24000, 'PE', -65)] });
    h.manager.detect();
    const rule = h.manager.saveRule('NIFTY_24000_STRADDLE', { type: 'ltp_check', legType: 'CE', ltpThreshold: 200, action: 'away', status: 'active' });
    h.tick({ [CE(24000)]: 250 });
    await vi.runAllTimersAsync();
    expect(h.batches).toHaveLength(0);
    expect(h.messages()).toEqual(expect.arrayContaining(['❌ Strike 24050 not found in chain', '⚠️ Rule STOPPED after failure - restart manually']));
    expect(h.state().rules.find((r) => r.id === rule.id)?.status).toBe('stopped');
  });

  it('a hedge whose new strike has no row stays where it is', async () => {
    const h = createHarness({ positions: [position(23900, 'CE', -65), position(23900, 'PE', -65), position(24000, 'CE', 65)] });
    h.manager.detect();
    h.manager.toggleMoveHedges('NIFTY_23900_STRADDLE', 'CE', true);
    void h.manager.shiftLeg('NIFTY_23900_STRADDLE', 'CE', 'away');
    await vi.advanceTimersByTimeAsync(200);
    expect(h.describe(h.batches[0])).toEqual([`BUY ${CE(23900)}x65`]);
    expect(h.describe(h.batches[1])).toEqual([`SELL ${CE(23950)}x65`]);
    expect(h.messages().at(-4)).toBe('⚠️ Hedge strike 24050 not found. Skipping hedge shift.');
  });

  it('acts on the quantity held when it is used, not when the row was drawn', async () => {
    const h = createHarness({ positions: straddle(65) });
    h.manager.detect();
    h.setPositions(straddle(130));
    void h.manager.shiftLeg('NIFTY_23500_STRADDLE', 'CE', 'away');
    expect(h.describe(h.batches[0])).toEqual([`BUY ${CE(23500)}x130`]);
  });
});

describe('step 2 waits for step 1 to go through', () => {
  it.each([
    { name: 'refused', answer: { success: false, message: 'Insufficient margin' }, line: '❌ Step 1 failed: Insufficient margin [0ms]' },
    { name: 'partly placed', answer: { success: true, total_orders: 2, successful_orders: 1, message: '1/2 orders placed' }, line: '❌ Step 1 failed: 1/2 orders placed [0ms]' },
    { name: 'no message', answer: { success: false }, line: '❌ Step 1 failed: Unknown error [0ms]' },
  ])('buy-back $name: nothing is sold, the error sound plays and the rule stops', async ({ answer, line }) => {
    const h = createHarness({ positions: straddle(2000) });
    h.manager.detect();
    const rule = h.manager.saveRule('NIFTY_23500_STRADDLE', { type: 'ltp_check', legType: 'CE', ltpThreshold: 200, action: 'away', status: 'active' });
    h.batchAnswers.push({ answer });
    h.tick({ [CE(23500)]: 250 });
    await vi.runAllTimersAsync();
    expect(h.batches).toHaveLength(1);
    expect(h.messages()).toEqual(expect.arrayContaining([line, '⛔ Step 2 not sent: the buys did not all go through, so nothing was sold', '⚠️ Rule STOPPED after failure - restart manually']));
    expect(h.sounds).toEqual(['error']);
    expect(h.state().rules.find((r) => r.id === rule.id)?.status).toBe('stopped');
    expect(h.state().busyInstruments.size).toBe(0);
  });

  it('a slow answer holds the sells until it arrives', async () => {
    const h = createHarness({ positions: straddle() });
    h.manager.detect();
    h.batchAnswers.push({ answer: { success: true, total_orders: 1, successful_orders: 1 }, afterMs: 650 });
    void h.manager.shiftLeg('NIFTY_23500_STRADDLE', 'CE', 'closer');
    await vi.advanceTimersByTimeAsync(649);
    expect(h.batches).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.batches).toHaveLength(2);
    expect(h.batches[1]!.at - h.batches[0]!.at).toBe(650);
    expect(h.messages()).toContain('✅ Step 1: 1/1 BUY orders sent [650ms]');
  });

  it('a second click on a leg being shifted sends nothing more', async () => {
    const h = createHarness({ positions: straddle() });
    h.manager.detect();
    void h.manager.shiftLeg('NIFTY_23500_STRADDLE', 'CE', 'closer');
    void h.manager.shiftLeg('NIFTY_23500_STRADDLE', 'CE', 'closer');
    void h.manager.exitLeg('NIFTY_23500_STRADDLE', 'CE');
    await vi.runAllTimersAsync();
    expect(h.batches).toHaveLength(2);
    expect(h.orders).toHaveLength(0);
  });
});

describe('exit leg', () => {
  it('buys back the leg, then sells its hedges 200 ms later; a failed buy-back keeps the hedges', async () => {
    const h = createHarness({ positions: [...straddle(), position(23700, 'CE', 65, { ProductType: 'MIS' })] });
    h.manager.detect();
    h.manager.toggleMoveHedges('NIFTY_23500_STRADDLE', 'CE', true);
    const done = h.manager.exitLeg('NIFTY_23500_STRADDLE', 'CE');
    expect(h.orders.map((o) => [o.side, o.instrumentId, o.request.quantityOverride])).toEqual([['BUY', CE(23500), 65]]);
    expect(h.orders[0]!.request).toEqual({ quantityOverride: 65, indexOverride: 'NIFTY', orderDefaults: { product_type: 'NRML', time_in_force: 'DAY' } });
    await vi.advanceTimersByTimeAsync(200);
    await done;
    expect(h.orders.map((o) => [o.side, o.instrumentId, o.request.orderDefaults.product_type])).toEqual([
      ['BUY', CE(23500), 'NRML'],
      ['SELL', CE(23700), 'MIS'],
    ]);
    expect(h.messages()[0]).toBe('🚫 Exiting NIFTY 23500 CE (65 Qty) with 1 hedges');


    const refused = createHarness({ positions: [...straddle(), position(23700, 'CE', 65)] });
    refused.manager.detect();
    refused.manager.toggleMoveHedges('NIFTY_23500_STRADDLE', 'CE', true);
    refused.orderAnswers.push({ success: false, message: 'Interactive API not connected', blocked: true });
    const exiting = refused.manager.exitLeg('NIFTY_23500_STRADDLE', 'CE');
    await vi.runAllTimersAsync();
    await exiting;
    expect(refused.orders.map((o) => o.side)).toEqual(['BUY']);
    expect(refused.messages()).toEqual(
      expect.arrayContaining([
        '❌ Order rejected: BUY CE 23500 (Interactive API not connected) [0ms]',
        '⛔ Hedge exits not sent: the buy-back did not go through, so the hedges stay',
      ]),
    );
  });
});

describe('hedges', () => {
  it.each([
    { name: 'a strike outside the chain', strike: '25000', quantity: '65', result: false, line: '❌ Invalid Strike selected', order: null },
    { name: 'a row without the leg', strike: '23700', quantity: '65', result: false, line: '❌ Instrument ID not found for strike', order: null },
    { name: 'no quantity', strike: '23700.0', quantity: 'x', result: true, line: '✅ Order sent: BUY PE 23700 [0ms]', order: ['BUY', idOf(23700, 'PE'), 50, 'MIS'] },
  ])('adding a hedge with $name', async ({ strike, quantity, result, line, order }) => {
    const h = createHarness({ positions: straddle(), settings: { triggerTicks: 1, orderDefaults: { productType: 'MIS' } } });
    h.manager.detect();
    delete h.rows.NIFTY.find((row) => row.strike === 23700)!.ce_id;
    expect(h.manager.addHedge('NIFTY', strike === '23700' ? 'CE' : 'PE', strike, quantity)).toBe(result);
    await vi.runAllTimersAsync();
    expect(h.messages()).toContain(line);
    expect(h.orders.map((o) => [o.side, o.instrumentId, o.request.quantityOverride, o.request.orderDefaults.product_type])).toEqual(order ? [order] : []);
  });

  it('shifting a hedge sells it and buys the neighbour 200 ms later; exiting sells it', async () => {
    const h = createHarness({ positions: [...straddle(), position(23300, 'PE', 130)] });
    h.manager.detect();
    void h.manager.shiftHedge(PE(23300), 'closer');
    expect(h.orders.map((o) => [o.side, o.instrumentId])).toEqual([['SELL', PE(23300)]]);
    await vi.advanceTimersByTimeAsync(200);
    expect(h.orders.map((o) => [o.side, o.instrumentId, o.request.quantityOverride])).toEqual([
      ['SELL', PE(23300), 130],
      ['BUY', PE(23350), 130],
    ]);
    h.manager.exitHedge(PE(23300));
    expect(h.orders.at(-1)).toMatchObject({ side: 'SELL', instrumentId: PE(23300) });
    expect(h.messages()).toContain('🛡️ Exiting Hedge: NIFTY 23300 PE (130)');
  });
});

describe('closing an option the trader is already exiting', () => {
  type Harness = ReturnType<typeof createHarness>;
  it.each<{ name: string; held: number; run: (h: Harness) => unknown; line: string }>([
    { name: 'exit leg', held: CE(23500), run: (h) => h.manager.exitLeg('NIFTY_23500_STRADDLE', 'CE'), line: '⛔ Buy-back of NIFTY CE 23500 not sent: Exit already in progress' },
    { name: 'exit hedge', held: PE(23300), run: (h) => h.manager.exitHedge(PE(23300)), line: '⛔ Hedge exit of NIFTY 23300 PE not sent: Exit already in progress' },
    { name: 'shift buy-back', held: CE(23500), run: (h) => h.manager.shiftLeg('NIFTY_23500_STRADDLE', 'CE', 'closer', 1), line: '⛔ Buy-back of NIFTY CE 23500 not sent: Exit already in progress' },
  ])('$name is refused: nothing sent, said plainly, not sent again; the option is free after the manual exit', async ({ held, run, line }) => {
    const h = createHarness({ positions: [...straddle(), position(23300, 'PE', 65)] });
    h.manager.detect();
    let answerManual: (answer: { success: boolean }) => void = () => {};
    const manual = guardExit(h.exitGuard, held, () => new Promise<{ success: boolean }>((resolve) => (answerManual = resolve)));
    const done = run(h);
    await vi.advanceTimersByTimeAsync(200);
    await done;
    expect(h.orders).toEqual([]);
    expect(h.batches).toEqual([]);
    expect(h.messages().some((message) => message.startsWith(line))).toBe(true);
    expect(h.sounds).toContain('error');
    answerManual({ success: true });
    await manual;
    await vi.advanceTimersByTimeAsync(EXIT_SETTLE_MS);
    expect(isExiting(h.exitGuard, held)).toBe(false);
    await vi.runAllTimersAsync();
    expect([h.orders, h.batches]).toEqual([[], []]);
  });

  it("the manager's own buy-back holds the option until answered", async () => {
    const h = createHarness({ positions: straddle() });
    h.manager.detect();
    h.batchAnswers.push({ answer: { success: false, message: 'RMS' }, afterMs: 500 });
    const shifting = h.manager.shiftLeg('NIFTY_23500_STRADDLE', 'CE', 'closer', 1);
    expect(await guardExit(h.exitGuard, CE(23500), async () => ({ success: true }))).toMatchObject({ refused: true });
    await vi.advanceTimersByTimeAsync(500);
    await shifting;
    expect(isExiting(h.exitGuard, CE(23500))).toBe(false);
  });
});

describe('rule evaluation', () => {
  it('Price Diff 20 with one tick: fires on the first difference of 20, shifts the cheaper leg and ends stopped', async () => {
    const h = createHarness({ positions: straddle() });
    h.manager.detect();
    const rule = h.manager.saveRule('NIFTY_23500_STRADDLE', { type: 'ltp_diff', threshold: '20', action: 'closer', status: 'active' });
    h.tick({ [CE(23500)]: 110, [PE(23500)]: 100 });
    expect(h.batches).toHaveLength(0);
    h.tick({ [CE(23500)]: 95, [PE(23500)]: 115 });
    expect(h.messages()).toContain('⚡ LTP Diff 20.0 > 20. Shifting CE closer');
    expect(h.state().rules[0]).toMatchObject({ status: 'pending', adjustmentCount: 1, lastTriggered: Date.now() });
    expect(h.describe(h.batches[0])).toEqual([`BUY ${CE(23500)}x65`]);
    await vi.advanceTimersByTimeAsync(200);
    expect(h.describe(h.batches[1])).toEqual([`SELL ${CE(23450)}x65`]);
    expect(h.state().rules.find((r) => r.id === rule.id)?.status).toBe('stopped');
    expect(h.messages().at(-1)).toBe('✅ Shift done. Rule STOPPED - restart manually');
    expect(h.sounds).toEqual(['success']);
  });

  it('a stale feed holds the rules, logs it once, and they fire on the first live price', () => {
    let live = false;
    const h = createHarness({ positions: straddle(), pricesLive: () => live });
    h.manager.detect();
    h.manager.saveRule('NIFTY_23500_STRADDLE', { type: 'ltp_check', legType: 'PE', ltpThreshold: 200, condition: '>', status: 'active' });
    h.tick({ [PE(23500)]: 201 });
    h.tick({ [PE(23500)]: 202 });
    expect(h.batches).toHaveLength(0);
    expect(h.messages().filter((line) => line.startsWith('⏸ Rules held'))).toHaveLength(1);
    live = true;
    h.tick({ [PE(23500)]: 203 });
    expect(h.batches).toHaveLength(1);
  });

  it('LTP Check > 200 with three ticks fires on the third distinct price: 201, 201, 202, 203', () => {
    const h = createHarness({ positions: straddle(), settings: { triggerTicks: 3 } });
    h.manager.detect();
    h.manager.saveRule('NIFTY_23500_STRADDLE', { type: 'ltp_check', legType: 'PE', ltpThreshold: 200, condition: '>', status: 'active' });
    const fired: boolean[] = [];
    for (const price of [201, 201, 202, 203]) {
      h.tick({ [PE(23500)]: price });
      fired.push(h.batches.length > 0);
    }
    expect(fired).toEqual([false, false, false, true]);
    expect(h.messages()).toContain('⚡ LTP Check: PE LTP 203.0 > 200. Shifting away');
  });

  it.each([
    { condition: '>' as const, autoRearm: true, status: 'active', threshold: 195, line: '🔄 Shift done. Rule RE-ARMED: LTP > 195 (buffer 30%)', newThresholdLine: true },
    { condition: '>' as const, autoRearm: false, status: 'stopped', threshold: 195, line: '✅ Shift done. Rule STOPPED - restart manually', newThresholdLine: true },
    { condition: '<' as const, autoRearm: true, status: 'active', threshold: 105, line: '🔄 Shift done. Rule RE-ARMED: LTP < 105 (buffer 30%)', newThresholdLine: false },
  ])('LTP Check $condition with auto re-arm $autoRearm onto a leg at 150 ends $status with threshold $threshold', async ({ condition, autoRearm, status, threshold, line, newThresholdLine }) => {
    const h = createHarness({ positions: straddle() });
    h.manager.detect();
    h.manager.saveRule('NIFTY_23500_STRADDLE', { type: 'ltp_check', legType: 'CE', ltpThreshold: condition === '>' ? 200 : 50, condition, action: 'away', bufferPercent: 30, autoRearm, status: 'active' });
    h.prices.set(CE(23550), 150);
    h.tick({ [CE(23500)]: condition === '>' ? 210 : 40 });
    await vi.advanceTimersByTimeAsync(200);
    expect(h.state().rules[0]).toMatchObject({ status, ltpThreshold: threshold });
    expect(h.messages().at(-1)).toBe(line);
    expect(h.messages().includes('📊 New threshold: Entry 150.0 + 30% = 195')).toBe(newThresholdLine);
  });

  it.each([
    { name: 'a stopped rule', rule: { status: 'stopped' as const } },
    { name: 'a rule whose strategy is gone', rule: { status: 'active' as const, strategyId: 'NIFTY_23000_STRADDLE' } },
    { name: 'a rule at its adjustment limit', rule: { status: 'active' as const, limitEnabled: true, adjustmentCount: 5 } },
    { name: 'a leg without a price', rule: { status: 'active' as const, legType: 'PE' as const } },
  ])('skips $name and keeps it listed', ({ rule }) => {
    const h = createHarness({ positions: straddle() });
    h.manager.detect();
    const stored: Rule = { id: 7, strategyId: 'NIFTY_23500_STRADDLE', type: 'ltp_check', legType: 'CE', ltpThreshold: 200, ...rule };
    h.manager.store.setState({ rules: [stored] });
    h.tick({ [CE(23500)]: 300 });
    expect(h.batches).toHaveLength(0);
    expect(h.state().rules).toEqual([stored]);
  });
});

describe('rules follow their strategy after a shift', () => {
  it('a re-armed rule and the other leg’s rule move to the strategy’s new id, with the move-hedges flags', async () => {
    const h = createHarness({ positions: straddle() });
    h.manager.detect();
    h.manager.toggleMoveHedges('NIFTY_23500_STRADDLE', 'PE', true);
    const ceRule = h.manager.saveRule('NIFTY_23500_STRADDLE', { type: 'ltp_check', legType: 'CE', ltpThreshold: 200, action: 'away', autoRearm: true, status: 'active' });
    const peRule = h.manager.saveRule('NIFTY_23500_STRADDLE', { type: 'ltp_check', legType: 'PE', ltpThreshold: 300, status: 'active' });
    h.prices.set(CE(23550), 150);
    h.tick({ [CE(23500)]: 210 });
    await vi.advanceTimersByTimeAsync(0);
    // The buy-back filled: the old strategy is gone, the rules wait for the new one.
    h.setPositions([position(23500, 'CE', 0), position(23500, 'PE', -65)]);
    expect(h.state().followingRuleIds).toEqual(new Set([ceRule.id, peRule.id]));
    await vi.advanceTimersByTimeAsync(200);
    expect(h.state().rules.find((r) => r.id === ceRule.id)).toMatchObject({ status: 'active', ltpThreshold: 195 });
    // While the new short is not yet in the positions, a price above the new threshold does nothing.
    h.tick({ [PE(23500)]: 310, [CE(23550)]: 196 });
    expect(h.batches).toHaveLength(2);

    h.setPositions([position(23500, 'CE', 0), position(23550, 'CE', -65), position(23500, 'PE', -65)]);
    const newId = 'NIFTY_23550_23500_STRANGLE';
    expect(h.state().rules.map((r) => r.strategyId)).toEqual([newId, newId]);
    expect(h.state().followingRuleIds.size).toBe(0);
    expect(h.state().moveHedges[`${newId}_PE`]).toBe(true);
    h.tick({ [CE(23550)]: 197 });
    expect(h.describe(h.batches[2])).toEqual([`BUY ${CE(23550)}x65`]);
  });

  it('rules stop waiting for a shifted position that never shows up, and then show as orphaned', async () => {
    const h = createHarness({ positions: straddle() });
    h.manager.detect();
    const rule = h.manager.saveRule('NIFTY_23500_STRADDLE', { type: 'ltp_check', legType: 'PE', status: 'active' });
    void h.manager.shiftLeg('NIFTY_23500_STRADDLE', 'CE', 'closer');
    h.setPositions([position(23500, 'PE', -65)]);
    await vi.advanceTimersByTimeAsync(29_000);
    expect(h.state().followingRuleIds).toEqual(new Set([rule.id]));
    await vi.advanceTimersByTimeAsync(1_500);
    expect(h.state().followingRuleIds.size).toBe(0);
    expect(h.state().rules[0]).toMatchObject({ strategyId: 'NIFTY_23500_STRADDLE', status: 'active' });
    expect(h.messages().at(-1)).toBe('⚠️ Shifted CE position not seen in the positions: its rules no longer follow the strategy');
  });

  it('a manual strategy keeps its id and takes in the shifted leg', async () => {
    const h = createHarness({ positions: straddle() });
    h.manager.createManualStrategy('My straddle', [CE(23500), PE(23500)]);
    const id = h.state().manualStrategies[0]!.id;
    void h.manager.shiftLeg(id, 'CE', 'closer');
    await vi.runAllTimersAsync();
    expect(h.state().manualStrategies[0]!.legIds).toEqual([CE(23500), PE(23500), CE(23450)]);
    h.setPositions([position(23500, 'CE', 0), position(23450, 'CE', -65), position(23500, 'PE', -65)]);
    expect(h.state().strategies.map((s) => [s.id, s.ce?.strike])).toEqual([[id, 23450]]);
  });
});

describe('manual strategies and rules', () => {
  it('creating and deleting a grouping moves its positions out of and back into automatic detection', () => {
    const h = createHarness({ positions: straddle() });
    h.manager.detect();
    h.manager.createManualStrategy('', []);
    expect(h.messages()).toEqual(['❌ Please select at least one leg']);
    h.manager.createManualStrategy('  ', [CE(23500)]);
    expect(h.state().strategies.map((s) => s.id)).toEqual([h.state().manualStrategies[0]!.id, `SINGLE_${PE(23500)}`]);
    expect(h.state().strategies[0]!.type).toBe('Custom Strategy');
    h.manager.deleteManualStrategy(h.state().manualStrategies[0]!.id);
    expect(h.state().strategies.map((s) => s.id)).toEqual(['NIFTY_23500_STRADDLE']);
  });

  it('save lays fields over the rule of the same slot; start checks the threshold; stop all stops every running rule', () => {
    const h = createHarness({ positions: straddle() });
    const first = h.manager.saveRule('S', { type: 'ltp_check', legType: 'CE', ltpThreshold: 200, status: 'draft' });
    const other = h.manager.saveRule('S', { type: 'ltp_check', legType: 'PE', ltpThreshold: 200, status: 'draft' });
    expect(other.id).not.toBe(first.id);
    h.manager.saveRule('S', { type: 'ltp_check', legType: 'CE', ltpThreshold: '180' });
    expect(h.state().rules).toHaveLength(2);
    expect(h.state().rules[0]).toMatchObject({ id: first.id, ltpThreshold: '180', adjustmentCount: 0, shiftBy: 1 });

    h.manager.saveRule('S', { type: 'ltp_check', legType: 'CE', ltpThreshold: 'abc' });
    h.manager.startRule('S', { type: 'ltp_check', legType: 'CE' });
    expect(h.messages().at(-1)).toBe('⚠️ Cannot start rule: Please set a valid LTP threshold');
    h.manager.saveRule('S', { type: 'ltp_check', legType: 'CE', ltpThreshold: '180', bufferPercent: '' });
    h.manager.startRule('S', { type: 'ltp_check', legType: 'CE' });
    expect(h.state().rules[0]).toMatchObject({ status: 'active', bufferPercent: 30 });
    expect(h.messages().at(-1)).toBe('▶️ Started CE LTP Check rule (LTP > 180, Buffer: 30%)');
    h.manager.startRule('S', { type: 'ltp_diff' });
    expect(h.manager.getRunningRuleCount()).toBe(2);
    h.manager.stopAllRules();
    expect(h.state().rules.map((r) => r.status)).toEqual(['stopped', 'draft', 'stopped']);
  });
});

describe('storage', () => {
  it('round-trips rules, manual strategies and move-hedges flags; rules are written 500 ms after the last change', () => {
    const backend = createMemoryBackend();
    setStorageBackend(backend);
    const h = createHarness({ positions: straddle(), persist: true });
    h.manager.createManualStrategy('Mine', [CE(23500)]);
    h.manager.saveRule('S', { type: 'ltp_diff', threshold: 25, status: 'active' });
    h.manager.toggleMoveHedges('S', 'CE', true);
    expect(backend.data.get(MOVE_HEDGES_KEY)).toBe('{"S_CE":true}');
    vi.advanceTimersByTime(400);
    h.manager.saveRule('S', { type: 'ltp_diff', threshold: 30 });
    vi.advanceTimersByTime(400);
    expect(backend.data.has(RULES_KEY)).toBe(false);
    vi.advanceTimersByTime(100);
    expect(JSON.parse(backend.data.get(RULES_KEY)!)).toMatchObject([{ strategyId: 'S', threshold: 30, status: 'active' }]);

    const again = createHarness({ positions: straddle(), persist: true });
    expect(again.state().rules).toEqual(h.state().rules);
    expect(again.state().manualStrategies).toEqual(h.state().manualStrategies);
    expect(again.state().moveHedges).toEqual({ S_CE: true });
  });

  it('ignores unreadable texts and stops a rule that was mid-shift when the window closed', () => {
    setStorageBackend(
      createMemoryBackend({
        [RULES_KEY]: JSON.stringify([{ id: 1, strategyId: 'S', type: 'ltp_check', legType: 'CE', status: 'pending' }]),
        [MANUAL_STRATEGIES_KEY]: '{not json',
        [MOVE_HEDGES_KEY]: '[1,2]',
      }),
    );
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const h = createHarness({ persist: true });
    expect(h.state().rules.map((r) => r.status)).toEqual(['stopped']);
    expect(h.state().manualStrategies).toEqual([]);
    expect(h.state().moveHedges).toEqual({});
    expect(error).toHaveBeenCalled();
    expect(h.messages()[0]).toMatch(/^⚠️ 1 rule\(s\) were mid-shift/);
  });
});
