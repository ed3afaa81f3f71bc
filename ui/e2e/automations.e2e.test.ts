// A price-trigger automation in a real browser against the two real paper services: armed
// just beside the live price of an at-the-money call, it triggers, its entry fills at the
// paper broker, and its stop-loss or target exit fills and closes the position. Uses the
// UI's own fixed ports (5001, 5002, 5173), so it cannot run beside another terminal suite.
import { spawn, type ChildProcess } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { preview, type PreviewServer } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { extractOrderList, extractPositionList } from '../state/orderRecords';

const uiDir = resolve(__dirname, '..');
const repoRoot = resolve(uiDir, '..');
const buildDir = process.env.KZ_BUILD ?? join(repoRoot, 'build');
const binDir = join(buildDir, 'bin');
// Screens go beside the UI, never into the build folder, which may be a shared baseline.
const screenshotDir = join(uiDir, 'test-results', 'automation-screens');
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

type Raw = Record<string, unknown>;

async function brokerOrders(): Promise<Raw[]> {
  return (extractOrderList(await (await fetch(`${IA}/get_orderbook`)).json(), true) ?? []) as Raw[];
}

async function brokerPositions(): Promise<Raw[]> {
  return (extractPositionList(await (await fetch(`${IA}/get_positions`)).json()) ?? []) as Raw[];
}

const run = haveServices && haveUi ? describe : describe.skip;
if (!haveServices || !haveUi) {
  console.warn('[automations e2e] SKIPPED: needs build/bin/marketdata, build/bin/interactive and ui/dist (npm run build)');
}

run('price-trigger automation against the paper services', () => {
  let runtimeDir = '';
  let userDataDir = '';
  let marketdata: Service | undefined;
  let interactive: Service | undefined;
  let server: PreviewServer | undefined;
  let context: BrowserContext | undefined;
  let page: Page;

  const screenshot = (name: string) => page.screenshot({ path: join(screenshotDir, `${name}.png`) });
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

  beforeAll(async () => {
    const busy: number[] = [];
    for (const port of Object.values(ports)) if (!(await portIsFree(port))) busy.push(port);
    if (busy.length > 0) throw new Error(`The automations suite needs the UI's own ports 5001, 5002 and 5173, but ${busy.join(', ')} is in use. Stop it and run again.`);
    rmSync(screenshotDir, { recursive: true, force: true });
    mkdirSync(screenshotDir, { recursive: true });
    runtimeDir = mkdtempSync(join(tmpdir(), 'kz-automation-e2e-'));
    userDataDir = mkdtempSync(join(tmpdir(), 'kz-automation-chromium-'));
    const config = [join(binDir, 'config.ini'), join(repoRoot, 'config', 'config.default.ini')].find(existsSync);
    if (config) copyFileSync(config, join(runtimeDir, 'config.ini'));
    [marketdata, interactive] = await Promise.all([startService('marketdata', runtimeDir), startService('interactive', runtimeDir)]);
    server = await preview({ root: uiDir, logLevel: 'warn', preview: { host: '127.0.0.1', port: ports.ui, strictPort: true } });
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

  it('triggers, fills at the broker and closes the position on its stop or target', async () => {
    await page.goto(`http://127.0.0.1:${ports.ui}/`);
    const setup = page.getByRole('dialog', { name: 'Market Data Setup' });
    await setup.waitFor({ timeout: 30_000 });
    await setup.getByRole('button', { name: 'Generate Master File' }).click();
    await setup.getByText(/Saved \d+ instruments\./).waitFor({ timeout: 60_000 });
    await setup.getByLabel('Underlying').first().selectOption('NIFTY');
    const expiry = setup.getByLabel('Expiry').first();
    await expect.poll(async () => (await expiry.locator('option').count()) > 1, { timeout: 20_000 }).toBe(true);
    await expiry.selectOption({ index: 1 });
    await expect.poll(async () => Number(await setup.getByLabel('Max Strike').first().inputValue()), { timeout: 20_000 }).toBeGreaterThan(0);
    await setup.getByRole('button', { name: 'Subscribe All' }).click();
    await setup.waitFor({ state: 'detached', timeout: 60_000 });
    await expect.poll(() => page.getByTestId('chip-Interactive').getAttribute('class'), { timeout: 30_000 }).toContain('chip-live');

    await scrollToAtm();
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
    await screenshot('01-draft');
    const before = new Set((await brokerOrders()).map((order) => String(order.AppOrderID)));
    await row.getByRole('button', { name: 'Set' }).click();

    const status = row.locator('.auto-status');
    await expect.poll(() => status.textContent(), { timeout: 30_000 }).toMatch(/^(Order pending|Monitoring: |Exit pending|Done @)/);
    await expect.poll(() => status.textContent(), { timeout: 30_000 }).toMatch(/^(Monitoring: SL:[\d.]+ TGT:[\d.]+|Exit pending|Done @)/);
    await screenshot('02-monitoring');
    await expect.poll(() => status.textContent(), { timeout: 90_000 }).toMatch(/^Done @ [\d.]+ \((Stop Loss|Target)\)$/);
    await panel.getByText(/✅ Order Filled: 1\/1 leg\(s\) @/).waitFor({ timeout: 5000 });
    await panel.getByText(/🏁 Exit Filled: 1\/1 leg\(s\) @/).waitFor({ timeout: 5000 });
    await screenshot('03-done');

    const placed = (await brokerOrders()).filter((order) => !before.has(String(order.AppOrderID)));
    expect(placed.map((order) => [String(order.OrderSide).toUpperCase(), order.OrderStatus, Number(order.OrderQuantity)]).sort()).toEqual([
      ['BUY', 'Filled', 65],
      ['SELL', 'Filled', 65],
    ]);
    const instrument = Number(placed[0]!.ExchangeInstrumentID);
    const position = (await brokerPositions()).find((entry) => Number(entry.ExchangeInstrumentId ?? entry.ExchangeInstrumentID) === instrument);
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
