// The clients against the real paper services, when they are built. Each run starts
// both services on free ports in a fresh runtime folder (shared by the two, as the host
// does) and stops them afterwards, also when a test fails.
import { spawn, type ChildProcess } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { createOptionChainStore, type ChainDelta, type FullUpdate } from '../state/optionChainStore';
import { InteractiveClient } from './interactiveClient';
import { MarketDataClient } from './marketDataClient';
import { streamUrlFor } from './serviceAddresses';
import { createInteractiveStream, createMarketDataStream, type SocketLike, type StreamClient } from './streamClient';

const repoRoot = resolve(__dirname, '..', '..');
const binDir = join(process.env.KZ_BUILD ?? join(repoRoot, 'build'), 'bin');
const binaries = { marketdata: join(binDir, 'marketdata'), interactive: join(binDir, 'interactive') };
const hasMarketData = existsSync(binaries.marketdata);
const hasInteractive = existsSync(binaries.interactive);
const missing = Object.values(binaries).filter((path) => !existsSync(path));
if (missing.length > 0) {
  console.warn(`[paper services] SKIPPED tests that need: ${missing.join(', ')} (not built; build them with cmake --build build -j2)`);
}

const STARTUP_TIMEOUT_MS = 60_000;
const nodeSocket = (url: string) => new WebSocket(url) as unknown as SocketLike;

interface RunningService {
  child: ChildProcess;
  baseUrl: string;
  output: string[];
}

function startService(binary: string, runtimeDir: string): Promise<RunningService> {
  const child = spawn(binary, [], {
    cwd: runtimeDir,
    env: {
      ...process.env,
      XTS_PORT: '0',
      XTS_RUNTIME_DIR: runtimeDir,
      XTS_CONFIG_PATH: join(runtimeDir, 'config.ini'),
      XTS_ENV_PATH: join(runtimeDir, '.env'),
      XTS_LOG_STYLE: 'never',
      NO_COLOR: '1',
      CLICOLOR: '0',
      CLICOLOR_FORCE: '0',
    },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const output: string[] = [];
  return new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`${binary} printed no "listening on" line within ${STARTUP_TIMEOUT_MS} ms:\n${output.join('')}`)), STARTUP_TIMEOUT_MS);
    const onData = (chunk: Buffer) => {
      const text = chunk.toString();
      output.push(text);
      const match = /listening on 127\.0\.0\.1:(\d+)/.exec(output.join(''));
      if (match) {
        clearTimeout(timer);
        done({ child, baseUrl: `http://127.0.0.1:${match[1]}`, output });
      }
    };
    child.stdout?.on('data', onData);
    child.stderr?.on('data', (chunk: Buffer) => output.push(chunk.toString()));
    child.on('error', (error) => {
      clearTimeout(timer);
      fail(error);
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`${binary} exited with ${code} before listening:\n${output.join('')}`));
    });
  });
}

