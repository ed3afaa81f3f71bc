// A terminal window in Chromium against the two real paper services, started in a fresh
// runtime folder on the UI's own fixed ports, with market data set up for the NIFTY front
// expiry. `stop` ends everything it started, also after a failed step.
import { spawn, type ChildProcess } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { preview, type PreviewServer } from 'vite';
import { expect } from 'vitest';
import { extractOrderList } from '../state/orderRecords';

export const uiDir = resolve(__dirname, '..');
const repoRoot = resolve(uiDir, '..');
export const buildDir = process.env.KZ_BUILD ?? join(repoRoot, 'build');
const binDir = join(buildDir, 'bin');
export const ports = { marketdata: 5001, interactive: 5002, ui: 5173 };
const IA = `http://127.0.0.1:${ports.interactive}`;

export const haveServicesAndUi =
  ['marketdata', 'interactive'].every((name) => existsSync(join(binDir, name))) && existsSync(join(uiDir, 'dist', 'index.html'));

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

export type BrokerOrder = Record<string, unknown>;

export async function brokerOrders(): Promise<BrokerOrder[]> {
  const answer = await (await fetch(`${IA}/get_orderbook`)).json();
  return (extractOrderList(answer, true) ?? []) as BrokerOrder[];
}

export interface PaperTerminal {
  page: Page;
  screenshot(name: string): Promise<void>;
  /** Walks the chain list until the ATM row is drawn. */
  scrollToAtm(): Promise<void>;
  /** Opens the terminal and sets up NIFTY market data for the front expiry, as on a first start; call inside a test. */
  openWithNiftyMarketData(): Promise<void>;
  stop(): Promise<void>;
}

export async function startPaperTerminal(screenshotFolder: string): Promise<PaperTerminal> {
  const busy: number[] = [];
  for (const port of Object.values(ports)) if (!(await portIsFree(port))) busy.push(port);
  if (busy.length > 0) {
    throw new Error(`The end-to-end suites need the UI's own ports 5001, 5002 and 5173, but ${busy.join(', ')} is in use. Stop it and run again.`);
  }
  // Pictures stay in this checkout's own build folder, also when the services come from another build.
  const screenshotDir = join(repoRoot, 'build', 'test-results', screenshotFolder);
  rmSync(screenshotDir, { recursive: true, force: true });
  mkdirSync(screenshotDir, { recursive: true });
  const runtimeDir = mkdtempSync(join(tmpdir(), 'kz-e2e-'));
  const userDataDir = mkdtempSync(join(tmpdir(), 'kz-e2e-chromium-'));
  let marketdata: Service | undefined;
  let interactive: Service | undefined;
  let server: PreviewServer | undefined;
  let context: BrowserContext | undefined;
  const stop = async () => {
    await context?.close().catch(() => {});
    await server?.close().catch(() => {});
    await Promise.all([stopService(interactive), stopService(marketdata)]);
    rmSync(runtimeDir, { recursive: true, force: true });
    rmSync(userDataDir, { recursive: true, force: true });
  };
  try {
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
    const page = context.pages()[0] ?? (await context.newPage());
    page.on('pageerror', (error) => console.error('[page]', error.message));
    let shot = 0;
    const terminal: PaperTerminal = {
      page,
      stop,
      async screenshot(name) {
        shot += 1;
        await page.screenshot({ path: join(screenshotDir, `${String(shot).padStart(2, '0')}-${name}.png`) });
      },
      async scrollToAtm() {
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
      },
      async openWithNiftyMarketData() {
        await page.goto(`http://127.0.0.1:${ports.ui}/`);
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
        await dialog.getByText(/Success! Subscribed to \d+ instruments\./).waitFor({ timeout: 60_000 });
        await dialog.waitFor({ state: 'detached', timeout: 10_000 });
        await page.locator('.chain-row').first().waitFor({ timeout: 60_000 });
        await expect.poll(async () => (await page.locator('.chain-row .cell-cePrice .price').first().textContent()) !== '--', { timeout: 30_000 }).toBe(true);
        await expect.poll(() => page.getByTestId('chip-Interactive').getAttribute('class'), { timeout: 30_000 }).toContain('chip-live');
      },
    };

    return terminal;
  } catch (error) {
    await stop();
    throw error;
  }
}
