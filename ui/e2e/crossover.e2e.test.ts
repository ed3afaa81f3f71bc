// The crossover algo in a real browser against the real paper services, in dry run: the
// NIFTY tag resolves its ITM+2 strikes from the live chain, seeds its EMA from the market
// data service's one-minute history, and the panel follows the live EMA, VWAP and LTP.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { haveServicesAndUi, startPaperTerminal, warnIfSkipped, type PaperTerminal } from './paperTerminal';

const run = haveServicesAndUi ? describe : describe.skip;
warnIfSkipped('crossover e2e');

run('crossover algo in the browser against the paper services (dry run)', () => {
  let terminal: PaperTerminal;
  let page: Page;

  beforeAll(async () => {
    terminal = await startPaperTerminal('crossover');
    page = terminal.page;
  });

  afterAll(async () => {
    await terminal?.stop();
  });

  it('starts NIFTY: strikes resolved from the chain, EMA seeded from history, live values moving', async () => {
    await terminal.openWithNiftyMarketData();

    await page.getByTitle('Toggle Algo Trading').click();
    const panel = page.getByTestId('algo-panel');
    await panel.waitFor({ timeout: 15_000 });
    await panel.getByRole('button', { name: 'Risk Parameters' }).click();
    await panel.getByLabel('Dry Run Mode').check();
    await panel.getByText('Dry Run', { exact: true }).waitFor();

    const card = page.getByTestId('algo-card-NIFTY');
    await card.getByRole('button', { name: '▶ Start' }).click();
    const log = page.getByTestId('algo-log');
    await log.getByText('✅ NIFTY instruments resolved and EMA seeded').waitFor({ timeout: 30_000 });

    // ITM+2 on both sides of the ATM: CE two steps below, PE two steps above.
    const strikes = (await page.getByTestId('algo-strikes-NIFTY').textContent()) ?? '';
    const [, ce, pe] = /CE: (\d+) \| PE: (\d+)/.exec(strikes) ?? [];
    expect(Number(pe) - Number(ce)).toBe(200);
    await log.getByText(new RegExp(`📍 NIFTY ITM\\+2: CE ${ce} \\(ID:\\d+\\) \\| PE ${pe} \\(ID:\\d+\\)`)).waitFor();
    // The service keeps previous days of one-minute candles, so the EMA is ready at once.
    const seeded = log.getByText(/📊 NIFTY CE: Seeded (\d+) candle\(s\) \(.+\), EMA₉=\d+\.\d\d/);
    await seeded.waitFor();
    expect(Number(/Seeded (\d+)/.exec((await seeded.textContent()) ?? '')?.[1])).toBeGreaterThanOrEqual(9);

    const read = async () => Promise.all(['CE EMA₉', 'CE VWAP', 'CE LTP'].map(async (label) => (await page.getByTestId(`algo-${label}`).textContent()) ?? '--'));
    const first = await read();
    expect(first.every((text) => /^\d+\.\d\d$/.test(text))).toBe(true);
    // Live touchlines move the LTP, and with it the live EMA.
    await expect.poll(async () => (await read()).join(' ') !== first.join(' '), { timeout: 30_000 }).toBe(true);
    await panel.getByRole('button', { name: 'Risk Parameters' }).click();
    await terminal.screenshot('algo-panel-live');

    // Closing the panel leaves the tag running; the top bar's algo item counts it.
    await page.getByTitle('Toggle Algo Trading').click();
    await expect.poll(() => page.getByTitle('Toggle Algo Trading').locator('.badge').textContent()).toBe('1');
  });
});
