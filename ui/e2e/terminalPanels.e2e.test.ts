// The terminal's basket, charts, log viewer and jump-to-ATM in a real browser against the
// real paper services: a trader's path through them, checked at the broker.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { haveServicesAndUi, startPaperTerminal, warnIfSkipped, type PaperTerminal } from './paperTerminal';

const run = haveServicesAndUi ? describe : describe.skip;
warnIfSkipped('terminal panels e2e');

/** How far the ATM row's middle is from the middle of the list's visible rows, in px. */
async function atmOffsetFromMiddle(page: Page): Promise<number> {
  return page.evaluate(() => {
    const list = document.querySelector('.chain-scroll')!.getBoundingClientRect();
    const header = document.querySelector('.chain-header')!.getBoundingClientRect();
    const row = document.querySelector('.chain-row.atm')!.getBoundingClientRect();
    const middle = header.bottom + (list.bottom - header.bottom) / 2;
    return Math.abs(row.top + row.height / 2 - middle);
  });
}

/**
 * Top bar items that a trader cannot see or click: outside the window, cut off by their group,
 * or covered by something else at their middle. Also whether the left group scrolls sideways.
 */
async function topBarTrouble(page: Page): Promise<{ hidden: string[]; scrolls: boolean }> {
  return page.evaluate(() => {
    const bar = document.querySelector('.top-bar')!;
    const left = bar.querySelector('.top-bar-left')!;
    const hidden: string[] = [];
    for (const item of Array.from(bar.querySelectorAll<HTMLElement>('.topbar-item, .chip, .spot'))) {
      const box = item.getBoundingClientRect();
      const group = (item.closest('.top-bar-left, .top-bar-right') ?? bar).getBoundingClientRect();
      const inside = box.width > 0 && box.left >= 0 && box.right <= window.innerWidth && box.left >= group.left - 1 && box.right <= group.right + 1;
      const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      if (!inside || !top || !item.contains(top)) hidden.push(item.dataset.item ?? item.textContent ?? '?');
    }
    return { hidden, scrolls: left.scrollWidth > left.clientWidth + 1 };
  });
}

