// The terminal window in a real browser against the two real paper services, on the UI's
// own fixed ports (5001, 5002, 5173) so the page runs exactly as a trader's browser would.
// Each run starts both services in a fresh runtime folder, so their first start is a real
// first start, and stops everything it started, also when a step fails.
import { spawn, type ChildProcess } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { preview, type PreviewServer } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { extractOrderList } from '../state/orderRecords';

const uiDir = resolve(__dirname, '..');
const repoRoot = resolve(uiDir, '..');
const buildDir = process.env.KZ_BUILD ?? join(repoRoot, 'build');
const binDir = join(buildDir, 'bin');
const screenshotDir = join(buildDir, 'test-results', 'terminal-screens');
const ports = { marketdata: 5001, interactive: 5002, ui: 5173 };
const IA = `http://127.0.0.1:${ports.interactive}`;
const haveServices = ['marketdata', 'interactive'].every((name) => existsSync(join(binDir, name)));
const haveUi = existsSync(join(uiDir, 'dist', 'index.html'));

function portIsFree(port: number): Promise<boolean> {
  return new Promise((done) => {
    const probe = createServer();
    probe.once('error', () => done(false));
    probe.listen(port, '127.0.0.1', () => probe.close(() => done(true)));
  });
}

interface Service {
  child: ChildProcess;
  output: string[];
}

function startService(name: 'marketdata' | 'interactive', runtimeDir: string): Promise<Service> {
  const child = spawn(join(binDir, name), [], {
    cwd: runtimeDir,
    env: {
      ...process.env,
      XTS_PORT: String(ports[name]),
      XTS_RUNTIME_DIR: runtimeDir,
      XTS_CONFIG_PATH: join(runtimeDir, 'config.ini'),
      XTS_ENV_PATH: join(runtimeDir, '.env'),
      XTS_LOG_STYLE: 'never',
      NO_COLOR: '1',
      CLICOLOR: '0',
      CLICOLOR_FORCE: '0',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const output: string[] = [];
  return new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`${name} did not start listening:\n${output.join('')}`)), 90_000);
    child.stdout?.on('data', (chunk: Buffer) => {
      output.push(chunk.toString());
      if (output.join('').includes('listening on')) {
        clearTimeout(timer);
        done({ child, output });
      }
    });
    child.stderr?.on('data', (chunk: Buffer) => output.push(chunk.toString()));
    child.once('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`${name} exited with ${code}:\n${output.join('')}`));
    });
  });
}

