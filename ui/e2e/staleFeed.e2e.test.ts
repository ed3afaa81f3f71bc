// A frozen feed in a real browser: the market data service is paused (SIGSTOP) under a
// connected terminal, so the socket stays open and the screen would look live. The Market
// chip must turn amber with the age and one warning must appear; resumed (SIGCONT), the chip
// goes back to live by itself.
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
const screenshotDir = join(uiDir, 'test-results', 'stale-feed-screens');
const haveServices = ['marketdata', 'interactive'].every((name) => existsSync(join(binDir, name)));
const haveUi = existsSync(join(uiDir, 'dist', 'index.html'));

const run = haveServices && haveUi ? describe : describe.skip;
if (!haveServices || !haveUi) {
  console.warn('[stale feed e2e] SKIPPED: needs build/bin/marketdata, build/bin/interactive and ui/dist (npm run build)');
}

run('stale feed in the browser against the paper services', () => {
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
    runtimeDir = mkdtempSync(join(tmpdir(), 'kz-stale-e2e-'));
    userDataDir = mkdtempSync(join(tmpdir(), 'kz-stale-chromium-'));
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
    marketdata?.child.kill('SIGCONT');
    await context?.close().catch(() => {});
    await server?.close().catch(() => {});
    await Promise.all([stopService(interactive), stopService(marketdata)]);
    if (runtimeDir) rmSync(runtimeDir, { recursive: true, force: true });
    if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
  });

  it('shows a paused market as stale with its age, warns once, and goes live again by itself', async () => {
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

    const chip = page.getByTestId('chip-Market');
    await expect.poll(() => chip.getAttribute('class'), { timeout: 20_000 }).toContain('chip-live');

    marketdata!.child.kill('SIGSTOP');
    await expect.poll(async () => (await chip.textContent()) ?? '', { timeout: 20_000 }).toMatch(/stale [3-9]s/);
    expect(await chip.getAttribute('class')).toContain('chip-stale');
    const warning = page.getByText(/^Market data stale: no price for \ds — automatic exits, automations, algo entries and non-directional rules are held/);
    await warning.first().waitFor({ timeout: 10_000 });
    expect(await warning.count()).toBe(1);
    await expect.poll(async () => (await chip.textContent()) ?? '', { timeout: 20_000 }).toMatch(/stale ([89]|\d\d)s/);
    await page.screenshot({ path: join(screenshotDir, 'market-stale.png') });

    marketdata!.child.kill('SIGCONT');
    await expect.poll(() => chip.getAttribute('class'), { timeout: 20_000 }).toContain('chip-live');
    expect(await chip.textContent()).toBe('Market');
    await page.getByText('Market data live again — automatic actions resumed').first().waitFor({ timeout: 10_000 });
  });
});
