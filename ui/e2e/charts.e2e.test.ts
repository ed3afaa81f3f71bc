// Charts in a real browser against the real paper services: the terminal's chart tab from a
// spot figure and from the chain, and the dashboard window with its saved chart list. The
// browser runs in India time, as a trader's computer does, so the session rules see the
// exchange's day.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { haveServicesAndUi, startPaperTerminal, warnIfSkipped, type PaperTerminal } from './paperTerminal';

const run = haveServicesAndUi ? describe : describe.skip;
warnIfSkipped('charts');

/** What the set-up dialog does on a first start, through the service: the master, then the nearest expiry of each index. */
async function subscribeFrontExpiries(md: string): Promise<void> {
  const json = async (path: string, body?: unknown) => {
    const init: RequestInit = body === undefined ? {} : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
    return (await (await fetch(`${md}${path}`, init)).json()) as Record<string, unknown>;
  };
  await json('/generate_master', {});
  const subscriptions = [];
  for (const underlying of ['NIFTY', 'SENSEX']) {
    const expiries = (await json(`/master/expiries?underlying=${underlying}`)).expiries as string[];
    const range = await json(`/master/strikes?underlying=${underlying}&expiry=${encodeURIComponent(expiries[0])}`);
    subscriptions.push({ underlying, expiry: expiries[0], strike_min: range.min, strike_max: range.max });
  }
  const answer = await json('/subscribe_instruments', { subscriptions, subscribe_oi: false });
  if (answer.success !== true) throw new Error(`subscription failed: ${JSON.stringify(answer)}`);
}

/** "{h} hist • {t} ticks • {c} candles" as numbers. */
async function stats(page: Page, chart = page.locator('.kchart').first()) {
  const text = (await chart.locator('.kchart-stats').textContent()) ?? '';
  const [hist, ticks, candles] = (text.match(/\d+/g) ?? ['0', '0', '0']).map(Number);
  return { hist, ticks, candles };
}

