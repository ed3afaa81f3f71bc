// The real paper services and the built UI on the UI's own fixed ports, for browser suites.
// Each run starts the services in a fresh runtime folder and stops all it started.
import { spawn, type ChildProcess } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { preview, type PreviewServer } from 'vite';

export const uiDir = resolve(__dirname, '..');
export const repoRoot = resolve(uiDir, '..');
export const buildDir = process.env.KZ_BUILD ?? join(repoRoot, 'build');
export const binDir = join(buildDir, 'bin');
export const ports = { marketdata: 5001, interactive: 5002, ui: 5173 };
export const MD = `http://127.0.0.1:${ports.marketdata}`;
export const haveServices = ['marketdata', 'interactive'].every((name) => existsSync(join(binDir, name)));
export const haveUi = existsSync(join(uiDir, 'dist', 'index.html'));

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

async function json(path: string, body?: unknown): Promise<Record<string, unknown>> {
  const init: RequestInit = body === undefined ? {} : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
  const answer = await fetch(`${MD}${path}`, init);
  return (await answer.json()) as Record<string, unknown>;
}

/** What the set-up dialog does on a first start: the master, then one expiry of each index. */
export async function subscribeFrontExpiries(): Promise<void> {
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

export interface PaperRun {
  stop(): Promise<void>;
}

export async function startPaperRun(label: string): Promise<PaperRun> {
  const busy: number[] = [];
  for (const port of Object.values(ports)) if (!(await portIsFree(port))) busy.push(port);
  if (busy.length > 0) throw new Error(`The browser suite needs ports 5001, 5002 and 5173, but ${busy.join(', ')} is in use. Stop it and run again.`);
  const runtimeDir = mkdtempSync(join(tmpdir(), `kz-${label}-`));
  const config = [join(binDir, 'config.ini'), join(repoRoot, 'config', 'config.default.ini')].find(existsSync);
  if (config) copyFileSync(config, join(runtimeDir, 'config.ini'));
  let marketdata: Service | undefined;
  let interactive: Service | undefined;
  let server: PreviewServer | undefined;
  const stop = async () => {
    await server?.close().catch(() => {});
    await Promise.all([stopService(interactive), stopService(marketdata)]);
    rmSync(runtimeDir, { recursive: true, force: true });
  };
  try {
    [marketdata, interactive] = await Promise.all([startService('marketdata', runtimeDir), startService('interactive', runtimeDir)]);
    server = await preview({ root: uiDir, logLevel: 'warn', preview: { host: '127.0.0.1', port: ports.ui, strictPort: true } });
  } catch (error) {
    await stop();
    throw error;
  }
  return { stop };
}

export const chromiumArgs = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
