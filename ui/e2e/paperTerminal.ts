// The terminal window in headless Chromium against the two real paper services, for every
// browser end-to-end suite. Each start gets:
// * a fresh runtime folder, so the services' first start is a real first start;
// * free loopback ports for both services and the UI preview, so suites never collide with
//   each other or with a terminal a trader has open on the usual 5001, 5002 and 5173 (the
//   services are told to accept the page's origin and where the broker's price feed is, the
//   page is told where the services listen);
// * screenshots under this checkout's own build/test-results/<suite>/, never under KZ_BUILD,
//   which may be somebody else's build. The service binaries come from KZ_BUILD or <repo>/build.
// `stop` ends everything that was started, also after a failed step.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { preview, type PreviewServer } from 'vite';
import { extractOrderList, extractPositionList } from '../state/orderRecords';

export const uiDir = resolve(__dirname, '..');
const repoRoot = resolve(uiDir, '..');
const buildDir = process.env.KZ_BUILD ?? join(repoRoot, 'build');
const binDir = join(buildDir, 'bin');

export const haveServicesAndUi =
  ['marketdata', 'interactive'].every((name) => existsSync(join(binDir, name))) && existsSync(join(uiDir, 'dist', 'index.html'));

/** Says once why a suite is skipped on a checkout without a build. */
export function warnIfSkipped(suite: string): void {
  if (!haveServicesAndUi) console.warn(`[${suite}] SKIPPED: needs build/bin/marketdata, build/bin/interactive (or KZ_BUILD) and ui/dist (npm run build)`);
}

export type ServiceName = 'marketdata' | 'interactive';
export type BrokerRecord = Record<string, unknown>;

/** A loopback port that was free a moment ago. */
export function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const probe = createServer();
    probe.once('error', fail);
    probe.listen(0, '127.0.0.1', () => {
      const address = probe.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      probe.close(() => done(port));
    });
  });
}

function setKey(text: string, section: string, key: string, value: string): string {
  const line = new RegExp(`^${key}\\s*=.*$`, 'm');
  if (line.test(text)) return text.replace(line, `${key} = ${value}`);
  const header = `[${section}]`;
  return text.includes(header) ? text.replace(header, `${header}\n${key} = ${value}`) : `${text}\n${header}\n${key} = ${value}\n`;
}

/** The services' configuration with this run's page origin allowed and the broker's price feed on this run's market data port. */
export function withRunPorts(text: string, uiUrl: string, marketdataPort: number): string {
  return setKey(setKey(text, 'security', 'allowed_origins', uiUrl), 'interactive', 'marketdata_port', String(marketdataPort));
}

export interface Service {
  child: ChildProcess;
  output: string[];
}

