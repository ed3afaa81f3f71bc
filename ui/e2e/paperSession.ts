// A browser session of the terminal against the two real paper services, for suites that
// need the whole window. Each session starts both services in a fresh runtime folder (so
// their first start is a real first start) on free ports, so that it can run while a
// terminal or another suite holds the usual ones: the services are told to accept the UI's
// origin and the page is told where they listen. Everything started is stopped, also when
// a step fails.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { preview, type PreviewServer } from 'vite';
import { extractOrderList } from '../state/orderRecords';

export const uiDir = resolve(__dirname, '..');
const repoRoot = resolve(uiDir, '..');
export const buildDir = process.env.KZ_BUILD ?? join(repoRoot, 'build');
const binDir = join(buildDir, 'bin');
export const haveServicesAndUi =
  ['marketdata', 'interactive'].every((name) => existsSync(join(binDir, name))) && existsSync(join(uiDir, 'dist', 'index.html'));

function freePort(): Promise<number> {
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

interface Ports {
  marketdata: number;
  interactive: number;
  ui: number;
}

interface Service {
  child: ChildProcess;
  output: string[];
}

function startService(name: 'marketdata' | 'interactive', runtimeDir: string, ports: Ports): Promise<Service> {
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

export interface PaperSession {
  page: Page;
  uiUrl: string;
  /** The paper broker's order book, as the broker holds it. */
  brokerOrders: () => Promise<Array<Record<string, unknown>>>;
  screenshot: (name: string) => Promise<void>;
  close: () => Promise<void>;
}

function setKey(text: string, section: string, key: string, value: string): string {
  const line = new RegExp(`^${key}\\s*=.*$`, 'm');
  if (line.test(text)) return text.replace(line, `${key} = ${value}`);
  const header = `[${section}]`;
  return text.includes(header) ? text.replace(header, `${header}\n${key} = ${value}`) : `${text}\n${header}\n${key} = ${value}\n`;
}

/** The configuration with this session's UI origin allowed and the broker's price feed on its market data port. */
function withSessionPorts(text: string, uiUrl: string, marketdataPort: number): string {
  return setKey(setKey(text, 'security', 'allowed_origins', uiUrl), 'interactive', 'marketdata_port', String(marketdataPort));
}

/** Services, the built UI and a headless Chromium, all on free ports. */
export async function startPaperSession(screenshotFolder: string): Promise<PaperSession> {
  const ports: Ports = { marketdata: await freePort(), interactive: await freePort(), ui: await freePort() };
  const uiUrl = `http://127.0.0.1:${ports.ui}`;
  const interactiveUrl = `http://127.0.0.1:${ports.interactive}`;
  // Inside this checkout, whichever build the services come from.
  const screenshotDir = join(repoRoot, 'build', 'test-results', screenshotFolder);
  rmSync(screenshotDir, { recursive: true, force: true });
  mkdirSync(screenshotDir, { recursive: true });
  const runtimeDir = mkdtempSync(join(tmpdir(), 'kz-e2e-'));
  const userDataDir = mkdtempSync(join(tmpdir(), 'kz-e2e-chromium-'));
  let marketdata: Service | undefined;
  let interactive: Service | undefined;
  let server: PreviewServer | undefined;
  let context: BrowserContext | undefined;
  const close = async () => {
    await context?.close().catch(() => {});
    await server?.close().catch(() => {});
    await Promise.all([stopService(interactive), stopService(marketdata)]);
    rmSync(runtimeDir, { recursive: true, force: true });
    rmSync(userDataDir, { recursive: true, force: true });
  };
  try {
    const config = [join(binDir, 'config.ini'), join(repoRoot, 'config', 'config.default.ini')].find(existsSync);
    const text = config ? readFileSync(config, 'utf8') : '';
    writeFileSync(join(runtimeDir, 'config.ini'), withSessionPorts(text, uiUrl, ports.marketdata));
    const started = await Promise.allSettled([startService('marketdata', runtimeDir, ports), startService('interactive', runtimeDir, ports)]);
    if (started[0].status === 'fulfilled') marketdata = started[0].value;
    if (started[1].status === 'fulfilled') interactive = started[1].value;
    for (const outcome of started) if (outcome.status === 'rejected') throw outcome.reason;
    server = await preview({ root: uiDir, logLevel: 'warn', preview: { host: '127.0.0.1', port: ports.ui, strictPort: true } });
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      viewport: { width: 1600, height: 900 },
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
  } catch (error) {
    await close();
    throw error;
  }
  await context.addInitScript(
    (addresses) => {
      (globalThis as { __KZ_SERVICE_ADDRESSES__?: unknown }).__KZ_SERVICE_ADDRESSES__ = addresses;
    },
    { marketDataBaseUrl: `http://127.0.0.1:${ports.marketdata}`, interactiveBaseUrl: interactiveUrl },
  );
  const page = context.pages()[0] ?? (await context.newPage());
  page.on('pageerror', (error) => console.error('[page]', error.message));
  let shot = 0;
  const screenshot = async (name: string) => {
    shot += 1;
    await page.screenshot({ path: join(screenshotDir, `${String(shot).padStart(2, '0')}-${name}.png`) });
  };
  const brokerOrders = async () => {
    const answer = await (await fetch(`${interactiveUrl}/get_orderbook`)).json();
    return (extractOrderList(answer, true) ?? []) as Array<Record<string, unknown>>;
  };
  return { page, uiUrl, brokerOrders, screenshot, close };
}

/** The first start's market data set-up: master file, then NIFTY's nearest expiry. */
export async function setUpNiftyMarketData(session: PaperSession): Promise<void> {
  const { page } = session;
  await page.goto(`${session.uiUrl}/`);
  const dialog = page.getByRole('dialog', { name: 'Market Data Setup' });
  await dialog.waitFor({ timeout: 30_000 });
  await dialog.getByRole('button', { name: 'Generate Master File' }).click();
  await dialog.getByText(/Saved \d+ instruments\./).waitFor({ timeout: 60_000 });
  await dialog.getByLabel('Underlying').first().selectOption('NIFTY');
  const expiry = dialog.getByLabel('Expiry').first();
  const deadline = Date.now() + 20_000;
  while ((await expiry.locator('option').count()) < 2) {
    if (Date.now() > deadline) throw new Error('no expiries offered');
    await page.waitForTimeout(100);
  }
  await expiry.selectOption({ index: 1 });
  while (Number(await dialog.getByLabel('Max Strike').first().inputValue()) <= 0) {
    if (Date.now() > deadline + 20_000) throw new Error('no strike range');
    await page.waitForTimeout(100);
  }
  await dialog.getByRole('button', { name: 'Subscribe All' }).click();
  await dialog.getByText(/Success! Subscribed to \d+ instruments\./).waitFor({ timeout: 60_000 });
  await dialog.waitFor({ state: 'detached', timeout: 10_000 });
}