run('terminal panels in the browser against the paper services', () => {
  let session: PaperTerminal;
  let page: Page;
  let atmStrike = 0;

  beforeAll(async () => {
    session = await startPaperTerminal('terminal-panels');
    page = session.page;
    await session.openWithNiftyMarketData();
  });

  afterAll(async () => {
    await session?.stop();
  });

  it('brings the ATM row to the middle of the chain on request, by button and by Alt+A', async () => {
    const jump = page.getByRole('button', { name: '◉ ATM' });
    await expect.poll(() => jump.isEnabled(), { timeout: 30_000 }).toBe(true);
    await page.locator('.chain-scroll').evaluate((element) => (element.scrollTop = 0));
    await jump.click();
    await page.locator('.chain-row.atm').waitFor();
    expect(await atmOffsetFromMiddle(page)).toBeLessThan(48);
    atmStrike = Number(await page.locator('.chain-row.atm').getAttribute('data-strike'));

    await page.locator('.chain-scroll').evaluate((element) => (element.scrollTop = element.scrollHeight));
    await page.keyboard.press('Alt+KeyA');
    await page.locator('.chain-row.atm').waitFor();
    expect(await atmOffsetFromMiddle(page)).toBeLessThan(48);
    await session.screenshot('jump-to-atm');
  });

  it('executes a three-leg basket: every split leg reaches the broker and the positions appear', async () => {
    const before = await session.orderIds();
    await page.getByTitle('Open Basket Orders').click();
    const dialog = page.getByRole('dialog', { name: 'Basket Orders' });
    await dialog.waitFor();
    const add = async (strike: number, type: 'CE' | 'PE', side: 'BUY' | 'SELL', quantity: number) => {
      await dialog.getByLabel('Strike').selectOption(String(strike));
      await dialog.getByLabel('Type').selectOption(type);
      await dialog.getByLabel('Side').selectOption(side);
      await dialog.getByLabel('Basket quantity').fill(String(quantity));
      await dialog.getByLabel('Basket quantity').press('Enter');
      await dialog.getByRole('button', { name: '➕ Add' }).click();
    };
    // 28 lots is above NIFTY's freeze limit of 1755 units, so this leg goes out as two orders.
    await add(atmStrike, 'CE', 'BUY', 1820);
    await add(atmStrike, 'PE', 'SELL', 65);
    await add(atmStrike + 50, 'CE', 'SELL', 65);
    await expect.poll(() => dialog.getByTestId('basket-total-quantity').textContent()).toBe('1950');
    await session.screenshot('basket-filled');

    await dialog.getByRole('button', { name: 'Execute Basket' }).click();
    const outcome = page.locator('[data-sonner-toast]').filter({ hasText: /^Basket / }).first();
    await outcome.waitFor({ timeout: 20_000 });
    const rejections = (await session.brokerOrders())
      .filter((order) => !before.has(String(order.AppOrderID)) && order.OrderStatus === 'Rejected')
      .map((order) => order.CancelRejectReason);
    expect({ toast: await outcome.textContent(), rejections }).toEqual({ toast: 'Basket placed: 4/4 orders', rejections: [] });
    await dialog.waitFor({ state: 'detached' });
    const sent = (await session.brokerOrders()).filter((order) => !before.has(String(order.AppOrderID)));
    expect(sent.map((order) => [String(order.OrderSide).toUpperCase(), Number(order.OrderQuantity)]).sort()).toEqual(
      [['BUY', 1755], ['BUY', 65], ['SELL', 65], ['SELL', 65]].sort(),
    );
    await expect.poll(() => page.locator('.positions-panel .table-row:not(.closed)').count(), { timeout: 30_000 }).toBe(3);

    // The basket is empty again for the next time it opens.
    await page.getByTitle('Open Basket Orders').click();
    await dialog.getByText('No orders in basket. Add orders using the controls above.').waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
  });

  it('draws the payoff of the new positions and the ATM straddle curve', async () => {
    const payoff = page.getByRole('region', { name: 'Payoff' });
    await payoff.getByText('Max Profit:').waitFor({ timeout: 15_000 });
    await expect.poll(async () => payoff.getByTestId('payoff-be').textContent()).toMatch(/^BE: \d+\.\d{2}/);
    expect(await payoff.locator('canvas').count()).toBeGreaterThan(0);
    await payoff.getByTitle('Center on Spot').click();
    await payoff.getByTitle('Full Range').waitFor();
    // The first straddle sample is taken 30 s after the terminal started.
    await page.getByText('ATM Straddle (NIFTY)').waitFor({ timeout: 60_000 });
    await session.screenshot('charts');
    await payoff.getByTitle('Disable Auto-fit').click();
    await payoff.getByTitle('Enable Auto-fit').waitFor();
    await session.screenshot('payoff-around-spot');
  });

  it('keeps every top bar item in sight and clickable from a wide window down to 1280 px', async () => {
    for (const width of [1920, 1600, 1280]) {
      await page.setViewportSize({ width, height: 900 });
      await expect.poll(() => topBarTrouble(page), { timeout: 5_000 }).toEqual({ hidden: [], scrolls: false });
      await session.screenshot(`top-bar-${width}`);
    }
    // The last items of the left group, the ones a sideways scroll used to hide, still answer a click.
    await page.getByTitle('Toggle Automation').click();
    await page.getByTitle('Toggle Automation').click();
    await page.locator('.top-bar').getByLabel('Quantity').click();
    await page.setViewportSize({ width: 1600, height: 900 });
  });

  it('shows the services\' live lines in the log viewer', async () => {
    await page.getByTitle('View Backend Logs').click();
    const viewer = page.getByRole('dialog', { name: 'Backend Logs' });
    await viewer.getByText('Connected to Log Stream').waitFor({ timeout: 10_000 });
    await expect.poll(() => viewer.locator('.log-line').filter({ hasText: '[interactive]' }).count(), { timeout: 20_000 }).toBeGreaterThan(0);
    await session.screenshot('log-viewer');
    await viewer.getByLabel('Service').selectOption('interactive');
    expect(await viewer.locator('.log-line').filter({ hasText: 'Connected to Log Stream' }).count()).toBe(0);
    await viewer.getByRole('button', { name: 'Close' }).click();
    await viewer.waitFor({ state: 'detached' });
  });
});