export function startService(name: ServiceName, runtimeDir: string, port: number): Promise<Service> {
  const child = spawn(join(binDir, name), [], {
    cwd: runtimeDir,
    env: {
      ...process.env,
      XTS_PORT: String(port),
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

export async function stopService(service: Service | undefined): Promise<void> {
  if (!service || service.child.exitCode !== null || service.child.signalCode !== null) return;
  const exited = new Promise<void>((done) => service.child.once('exit', () => done()));
  service.child.kill('SIGTERM');
  const force = setTimeout(() => service.child.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(force);
}

/**
 * Polls `probe` until it answers true. Used instead of vitest's expect.poll, which works only
 * inside a test, so that suites can also set up the terminal in beforeAll.
 */
async function waitUntil(what: string, probe: () => Promise<boolean>, timeoutMs: number): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!(await probe().catch(() => false))) {
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

export interface PaperTerminal {
  page: Page;
  /** Where the page is served, e.g. http://127.0.0.1:40123. */
  uiUrl: string;
  /** Where this run's market data service listens, for requests a suite makes beside the page. */
  marketDataUrl: string;
  /** Saves a numbered screenshot of the page under build/test-results/<suite>/. */
  screenshot(name: string): Promise<void>;
  /** The paper broker's order book and positions, as the broker holds them. */
  brokerOrders(): Promise<BrokerRecord[]>;
  brokerPositions(): Promise<BrokerRecord[]>;
  /** The ids in the broker's book now, to tell new orders from old ones later. */
  orderIds(): Promise<Set<string>>;
  /** The broker's orders whose ids are not in `before`. */
  ordersSince(before: ReadonlySet<string>): Promise<BrokerRecord[]>;
  /** Walks the chain list until the ATM row is drawn; the chain does not scroll to it by itself. */
  scrollToAtm(): Promise<void>;
  /**
   * Opens the terminal and does the first start's market data set-up (master file, NIFTY's
   * nearest expiry, subscribe), then waits for live chain prices and a live interactive
   * stream. `screenshots` also saves the dialog before and after the choice.
   */
  openWithNiftyMarketData(options?: { screenshots?: boolean }): Promise<void>;
  /** Stops one service, or starts it again on its own port and runtime folder. */
  stopService(name: ServiceName): Promise<void>;
  startService(name: ServiceName): Promise<void>;
  /** Sends a signal to one service, e.g. SIGSTOP to freeze its feed with the socket open. */
  signalService(name: ServiceName, signal: NodeJS.Signals): void;
  stop(): Promise<void>;
}

export interface PaperTerminalOptions {
  /** The browser's time zone, e.g. "Asia/Kolkata" for suites whose rules read the exchange's day; the machine's own unless given. */
  timezoneId?: string;
}

/** Both services, the built UI and a headless Chromium, all on free ports; `suite` names the screenshot folder. */
export async function startPaperTerminal(suite: string, options: PaperTerminalOptions = {}): Promise<PaperTerminal> {
  const ports: Record<ServiceName | 'ui', number> = { marketdata: await freePort(), interactive: await freePort(), ui: await freePort() };
  const uiUrl = `http://127.0.0.1:${ports.ui}`;
  const interactiveUrl = `http://127.0.0.1:${ports.interactive}`;
  const marketDataUrl = `http://127.0.0.1:${ports.marketdata}`;
  const screenshotDir = join(repoRoot, 'build', 'test-results', suite);
  rmSync(screenshotDir, { recursive: true, force: true });
  mkdirSync(screenshotDir, { recursive: true });
  const runtimeDir = mkdtempSync(join(tmpdir(), 'kz-e2e-'));
  const userDataDir = mkdtempSync(join(tmpdir(), 'kz-e2e-chromium-'));
  const services: Partial<Record<ServiceName, Service>> = {};
  let server: PreviewServer | undefined;
  let context: BrowserContext | undefined;
  const stop = async () => {
    await context?.close().catch(() => {});
    await server?.close().catch(() => {});
    await Promise.all([stopService(services.interactive), stopService(services.marketdata)]);
    rmSync(runtimeDir, { recursive: true, force: true });
    rmSync(userDataDir, { recursive: true, force: true });
  };
  let page: Page;
  try {
    const config = [join(binDir, 'config.ini'), join(repoRoot, 'config', 'config.default.ini')].find(existsSync);
    const text = config ? readFileSync(config, 'utf8') : '';
    writeFileSync(join(runtimeDir, 'config.ini'), withRunPorts(text, uiUrl, ports.marketdata));
    const names: ServiceName[] = ['marketdata', 'interactive'];
    const started = await Promise.allSettled(names.map((name) => startService(name, runtimeDir, ports[name])));
    started.forEach((outcome, at) => {
      if (outcome.status === 'fulfilled') services[names[at]!] = outcome.value;
    });
    for (const outcome of started) if (outcome.status === 'rejected') throw outcome.reason;
    server = await preview({ root: uiDir, logLevel: 'warn', preview: { host: '127.0.0.1', port: ports.ui, strictPort: true } });
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      viewport: { width: 1600, height: 900 },
      ...(options.timezoneId ? { timezoneId: options.timezoneId } : {}),
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    await context.addInitScript(
      (addresses) => {
        globalThis.__KZ_SERVICE_ADDRESSES__ = addresses;
      },
      { marketDataBaseUrl: marketDataUrl, interactiveBaseUrl: interactiveUrl },
    );
    page = context.pages()[0] ?? (await context.newPage());
    page.on('pageerror', (error) => console.error('[page]', error.message));
  } catch (error) {
    await stop();
    throw error;
  }

  let shot = 0;
  const screenshot = async (name: string) => {
    shot += 1;
    await page.screenshot({ path: join(screenshotDir, `${String(shot).padStart(2, '0')}-${name}.png`) });
  };
  const brokerOrders = async () => (extractOrderList(await (await fetch(`${interactiveUrl}/get_orderbook`)).json(), true) ?? []) as BrokerRecord[];
  const brokerPositions = async () => (extractPositionList(await (await fetch(`${interactiveUrl}/get_positions`)).json()) ?? []) as BrokerRecord[];
  const orderIds = async () => new Set((await brokerOrders()).map((order) => String(order.AppOrderID)));

  return {
    page,
    uiUrl,
    marketDataUrl,
    screenshot,
    brokerOrders,
    brokerPositions,
    orderIds,
    ordersSince: async (before) => (await brokerOrders()).filter((order) => !before.has(String(order.AppOrderID))),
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
    async openWithNiftyMarketData(options = {}) {
      await page.goto(`${uiUrl}/`);
      const dialog = page.getByRole('dialog', { name: 'Market Data Setup' });
      await dialog.waitFor({ timeout: 30_000 });
      if (options.screenshots) await screenshot('setup-dialog');
      await dialog.getByRole('button', { name: 'Generate Master File' }).click();
      await dialog.getByText(/Saved \d+ instruments\./).waitFor({ timeout: 60_000 });
      await dialog.getByLabel('Underlying').first().selectOption('NIFTY');
      const expiry = dialog.getByLabel('Expiry').first();
      await waitUntil('an expiry to choose', async () => (await expiry.locator('option').count()) > 1, 20_000);
      await expiry.selectOption({ index: 1 });
      await waitUntil('the strike range', async () => Number(await dialog.getByLabel('Max Strike').first().inputValue()) > 0, 20_000);
      if (options.screenshots) await screenshot('setup-selected');
      await dialog.getByRole('button', { name: 'Subscribe All' }).click();
      await dialog.getByText(/Success! Subscribed to \d+ instruments\./).waitFor({ timeout: 60_000 });
      await dialog.waitFor({ state: 'detached', timeout: 10_000 });
      await page.locator('.chain-row').first().waitFor({ timeout: 60_000 });
      await waitUntil('a live option price', async () => (await page.locator('.chain-row .cell-cePrice .price').first().textContent()) !== '--', 30_000);
      await waitUntil('a live interactive stream', async () => ((await page.getByTestId('chip-Interactive').getAttribute('class')) ?? '').includes('chip-live'), 30_000);
    },
    async stopService(name) {
      await stopService(services[name]);
      services[name] = undefined;
    },
    signalService(name, signal) {
      services[name]?.child.kill(signal);
    },
    async startService(name) {
      services[name] = await startService(name, runtimeDir, ports[name]);
    },
    stop,
  };
}
