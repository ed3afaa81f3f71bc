// A price-trigger automation in a real browser against the two real paper services: armed
// just beside the live price of an at-the-money call, it triggers, its entry fills at the
// paper broker, and its stop-loss or target exit fills and closes the position.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { haveServicesAndUi, startPaperTerminal, warnIfSkipped, type PaperTerminal } from './paperTerminal';

const run = haveServicesAndUi ? describe : describe.skip;
warnIfSkipped('automations e2e');

run('price-trigger automation against the paper services', () => {
  let terminal: PaperTerminal;
  let page: Page;

  beforeAll(async () => {
    terminal = await startPaperTerminal('automations');
    page = terminal.page;
  });

  afterAll(async () => {
    await terminal?.stop();
  });

  it('triggers, fills at the broker and closes the position on its stop or target', async () => {
    await terminal.openWithNiftyMarketData();

    await terminal.scrollToAtm();
    const atm = page.locator('.chain-row.atm');
    const strike = (await atm.getAttribute('data-strike'))!;
    await expect.poll(async () => Number(await atm.locator('.cell-cePrice .price').textContent()), { timeout: 30_000 }).toBeGreaterThan(0);
    const price = Number(await atm.locator('.cell-cePrice .price').textContent());

    await page.getByTitle('Toggle Automation').click();
    const panel = page.getByRole('region', { name: 'Automations' });
    const row = panel.locator('tbody tr').first();
    await row.getByLabel('Strike').selectOption(strike);
    // "<" with the trigger three points above the live price: the next tick confirms it.
    await row.getByRole('button', { name: '>' }).click();
    await row.getByLabel('Trigger price').fill((price + 3).toFixed(2));
    // One point either side of the fill: the paper market's ticks reach one of them soon.
    await row.getByLabel('Stop loss').fill('1');
    await row.getByLabel('Target').fill('1');
    await terminal.screenshot('draft');
    const before = await terminal.orderIds();
    await row.getByRole('button', { name: 'Set' }).click();

    const status = row.locator('.auto-status');
    await expect.poll(() => status.textContent(), { timeout: 30_000 }).toMatch(/^(Order pending|Monitoring: |Exit pending|Done @)/);
    await expect.poll(() => status.textContent(), { timeout: 30_000 }).toMatch(/^(Monitoring: SL:[\d.]+ TGT:[\d.]+|Exit pending|Done @)/);
    await terminal.screenshot('monitoring');
    await expect.poll(() => status.textContent(), { timeout: 90_000 }).toMatch(/^Done @ [\d.]+ \((Stop Loss|Target)\)$/);
    await panel.getByText(/✅ Order Filled: 1\/1 leg\(s\) @/).waitFor({ timeout: 5000 });
    await panel.getByText(/🏁 Exit Filled: 1\/1 leg\(s\) @/).waitFor({ timeout: 5000 });
    await terminal.screenshot('done');

    const placed = await terminal.ordersSince(before);
    expect(placed.map((order) => [String(order.OrderSide).toUpperCase(), order.OrderStatus, Number(order.OrderQuantity)]).sort()).toEqual([
      ['BUY', 'Filled', 65],
      ['SELL', 'Filled', 65],
    ]);
    const instrument = Number(placed[0]!.ExchangeInstrumentID);
    const position = (await terminal.brokerPositions()).find((entry) => Number(entry.ExchangeInstrumentId ?? entry.ExchangeInstrumentID) === instrument);
    expect(Number(position?.Quantity ?? 0)).toBe(0);
    const done = await status.textContent();
    // Hidden, the panel stays mounted; a finished row no longer counts as working.
    await page.getByTitle('Toggle Automation').click();
    const mounted = page.locator('.automation-panel');
    expect(await mounted.count()).toBe(1);
    expect(await mounted.isHidden()).toBe(true);
    expect(await page.getByTitle('Toggle Automation').locator('.badge').count()).toBe(0);

    // The list and its statuses survive a reload of the window.
    await page.reload();
    await page.getByTitle('Toggle Automation').click();
    await expect.poll(() => panel.locator('tbody tr').first().locator('.auto-status').textContent(), { timeout: 30_000 }).toBe(done);
  });
});