async function stopService(service: Service | undefined): Promise<void> {
  if (!service || service.child.exitCode !== null || service.child.signalCode !== null) return;
  const exited = new Promise<void>((done) => service.child.once('exit', () => done()));
  service.child.kill('SIGTERM');
  const force = setTimeout(() => service.child.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(force);
}

async function brokerOrders(): Promise<Array<Record<string, unknown>>> {
  const answer = await (await fetch(`${IA}/get_orderbook`)).json();
  return (extractOrderList(answer, true) ?? []) as Array<Record<string, unknown>>;
}

/** The broker's orders that were not in its book before. */
async function ordersSince(before: ReadonlySet<string>): Promise<Array<Record<string, unknown>>> {
  return (await brokerOrders()).filter((order) => !before.has(String(order.AppOrderID)));
}

async function currentOrderIds(): Promise<Set<string>> {
  return new Set((await brokerOrders()).map((order) => String(order.AppOrderID)));
}

const run = haveServices && haveUi ? describe : describe.skip;
if (!haveServices || !haveUi) {
  console.warn('[terminal e2e] SKIPPED: needs build/bin/marketdata, build/bin/interactive and ui/dist (npm run build)');
}

run('terminal window in the browser against the paper services', () => {
  let runtimeDir = '';
  let userDataDir = '';
  let marketdata: Service | undefined;
  let interactive: Service | undefined;
  let server: PreviewServer | undefined;
  let context: BrowserContext | undefined;
  let page: Page;
  let shot = 0;

  const screenshot = async (name: string) => {
    shot += 1;
    await page.screenshot({ path: join(screenshotDir, `${String(shot).padStart(2, '0')}-${name}.png`) });
  };
  /** The chain does not scroll to the ATM row by itself; walk the list until it is drawn. */
  const scrollToAtm = async () => {
    for (let step = 0; step < 60; step += 1) {
      if ((await page.locator('.chain-row.atm').count()) > 0) {
        await page.locator('.chain-row.atm').scrollIntoViewIfNeeded();
        return;
      }
      await page.locator('.chain-scroll').evaluate((element) => {
        element.scrollTop += 240;
      });
      await page.waitForTimeout(50);
    }
    throw new Error('no ATM row in the chain');
  };
  const toast = (text: string | RegExp) => page.locator('[data-sonner-toast]').filter({ hasText: text }).first();

  beforeAll(async () => {
    const busy: number[] = [];
    for (const port of Object.values(ports)) if (!(await portIsFree(port))) busy.push(port);
    if (busy.length > 0) {
      throw new Error(
        `The terminal end-to-end suite needs the UI's own ports 5001, 5002 and 5173, but ${busy.join(', ')} ` +
          'is in use (a running terminal, service or vite server?). Stop it and run again.',
      );
    }
    rmSync(screenshotDir, { recursive: true, force: true });
    mkdirSync(screenshotDir, { recursive: true });
    runtimeDir = mkdtempSync(join(tmpdir(), 'kz-terminal-e2e-'));
    userDataDir = mkdtempSync(join(tmpdir(), 'kz-terminal-chromium-'));
    const config = [join(binDir, 'config.ini'), join(repoRoot, 'config', 'config.default.ini')].find(existsSync);
    if (config) copyFileSync(config, join(runtimeDir, 'config.ini'));
    [marketdata, interactive] = await Promise.all([startService('marketdata', runtimeDir), startService('interactive', runtimeDir)]);
    server = await preview({
      root: uiDir,
      logLevel: 'warn',
      preview: { host: '127.0.0.1', port: ports.ui, strictPort: true },
    });
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      viewport: { width: 1600, height: 900 },
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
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

  it('sets up market data on the first start and fills the chain with live prices', async () => {
    await page.goto(`http://127.0.0.1:${ports.ui}/`);
    const dialog = page.getByRole('dialog', { name: 'Market Data Setup' });
    await dialog.waitFor({ timeout: 30_000 });
    await screenshot('setup-dialog');
    await dialog.getByRole('button', { name: 'Generate Master File' }).click();
    await dialog.getByText(/Saved \d+ instruments\./).waitFor({ timeout: 60_000 });
    await dialog.getByLabel('Underlying').first().selectOption('NIFTY');
    const expiry = dialog.getByLabel('Expiry').first();
    await expect.poll(async () => (await expiry.locator('option').count()) > 1, { timeout: 20_000 }).toBe(true);
    await expiry.selectOption({ index: 1 });
    await expect.poll(async () => Number(await dialog.getByLabel('Max Strike').first().inputValue()), { timeout: 20_000 }).toBeGreaterThan(0);
    await screenshot('setup-selected');
    await dialog.getByRole('button', { name: 'Subscribe All' }).click();
    await dialog.getByText(/Success! Subscribed to \d+ instruments\./).waitFor({ timeout: 60_000 });
    await dialog.waitFor({ state: 'detached', timeout: 10_000 });

    await page.locator('.chain-row').first().waitFor({ timeout: 60_000 });
    await expect.poll(async () => (await page.locator('.chain-row .cell-cePrice .price').first().textContent()) !== '--', { timeout: 30_000 }).toBe(true);
    await scrollToAtm();
    expect(await page.locator('.chain-row.atm').count()).toBe(1);
    await expect.poll(() => page.getByTestId('chip-Interactive').getAttribute('class'), { timeout: 30_000 }).toContain('chip-live');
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

    await stopService(interactive);
    await expect.poll(() => chip.getAttribute('class'), { timeout: 10_000 }).toContain('chip-offline');
    expect(await buy.isDisabled()).toBe(true);
    await screenshot('interactive-down');

    interactive = await startService('interactive', runtimeDir);
    // The stream retries every 2 s and the service reports itself connected on open.
    await expect.poll(() => chip.getAttribute('class'), { timeout: 15_000 }).toContain('chip-live');
    expect(await buy.isDisabled()).toBe(false);
    await screenshot('interactive-back');
  });
});