run('charts in the browser against the paper services', () => {
  let terminal: PaperTerminal | undefined;
  let page: Page;
  let UI = '';
  let MD = '';
  const pushes: string[] = [];
  const requests: string[] = [];
  const screenshot = (name: string) => terminal!.screenshot(name);

  beforeAll(async () => {
    terminal = await startPaperTerminal('charts', { timezoneId: 'Asia/Kolkata' });
    ({ page, uiUrl: UI, marketDataUrl: MD } = terminal);
    await subscribeFrontExpiries(MD);
    page.on('console', (message) => {
      if (message.text().startsWith('[CandlestickChart] subscribeBar push:')) pushes.push(message.text());
    });
    page.on('request', (request) => requests.push(request.url()));
  }, 180_000);

  afterAll(async () => {
    await terminal?.stop();
  });

  it('opens the NIFTY spot chart from the top bar: history, a live candle, RSI and CPR switches', async () => {
    await page.goto(`${UI}/`);
    await expect.poll(async () => (await page.getByTestId('spot-NIFTY').textContent()) !== '--', { timeout: 60_000 }).toBe(true);
    await page.getByRole('button', { name: 'NIFTY chart' }).click();
    const chart = page.locator('.kchart');
    await chart.waitFor({ timeout: 30_000 });
    await expect(chart.locator('.kchart-title').textContent()).resolves.toBe('NIFTY SPOT - 1m');
    // The orders panel is hidden, not gone, while the tab is open.
    expect(await page.locator('.right-section[hidden]').count()).toBe(1);
    await expect.poll(async () => (await stats(page)).hist, { timeout: 30_000 }).toBeGreaterThan(300);
    await expect.poll(async () => (await stats(page)).candles, { timeout: 30_000 }).toBeGreaterThan(300);

    // Live: ticks keep arriving and reach the chart as candles updated or appended.
    const before = await stats(page);
    await expect.poll(() => pushes.length, { timeout: 30_000 }).toBeGreaterThanOrEqual(3);
    await expect.poll(async () => (await stats(page)).ticks, { timeout: 30_000 }).toBeGreaterThan(before.ticks);
    expect(pushes.every((line) => /push: (UPDATE|APPEND)/.test(line))).toBe(true);

    expect(requests.some((url) => url === `${MD}/cpr/nifty`)).toBe(true);
    // The levels drawn are the previous session's pivots, worked out here from its candles.
    const cpr = (await (await fetch(`${MD}/cpr/nifty`)).json()) as { date: string; cpr: Record<string, number> };
    const day = (await (await fetch(`${MD}/get_ohlc/26000?start_date=${cpr.date}&end_date=${cpr.date}&interval=1`)).json()) as { data: { high: number; low: number; close: number }[] };
    const high = Math.max(...day.data.map((c) => c.high));
    const low = Math.min(...day.data.map((c) => c.low));
    const close = day.data[day.data.length - 1].close;
    const pp = (high + low + close) / 3;
    const central = [(high + low) / 2, 2 * pp - (high + low) / 2];
    const byHand = { pp, bc: Math.min(...central), tc: Math.max(...central), r1: 2 * pp - low, s1: 2 * pp - high, r2: pp + (high - low), s2: pp - (high - low), r3: high + 2 * (pp - low), s3: low - 2 * (high - pp) };
    for (const [level, value] of Object.entries(byHand)) expect(Math.abs(cpr.cpr[level] - value), level).toBeLessThan(0.05);
    await expect.poll(() => chart.getAttribute('data-cpr-levels'), { timeout: 10_000 }).toBe('9');
    expect(Number(await chart.getAttribute('data-session-breaks'))).toBeGreaterThanOrEqual(1);
    expect((await chart.getAttribute('data-panes'))?.split(' ')).toEqual(['candle_pane', 'vol_pane']);
    await screenshot('terminal-nifty-spot');

    await chart.getByTitle('Toggle Indicators').click();
    const menu = chart.getByRole('menu');
    await menu.getByRole('menuitemcheckbox', { name: 'RSI' }).click();
    await expect.poll(async () => (await chart.getAttribute('data-panes'))?.split(' ')).toEqual(['candle_pane', 'vol_pane', 'rsi_pane']);
    await menu.getByRole('menuitemcheckbox', { name: 'CPR Levels' }).click();
    await expect.poll(() => chart.getAttribute('data-cpr-levels')).toBe('0');
    await screenshot('terminal-nifty-rsi-no-cpr');
    // A click outside closes the menu.
    await chart.locator('.kchart-title').click();
    expect(await chart.getByRole('menu').count()).toBe(0);

    // A custom timeframe of 90 minutes; 0 is ignored.
    const custom = chart.getByLabel('Custom timeframe');
    await custom.fill('0');
    await chart.getByRole('button', { name: 'Go' }).click();
    await expect(chart.locator('.kchart-title').textContent()).resolves.toBe('NIFTY SPOT - 1m');
    await custom.fill('90');
    await chart.getByRole('button', { name: 'Go' }).click();
    await expect.poll(() => chart.locator('.kchart-title').textContent()).toBe('NIFTY SPOT - 1.5h');
    await expect.poll(async () => (await stats(page)).candles).toBeLessThan(before.candles / 50);
    await screenshot('terminal-nifty-90m');

    await chart.getByRole('button', { name: 'Close chart' }).click();
    await chart.waitFor({ state: 'detached' });
    expect(await page.locator('.right-section[hidden]').count()).toBe(0);
  });

  it('opens an option chart from the chain: no CPR request, candles from history and ticks', async () => {
    await page.locator('.chain-row').first().waitFor({ timeout: 30_000 });
    const row = page.locator('.chain-row').nth(5);
    const strike = await row.getAttribute('data-strike');
    const cprBefore = requests.filter((url) => url.includes('/cpr/')).length;
    await row.getByRole('button', { name: `Chart CE ${strike}` }).click();
    const chart = page.locator('.kchart');
    await chart.waitFor({ timeout: 30_000 });
    await expect(chart.locator('.kchart-title').textContent()).resolves.toBe(`NIFTY ${strike} CE - 1m`);
    await expect.poll(async () => (await stats(page)).candles, { timeout: 30_000 }).toBeGreaterThan(300);
    await page.waitForTimeout(1500);
    expect(requests.filter((url) => url.includes('/cpr/')).length).toBe(cprBefore);
    expect(await chart.getAttribute('data-cpr-levels')).toBe('0');
    await screenshot('terminal-option-chart');
    await chart.getByRole('button', { name: 'Close chart' }).click();
  });

  it('dashboard: adds three charts and finds them again after a reload', async () => {
    await page.goto(`${UI}/?view=dashboard`);
    await page.getByText('No charts added yet').waitFor({ timeout: 30_000 });
    await screenshot('dashboard-empty');

    const add = async (index: 'NIFTY' | 'SENSEX', strikeAt: number | null, type: 'CE' | 'PE' = 'CE') => {
      await page.locator('.dash-header').getByRole('button', { name: 'Add Chart' }).click();
      const dialog = page.getByRole('dialog', { name: 'Add Chart' });
      await dialog.getByRole('button', { name: index, exact: true }).click();
      if (strikeAt !== null) {
        const select = dialog.getByLabel('Strike');
        await expect.poll(() => select.locator('option').count(), { timeout: 20_000 }).toBeGreaterThan(strikeAt);
        await select.selectOption({ index: strikeAt });
        await dialog.getByRole('button', { name: type === 'CE' ? 'CE (Call)' : 'PE (Put)' }).click();
      } else {
        expect(await dialog.getByRole('button', { name: 'CE (Call)' }).count()).toBe(0);
      }
      await dialog.getByRole('button', { name: 'Add Chart' }).click();
      await dialog.waitFor({ state: 'detached' });
    };
    await add('NIFTY', null);
    await add('SENSEX', null);
    await add('NIFTY', 8, 'PE');
    await expect(page.locator('.dash-count').textContent()).resolves.toBe('(3 charts)');
    const titles = () => page.locator('.kchart-title').allTextContents();
    const added = await titles();
    expect(added.slice(0, 2)).toEqual(['NIFTY SPOT - 1m', 'SENSEX SPOT - 1m']);
    expect(added[2]).toMatch(/^NIFTY \d+ PE - 1m$/);
    expect(requests).toContain(`${MD}/cpr/sensex`);
    for (let i = 0; i < 3; i++) {
      await expect.poll(async () => (await stats(page, page.locator('.kchart').nth(i))).candles, { timeout: 30_000 }).toBeGreaterThan(100);
    }
    await page.waitForTimeout(2000);
    await screenshot('dashboard-three-charts');

    await page.reload();
    await page.locator('.kchart').nth(2).waitFor({ timeout: 30_000 });
    expect(await titles()).toEqual(added);
    expect(await page.locator('.dash-chart').evaluateAll((cells) => cells.map((cell) => cell.getAttribute('data-chart-id')))).toEqual(['1', '2', '3']);
    // Removing the first keeps the others; the next chart gets id 4, never a used one.
    await page.locator('.kchart').first().getByRole('button', { name: 'Close chart' }).click();
    await add('SENSEX', null);
    expect(await page.locator('.dash-chart').evaluateAll((cells) => cells.map((cell) => cell.getAttribute('data-chart-id')))).toEqual(['2', '3', '4']);
    await expect.poll(async () => (await stats(page, page.locator('.kchart').nth(2))).candles, { timeout: 30_000 }).toBeGreaterThan(100);
    await page.waitForTimeout(1500);
    await screenshot('dashboard-after-reload-remove-add');

    // Four charts: two rows that share one vertical split, held between 20 % and 80 %.
    await add('NIFTY', null);
    const cells = page.locator('.dash-cell');
    await expect.poll(() => cells.count()).toBe(4);
    const area = (await page.locator('.dash-area').boundingBox())!;
    const bottomBar = page.locator('#dash-row-bottom .dash-split-column');
    const bar = (await bottomBar.boundingBox())!;
    await page.mouse.move(bar.x + bar.width / 2, bar.y + bar.height / 2);
    await page.mouse.down();
    const widths = async () => (await cells.evaluateAll((all) => all.map((cell) => cell.getBoundingClientRect().width))).map((w) => w / area.width);
    // Dragging the lower row's bar moves the upper row's split with it, while the bar is held.
    await page.mouse.move(area.x + area.width * 0.35, bar.y + bar.height / 2, { steps: 6 });
    const [topMid, , bottomMid] = await widths();
    expect(bottomMid).toBeCloseTo(0.35, 1);
    expect(Math.abs(topMid - bottomMid)).toBeLessThan(0.01);
    // Past the edge it stops at 20 %.
    await page.mouse.move(area.x + 5, bar.y + bar.height / 2, { steps: 6 });
    await page.mouse.up();
    const [topLeft, , bottomLeft] = await widths();
    expect(bottomLeft).toBeCloseTo(0.2, 2);
    expect(Math.abs(topLeft - bottomLeft)).toBeLessThan(0.01);
    await page.waitForTimeout(1000);
    await screenshot('dashboard-four-charts-split-dragged');
  });
});
