// The crossover algo in a real browser against the real paper services, in dry run: the
// NIFTY tag resolves its ITM+2 strikes from the live chain, seeds its EMA from the market
// data service's one-minute history, and the panel follows the live EMA, VWAP and LTP.
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { preview, type PreviewServer } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { freePort, startService, stopService, writeServiceConfig, type Service } from './paperServices';

const uiDir = resolve(__dirname, '..');
const repoRoot = resolve(uiDir, '..');
const buildDir = process.env.KZ_BUILD ?? join(repoRoot, 'build');
const binDir = join(buildDir, 'bin');
const screenshotDir = join(buildDir, 'test-results', 'crossover-screens');
const haveServices = ['marketdata', 'interactive'].every((name) => existsSync(join(binDir, name)));
const haveUi = existsSync(join(uiDir, 'dist', 'index.html'));

const run = haveServices && haveUi ? describe : describe.skip;
if (!haveServices || !haveUi) {
  console.warn('[crossover e2e] SKIPPED: needs build/bin/marketdata, build/bin/interactive and ui/dist (npm run build)');
}

run('crossover algo in the browser against the paper services (dry run)', () => {
  let runtimeDir = '';
  let userDataDir = '';
  let marketdata: Service | undefined;
  let interactive: Service | undefined;
  let server: PreviewServer | undefined;
  let context: BrowserContext | undefined;
  let page: Page;
  let uiUrl = '';

  beforeAll(async () => {
    const [mdPort, iaPort, uiPort] = [await freePort(), await freePort(), await freePort()];
    uiUrl = `http://127.0.0.1:${uiPort}`;
    mkdirSync(screenshotDir, { recursive: true });
    runtimeDir = mkdtempSync(join(tmpdir(), 'kz-crossover-e2e-'));
    userDataDir = mkdtempSync(join(tmpdir(), 'kz-crossover-chromium-'));
    const config = [join(binDir, 'config.ini'), join(repoRoot, 'config', 'config.default.ini')].find(existsSync);
    writeServiceConfig(config, runtimeDir, uiUrl);
    [marketdata, interactive] = await Promise.all([
      startService(binDir, 'marketdata', runtimeDir, mdPort),
      startService(binDir, 'interactive', runtimeDir, iaPort),
    ]);
    server = await preview({ root: uiDir, logLevel: 'warn', preview: { host: '127.0.0.1', port: uiPort, strictPort: true } });
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      viewport: { width: 1600, height: 900 },
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    const addresses = { marketDataBaseUrl: `http://127.0.0.1:${mdPort}`, interactiveBaseUrl: `http://127.0.0.1:${iaPort}` };
    await context.addInitScript((value) => {
      globalThis.__KZ_SERVICE_ADDRESSES__ = value;
    }, addresses);
    page = context.pages()[0] ?? (await context.newPage());
    page.on('pageerror', (error) => console.error('[page]', error.message));
  });

  afterAll(async () => {
    await context?.close().catch(() => {});
    await server?.close().catch(() => {});
    await Promise.all([stopService(interactive), stopService(marketdata)]);
    if (runtimeDir) rmSync(runtimeDir, { recursive: true, force: true });
    if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
  });

  it('starts NIFTY: strikes resolved from the chain, EMA seeded from history, live values moving', async () => {
    await page.goto(`${uiUrl}/`);
    const dialog = page.getByRole('dialog', { name: 'Market Data Setup' });
    await dialog.waitFor({ timeout: 30_000 });
    await dialog.getByRole('button', { name: 'Generate Master File' }).click();
    await dialog.getByText(/Saved \d+ instruments\./).waitFor({ timeout: 60_000 });
    await dialog.getByLabel('Underlying').first().selectOption('NIFTY');
    const expiry = dialog.getByLabel('Expiry').first();
    await expect.poll(async () => (await expiry.locator('option').count()) > 1, { timeout: 20_000 }).toBe(true);
    await expiry.selectOption({ index: 1 });
    await expect.poll(async () => Number(await dialog.getByLabel('Max Strike').first().inputValue()), { timeout: 20_000 }).toBeGreaterThan(0);
    await dialog.getByRole('button', { name: 'Subscribe All' }).click();
    await dialog.waitFor({ state: 'detached', timeout: 60_000 });
    await page.locator('.chain-row').first().waitFor({ timeout: 60_000 });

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
    await page.screenshot({ path: join(screenshotDir, 'algo-panel-live.png') });

    // Closing the panel leaves the tag running; the top bar's algo item counts it.
    await page.getByTitle('Toggle Algo Trading').click();
    await expect.poll(() => page.getByTitle('Toggle Algo Trading').locator('.badge').textContent()).toBe('1');
  });
});