async function stopService(service: RunningService | undefined): Promise<void> {
  if (!service || service.child.exitCode !== null) return;
  const exited = new Promise<void>((done) => service.child.once('exit', () => done()));
  service.child.kill('SIGTERM');
  const force = setTimeout(() => service.child.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(force);
}

function nextEvent(stream: StreamClient, event: string, accept: (payload: unknown) => boolean = () => true, timeoutMs = 20_000): Promise<unknown> {
  return new Promise((done, fail) => {
    const timer = setTimeout(() => {
      unsubscribe();
      fail(new Error(`no "${event}" event within ${timeoutMs} ms`));
    }, timeoutMs);
    const unsubscribe = stream.subscribe(event, (payload) => {
      if (!accept(payload)) return;
      clearTimeout(timer);
      unsubscribe();
      done(payload);
    });
  });
}

// One runtime folder for both services, as the host gives them; each started once.
let runtimeDir = '';
const running: Partial<Record<keyof typeof binaries, Promise<RunningService>>> = {};
const streams: StreamClient[] = [];
const chainStore = createOptionChainStore();

function service(kind: keyof typeof binaries): Promise<RunningService> {
  if (!runtimeDir) {
    runtimeDir = mkdtempSync(join(tmpdir(), 'kz-ui-services-'));
    copyFileSync(join(repoRoot, 'config', 'config.default.ini'), join(runtimeDir, 'config.ini'));
  }
  running[kind] ??= kind === 'interactive' && hasMarketData ? startBrokerOnFeed() : startService(binaries[kind], runtimeDir);
  return running[kind];
}

// The paper broker takes its prices from the market data stream, which runs on a free
// port here instead of 5001: point the broker's feed at it before the broker starts.
async function startBrokerOnFeed(): Promise<RunningService> {
  const feed = await service('marketdata');
  const configPath = join(runtimeDir, 'config.ini');
  const config = readFileSync(configPath, 'utf8');
  const pointed = config.replace(/^marketdata_port\s*=.*$/m, `marketdata_port = ${new URL(feed.baseUrl).port}`);
  if (pointed === config) throw new Error('config.default.ini has no marketdata_port setting to point at the test feed');
  writeFileSync(configPath, pointed);
  return startService(binaries.interactive, runtimeDir);
}

afterAll(async () => {
  for (const stream of streams) stream.disconnect();
  const started = await Promise.allSettled(Object.values(running));
  await Promise.all(started.map((result) => (result.status === 'fulfilled' ? stopService(result.value) : undefined)));
  if (runtimeDir) rmSync(runtimeDir, { recursive: true, force: true });
}, 20_000);

describe.skipIf(!hasMarketData)('market data client against the paper market', () => {
  let md: MarketDataClient;
  let baseUrl = '';

  beforeAll(async () => {
    baseUrl = (await service('marketdata')).baseUrl;
    md = new MarketDataClient({ baseUrl });
  }, STARTUP_TIMEOUT_MS + 5000);

  it('reports status, builds the master and subscribes', async () => {
    const status = await md.getStatus();
    expect(typeof status.ready).toBe('boolean');
    expect(status.error).toBeUndefined();
    if (status.ready !== true) {
      const master = await md.generateMaster();
      expect(master).toMatchObject({ success: true });
      expect(Number(master.count)).toBeGreaterThan(0);
    }
    const underlyings = await md.getUnderlyings();
    expect(underlyings.success).toBe(true);
    expect(underlyings.underlyings).toEqual(expect.arrayContaining(['NIFTY', 'SENSEX']));
    const expiries = await md.getExpiries('NIFTY');
    expect(expiries.success).toBe(true);
    const list = expiries.expiries as string[];
    expect(list[0]).toMatch(/^\d{1,2}:\d{1,2}:\d{4}$/);
    const range = await md.getStrikeRange('NIFTY', list[0]!);
    expect(range.success).toBe(true);
    expect(Number(range.max)).toBeGreaterThan(Number(range.min));
    const subscribed = await md.subscribeInstruments([{ underlying: 'NIFTY', expiry: list[0]!, strike_min: Number(range.min), strike_max: Number(range.max) }], false);
    expect(subscribed).toMatchObject({ success: true });
  }, 60_000);

  it('streams chains and deltas into the option chain store', async () => {
    const stream = createMarketDataStream({ url: streamUrlFor(baseUrl), createSocket: nodeSocket });
    streams.push(stream);
    const state = chainStore.getState();
    stream.on('option_chain_update', (payload) => state.handleFullUpdate(payload as FullUpdate));
    stream.on('option_chain_delta', (payload) => state.applyDelta(payload as ChainDelta));
    const connected = nextEvent(stream, 'status', (payload) => (payload as { connected?: boolean }).connected === true);
    const full = nextEvent(stream, 'option_chain_update');
    stream.connect();
    await connected;
    await full;
    expect(Object.keys(chainStore.getState().niftyOptionChains).length).toBeGreaterThan(0);
    expect(chainStore.getState().ltpMap.size).toBeGreaterThan(0);
    await nextEvent(stream, 'option_chain_delta');
    expect(chainStore.getState().ltpVersion).toBeGreaterThan(1);
  }, 60_000);

  it('answers an unknown backtest job with a failure record', async () => {
    const job = await md.getBacktestJob('no-such-job');
    expect(job.success).toBe(false);
  });
});

describe.skipIf(!hasInteractive)('interactive client against the paper broker', () => {
  let ia: InteractiveClient;
  let baseUrl = '';

  beforeAll(async () => {
    baseUrl = (await service('interactive')).baseUrl;
    ia = new InteractiveClient({ baseUrl });
  }, STARTUP_TIMEOUT_MS + 5000);

  it('reads balance, positions and the order book', async () => {
    const balance = await ia.getBalance();
    expect(balance.success).toBe(true);
    expect(typeof (balance.data as Record<string, unknown>).netMarginAvailable).toBe('number');
    const positions = await ia.getPositions();
    expect(positions.success).toBe(true);
    const book = await ia.getOrderBook();
    expect(book.success).toBe(true);
  });

  it('refuses bad input with a failure record, never a crash', async () => {
    const cancel = await ia.cancelOrder(987654321);
    expect(cancel.success).toBe(false);
    expect(typeof cancel.message).toBe('string');
    const modify = await ia.modifyOrder({ app_order_id: 987654321, modified_order_quantity: 65, modified_limit_price: 10, modified_stop_price: 0 });
    expect(modify.success).toBe(false);
    const basket = await ia.placeBasketOrdersWithSplit([{ instrumentId: 1, quantity: 0, side: 'BUY' }], 'NIFTY');
    expect(basket.message).toBe('Invalid basket item(s): 1');
    expect((await running.interactive)!.child.exitCode).toBeNull();
  });

  it('connects its stream and reports "Connected"', async () => {
    const stream = createInteractiveStream({ url: streamUrlFor(baseUrl), createSocket: nodeSocket });
    streams.push(stream);
    const connected = nextEvent(stream, 'status', (payload) => payload === 'Connected');
    stream.connect();
    await connected;
  }, 30_000);
});

describe.skipIf(!hasMarketData || !hasInteractive)('an order from the live chain to the paper broker', () => {
  it('places a split order and hears about it on the interactive stream', async () => {
    const ia = new InteractiveClient({ baseUrl: (await service('interactive')).baseUrl });
    ia.setLtpMapRef(chainStore.getState().ltpMap);
    const stream = createInteractiveStream({ url: streamUrlFor((await service('interactive')).baseUrl), createSocket: nodeSocket });
    streams.push(stream);
    const connected = nextEvent(stream, 'status', (payload) => payload === 'Connected');
    stream.connect();
    await connected;

    const chains = chainStore.getState().niftyOptionChains;
    const front = Object.keys(chains).sort()[0];
    expect(front, 'the market data tests above fill the chain first').toBeDefined();
    const rows = chains[front!]!;
    const atm = rows.find((row) => row.strike === chainStore.getState().atmNiftyStrike) ?? rows[Math.floor(rows.length / 2)]!;
    const instrumentId = atm.ce_id!;
    const update = nextEvent(stream, 'order_update', (payload) => {
      const order = (payload as { data?: Record<string, unknown> }).data ?? (payload as Record<string, unknown>);
      return Number(order.ExchangeInstrumentID ?? order.ExchangeInstrumentId) === instrumentId;
    });
    // Six lots cut into three legs of two lots by the user's cap: a real split at a
    // margin any paper account covers.
    const result = await ia.placeOrderWithSplit(instrumentId, 'BUY', 390, 'NIFTY', { maxQuantityPerOrder: 130 });
    // Whether the paper broker fills or rejects (with a reason) is its own business;
    // the client's is that all three legs arrived as one batch and the answer came back.
    expect(result.total_orders, JSON.stringify(result)).toBe(3);
    expect(typeof result.success).toBe('boolean');
    if (result.success !== true) console.warn(`[paper services] the paper broker did not fill: ${String(result.message)}`);
    const event = (await update) as Record<string, unknown>;
    const order = (event.data as Record<string, unknown> | undefined) ?? event;
    expect(order.AppOrderID).toBeDefined();
    expect(typeof order.OrderStatus).toBe('string');
  }, 60_000);
});
