// The terminal window in a real browser against the two real paper services: the first
// start's market data set-up, orders from the chain, the account stop-loss, split and
// protected orders, a double-clicked Exit, and a lost interactive service.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { haveServicesAndUi, startPaperTerminal, warnIfSkipped, type PaperTerminal } from './paperTerminal';

const run = haveServicesAndUi ? describe : describe.skip;
warnIfSkipped('terminal e2e');

run('terminal window in the browser against the paper services', () => {
  let terminal: PaperTerminal;
  let page: Page;
  const screenshot = (name: string) => terminal.screenshot(name);
  const scrollToAtm = () => terminal.scrollToAtm();
  const currentOrderIds = () => terminal.orderIds();
  const ordersSince = (before: ReadonlySet<string>) => terminal.ordersSince(before);
  const toast = (text: string | RegExp) => page.locator('[data-sonner-toast]').filter({ hasText: text }).first();

  beforeAll(async () => {
    terminal = await startPaperTerminal('terminal');
    page = terminal.page;
  });

  afterAll(async () => {
    await terminal?.stop();
  });

  it('sets up market data on the first start and fills the chain with live prices', async () => {
    await terminal.openWithNiftyMarketData({ screenshots: true });
    await scrollToAtm();
    expect(await page.locator('.chain-row.atm').count()).toBe(1);
    await screenshot('chain-live');
  });

  it('buys a call from the chain: the broker fills it and the position shows live MTM', async () => {
    await scrollToAtm();
    const atm = page.locator('.chain-row.atm');
    const strike = await atm.getAttribute('data-strike');
    await atm.locator('.cell-ceAction .btn-buy').click();
    await toast(`🟢 BUY 65 NIFTY ${strike} CE - Order Sent`).waitFor({ timeout: 15_000 });
    await page.getByRole('region', { name: 'Orders' }).getByText('Filled').first().waitFor({ timeout: 30_000 });
    const positionRow = page.locator('.positions-panel .table-row').first();
    await positionRow.waitFor({ timeout: 30_000 });
    await expect.poll(async () => (await positionRow.getByRole('cell').nth(5).textContent()) !== '0.00', { timeout: 30_000 }).toBe(true);
    await screenshot('position-open');
  });

  it('exits everything when the account stop-loss is reached', async () => {
    // A stop-loss above the current total is reached at once.
    const total = Number(await page.getByTestId('total-mtm').textContent());
    await page.getByLabel('Account SL').fill(String(Math.ceil(total) + 100000));
    // The monitor may fire and switch itself off before the click returns, so click, not check.
    await page.getByLabel('Enable SL monitoring').click();
    await toast(/SL HIT! MTM/).waitFor({ timeout: 30_000 });
    await toast(/Exited \d+\/\d+ positions/).waitFor({ timeout: 30_000 });
    await expect.poll(() => page.locator('.positions-panel .table-row:not(.closed)').count(), { timeout: 30_000 }).toBe(0);
    await screenshot('exit-all');
  });

  it('splits a 4000-unit NIFTY order into 1755, 1755 and 490 at the broker', async () => {
    await page.getByTitle('Trading Settings').click();
    const settings = page.getByRole('dialog', { name: 'Trading Settings' });
    await settings.getByLabel('Auto-adjust quantity to nearest lot size multiple').uncheck();
    await settings.getByRole('button', { name: 'Save Changes' }).click();
    const quantity = page.getByLabel('Quantity');
    await quantity.fill('4000');
    await quantity.blur();
    const before = await currentOrderIds();
    await scrollToAtm();
    await page.locator('.chain-row.atm .cell-ceAction .btn-buy').click();
    await expect.poll(async () => (await ordersSince(before)).length, { timeout: 20_000 }).toBe(3);
    const legs = (await ordersSince(before)).map((order) => Number(order.OrderQuantity));
    expect(legs.sort((a, b) => b - a)).toEqual([1755, 1755, 490]);
    await screenshot('split-order');
  });

  it('sends limit legs with market protection on', async () => {
    await page.getByTitle('Trading Settings').click();
    const settings = page.getByRole('dialog', { name: 'Trading Settings' });
    await settings.getByLabel('Market Protection (convert market orders to limit)').check();
    await settings.getByRole('button', { name: 'Save Changes' }).click();
    const quantity = page.getByLabel('Quantity');
    await quantity.fill('65');
    await quantity.blur();
    const before = await currentOrderIds();
    await scrollToAtm();
    await page.locator('.chain-row.atm .cell-peAction .btn-buy').click();
    await expect.poll(async () => (await ordersSince(before)).length, { timeout: 20_000 }).toBe(1);
    const newest = await ordersSince(before);
    expect(newest.map((order) => String(order.OrderType).toUpperCase())).toEqual(['LIMIT']);
    expect(Number(newest[0].OrderPrice)).toBeGreaterThan(0);
    await screenshot('market-protection');
  });

  it('a double click on a position\'s Exit sends one exit order, leaving the position flat, not short', async () => {
    // Flat first, so the one open row afterwards is the call bought here.
    page.once('dialog', (dialog) => void dialog.accept());
    await page.getByRole('button', { name: 'Exit All' }).click();
    await expect.poll(() => page.locator('.positions-panel .table-row:not(.closed)').count(), { timeout: 30_000 }).toBe(0);
    await scrollToAtm();
    const strike = await page.locator('.chain-row.atm').getAttribute('data-strike');
    await page.locator('.chain-row.atm .cell-ceAction .btn-buy').click();
    const row = page.locator('.positions-panel .table-row:not(.closed)').first();
    await row.waitFor({ timeout: 30_000 });
    const instrument = await row.getAttribute('data-instrument');
    await expect.poll(async () => (await row.getByRole('cell').nth(4).textContent())?.trim(), { timeout: 30_000 }).toBe('65');
    const before = await currentOrderIds();
    await row.getByRole('button', { name: 'Exit' }).dblclick();
    await expect.poll(async () => (await ordersSince(before)).length, { timeout: 20_000 }).toBe(1);
    // Long enough for a second exit to have reached the broker had one been sent.
    await page.waitForTimeout(2500);
    const exits = await ordersSince(before);
    expect(exits.map((order) => [String(order.ExchangeInstrumentID), order.OrderSide, Number(order.OrderQuantity)])).toEqual([[instrument, 'SELL', 65]]);
    await expect
      .poll(async () => (await page.locator(`.positions-panel .table-row[data-instrument="${instrument}"]`).getByRole('cell').nth(4).textContent())?.trim(), { timeout: 30_000 })
      .toBe('0');
    expect(strike).toBeTruthy();
    await screenshot('double-click-exit');
  });

  it('stopping the interactive service disables orders and turns its chip red; starting it again brings them back', async () => {
    const chip = page.getByTestId('chip-Interactive');
    const buy = page.locator('.chain-row .cell-ceAction .btn-buy').first();
    await expect.poll(() => chip.getAttribute('class')).toContain('chip-live');
    expect(await buy.isDisabled()).toBe(false);

    await terminal.stopService('interactive');
    await expect.poll(() => chip.getAttribute('class'), { timeout: 10_000 }).toContain('chip-offline');
    expect(await buy.isDisabled()).toBe(true);
    await screenshot('interactive-down');

    await terminal.startService('interactive');
    // The stream retries every 2 s and the service reports itself connected on open.
    await expect.poll(() => chip.getAttribute('class'), { timeout: 15_000 }).toContain('chip-live');
    expect(await buy.isDisabled()).toBe(false);
    await screenshot('interactive-back');
  });
});
