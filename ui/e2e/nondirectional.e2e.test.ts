// The non-directional panel as a trader uses it, against the real paper services: sell a
// straddle from the chain, watch it detected with live prices, hedge it, and shift the call
// closer with its hedge. The broker's own book shows the buys arrived before the sells.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { parseSymbol } from '../state/orderRecords';
import { haveServicesAndUi, startPaperTerminal, warnIfSkipped, type BrokerRecord, type PaperTerminal } from './paperTerminal';

const run = haveServicesAndUi ? describe : describe.skip;
warnIfSkipped('non-directional e2e');

const describeOrder = (order: BrokerRecord) => {
  const { strike, optionType } = parseSymbol(order.TradingSymbol);
  return `${order.OrderSide} ${strike} ${optionType}`;
};

/** Milliseconds of the day from an activity log time "HH:MM:SS.mmm". */
const logTimeMs = (time: string) => {
  const [h, m, rest] = time.split(':');
  return (Number(h) * 3600 + Number(m) * 60) * 1000 + Math.round(Number(rest) * 1000);
};

run('non-directional trading against the paper services', () => {
  let terminal: PaperTerminal;
  let strike = 0;

  beforeAll(async () => {
    terminal = await startPaperTerminal('nondirectional');
  });
  afterAll(async () => {
    await terminal?.stop();
  });

  const strategy = (id: string) => terminal.page.locator(`[data-strategy="${id}"]`);

  it('detects a straddle sold from the chain and values it with live prices', { timeout: 240_000 }, async () => {
    const { page } = terminal;
    await terminal.openWithNiftyMarketData();
    await terminal.scrollToAtm();
    const atm = page.locator('.chain-row.atm');
    strike = Number(await atm.getAttribute('data-strike'));
    await atm.locator('.cell-straddleAction .btn-sell').click();
    await page.getByTitle('Toggle Non-Directional Trading').click();
    const straddle = strategy(`NIFTY_${strike}_STRADDLE`);
    await straddle.waitFor({ timeout: 30_000 });
    expect(await straddle.locator('.nd-badge').textContent()).toBe('STRADDLE');
    expect(await straddle.locator('.nd-leg').count()).toBe(2);
    await expect.poll(() => straddle.locator('.nd-leg .nd-ltp').first().textContent(), { timeout: 20_000 }).not.toBe('0.0');
    // The P&L follows the prices: it moves while the position stays the same.
    const first = await straddle.locator('.nd-strategy-pnl').textContent();
    await expect.poll(() => straddle.locator('.nd-strategy-pnl').textContent(), { timeout: 30_000 }).not.toBe(first);
    await terminal.screenshot('straddle-detected');
  });

  it('shifts the call closer with its hedge: buys reach the broker before sells, and the strangle is found again', async () => {
    const { page } = terminal;
    const straddle = strategy(`NIFTY_${strike}_STRADDLE`);
    await straddle.getByRole('button', { name: '+ Hedge' }).click();
    const hedgeDialog = page.getByRole('dialog', { name: 'Add Hedge' });
    expect(await hedgeDialog.getByLabel('Strike').inputValue()).toBe(String(strike + 200));
    await hedgeDialog.getByRole('button', { name: 'Buy Hedge' }).click();
    await hedgeDialog.waitFor({ state: 'detached' });
    await straddle.locator('.nd-hedge').waitFor({ timeout: 30_000 });

    const callLeg = straddle.locator(`[data-leg="NIFTY_${strike}_STRADDLE_CE"]`);
    await callLeg.getByTitle('Move Hedges').locator('input').check();
    const before = await terminal.orderIds();
    await callLeg.getByRole('button', { name: /^Closer/ }).click();

    const shifted = () => terminal.ordersSince(before);
    await expect.poll(async () => (await shifted()).length, { timeout: 20_000 }).toBe(4);
    const orders = (await shifted()).sort((a, b) => Number(a.AppOrderID) - Number(b.AppOrderID));
    expect(orders.map(describeOrder)).toEqual([`BUY ${strike} CE`, `BUY ${strike + 150} CE`, `SELL ${strike + 200} CE`, `SELL ${strike - 50} CE`]);
    await expect.poll(async () => (await shifted()).map((order) => order.OrderStatus), { timeout: 20_000 }).toEqual(['Filled', 'Filled', 'Filled', 'Filled']);

    const strangle = strategy(`NIFTY_${strike - 50}_${strike}_STRANGLE`);
    await strangle.waitFor({ timeout: 30_000 });
    expect(await strangle.locator('.nd-hedge td').nth(1).textContent()).toBe(String(strike + 150));

    // What holding the sells for step 1's answer costs against the paper broker.
    const log = await page.locator('.nd-log-entry').evaluateAll((entries) =>
      entries.map((entry) => ({ time: entry.querySelector('.nd-log-time')?.textContent ?? '', text: entry.textContent ?? '' })),
    );
    const buysAt = log.find((entry) => entry.text.includes('⚡ Firing 2 BUY orders'));
    const sellsAt = log.find((entry) => entry.text.includes('⚡ Firing 2 SELL orders'));
    const step1 = log.find((entry) => entry.text.includes('✅ Step 1: 2/2 BUY orders sent'));
    expect(buysAt && sellsAt && step1).toBeTruthy();
    const gap = logTimeMs(sellsAt!.time) - logTimeMs(buysAt!.time);
    console.log(`[non-directional e2e] step 1 answered ${step1!.text.match(/\[(\d+)ms\]/)?.[1]} ms after sending; sells went out ${gap} ms after the buys`);
    expect(gap).toBeGreaterThanOrEqual(200);
    await terminal.screenshot('shifted-closer');
  });

  it('an LTP Check rule shifts the put away by itself and, re-armed, follows the strategy to its new id', async () => {
    const { page } = terminal;
    const strangleId = `NIFTY_${strike - 50}_${strike}_STRANGLE`;
    const putLeg = strategy(strangleId).locator(`[data-leg="${strangleId}_PE"]`);
    // A threshold the put is already above: the rule fires on the next price change.
    await putLeg.getByLabel('PE LTP threshold').fill('1');
    await putLeg.getByTitle('Auto-update threshold after shift').locator('input').check();
    const before = await terminal.orderIds();
    await putLeg.getByRole('button', { name: 'Start' }).click();

    const shifted = () => terminal.ordersSince(before);
    await expect.poll(async () => (await shifted()).length, { timeout: 20_000 }).toBe(2);
    const orders = (await shifted()).sort((a, b) => Number(a.AppOrderID) - Number(b.AppOrderID));
    expect(orders.map(describeOrder)).toEqual([`BUY ${strike} PE`, `SELL ${strike - 50} PE`]);

    const straddleId = `NIFTY_${strike - 50}_STRADDLE`;
    await strategy(straddleId).waitFor({ timeout: 30_000 });
    const rules = page.getByRole('region', { name: 'Active Rules' });
    await expect.poll(() => rules.locator('li').allTextContents(), { timeout: 20_000 }).toEqual([expect.stringMatching(new RegExp(`^▶️ NIFTY ${strike - 50} PE LTP > [\\d.]+ → Away$`))]);
    // The re-armed rule is shown on the leg it now watches.
    await strategy(straddleId).locator(`[data-leg="${straddleId}_PE"]`).getByRole('button', { name: 'Stop' }).waitFor();
    await terminal.screenshot('rule-followed');
    await rules.getByRole('button', { name: 'Clear All' }).click();
    await rules.getByText('No active rules').waitFor();
  });
});
