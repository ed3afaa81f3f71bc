// Restart-and-fault soak of the two services, with the terminal's stream clients and a steady
// order flow running against them (loopback only, bounded in time and count).
//
//   node bench/soak/soak.mjs                      # long form: 20 restarts of each service
//   node bench/soak/soak.mjs --short --junit f.xml  # CI form: a few restarts, checks as JUnit
//
// Options: --restarts N (per service), --seed N, --max-seconds N, --junit FILE, --keep, and
// --firehose (the market ticks every 20 ms over every expiry, so kills land mid-write more often).
// Services come from $KZ_BUILD/bin (default build/bin). Needs ui/node_modules and sqlite3.
//
// While orders are placed, modified and cancelled all the time (each order named by its own
// order_unique_identifier), each service is stopped at random moments by SIGTERM or SIGKILL and
// started again, the stream sockets are dropped, and the market data service is frozen with
// SIGSTOP for a few seconds. At the end the broker's book must hold every order the service
// acknowledged exactly once, with the last acknowledged change to it; every database must pass
// PRAGMA integrity_check after every SIGKILL. How long the streams and the book take to come
// back is measured and printed, not judged: machines differ.
import { spawn, spawnSync } from 'node:child_process';
import { appendFileSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..', '..');
const uiDir = join(root, 'ui');
const requireFromUi = createRequire(join(uiDir, 'package.json'));

const { values: args } = parseArgs({
  options: {
    short: { type: 'boolean', default: false },
    restarts: { type: 'string' },
    seed: { type: 'string' },
    'max-seconds': { type: 'string' },
    junit: { type: 'string' },
    keep: { type: 'boolean', default: false },
    firehose: { type: 'boolean', default: false },
  },
});
const RESTARTS = Number(args.restarts ?? (args.short ? 3 : 20));
const SEED = Number(args.seed ?? Date.now() % 1_000_000);
const MAX_SECONDS = Number(args['max-seconds'] ?? (args.short ? 80 : 1200));
// Longest wait for a stream or the book to come back before the soak calls it lost.
const RECOVERY_LIMIT_MS = 20_000;
const SIGTERM_LIMIT_MS = 10_000;
const binDir = join(process.env.KZ_BUILD ?? join(root, 'build'), 'bin');

// ---------------------------------------------------------------------------------------------
// Small tools

function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const random = mulberry32(SEED);
const between = (low, high) => low + random() * (high - low);
const pick = (list) => list[Math.floor(random() * list.length)];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const now = () => performance.now();
const tick = (price) => Math.max(0.05, Math.round(price * 20) / 20);

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function percentile(values, p) {
  if (values.length === 0) return NaN;
  // Nearest rank: of two values, the median is the lower one.
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.max(0, Math.ceil((p / 100) * sorted.length) - 1)];
}

const runtimeDir = mkdtempSync(join(tmpdir(), 'kz-soak-'));
const logPath = join(runtimeDir, 'soak.log');
const log = (...parts) => appendFileSync(logPath, `${new Date().toISOString()} ${parts.map(String).join(' ')}\n`);
const say = (line) => process.stdout.write(`${line}\n`);
// The stream clients narrate their reconnects on the console; that goes to the log file.
console.log = console.info = console.warn = console.error = (...parts) => log('[client]', ...parts);

// ---------------------------------------------------------------------------------------------
// The two services

const ports = { marketdata: await freePort(), interactive: await freePort() };
const base = { marketdata: `http://127.0.0.1:${ports.marketdata}`, interactive: `http://127.0.0.1:${ports.interactive}` };
const databases = {
  marketdata: ['marketdata.db', 'backtest_jobs.db'],
  interactive: ['paper_broker.sqlite'],
};

writeFileSync(
  join(runtimeDir, 'config.ini'),
  [
    '[security]',
    'allowed_origins = http://127.0.0.1:5173',
    '[paper_market]',
    `seed = ${SEED}`,
    'history_days = 1',
    ...(args.firehose ? ['firehose = true', 'firehose_interval_ms = 20', 'tick_store_interval_ms = 0', '[marketdata]', 'max_outbound_queue = 200000'] : []),
    '[index.nifty]',
    'strikes_each_side = 10',
    '[index.sensex]',
    'strikes_each_side = 10',
    '[interactive]',
    `marketdata_port = ${ports.marketdata}`,
    '[paper_broker]',
    // Resting buys block their premium; the soak must not run out of money half way.
    'capital = 1000000000000',
    '',
  ].join('\n'),
);

class Service {
  constructor(name) {
    this.name = name;
    this.child = null;
    this.listeningAt = null;
  }

  start() {
    const child = spawn(join(binDir, this.name), [], {
      cwd: runtimeDir,
      env: {
        ...process.env,
        XTS_PORT: String(ports[this.name]),
        XTS_RUNTIME_DIR: runtimeDir,
        XTS_CONFIG_PATH: join(runtimeDir, 'config.ini'),
        XTS_ENV_PATH: join(runtimeDir, '.env'),
        XTS_LOG_STYLE: 'never',
        NO_COLOR: '1',
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.child = child;
    this.listeningAt = null;
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    child.exited = exited;
    return new Promise((resolve, reject) => {
      let pending = '';
      const onText = (stream) => (chunk) => {
        pending += chunk;
        const lines = pending.split('\n');
        pending = lines.pop();
        for (const line of lines) {
          log(`[${this.name} ${stream}]`, line);
          if (this.listeningAt === null && stream === 'out' && line.includes('listening on')) {
            this.listeningAt = now();
            resolve(this.listeningAt);
          }
        }
      };
      child.stdout.setEncoding('utf8').on('data', onText('out'));
      child.stderr.setEncoding('utf8').on('data', onText('err'));
      exited.then(({ code, signal }) => {
        if (this.listeningAt === null) reject(new Error(`${this.name} exited before listening (${code ?? signal}); see ${logPath}`));
      });
    });
  }

  /** Stops the process with the signal; answers how long it took, or null if SIGTERM hung. */
  async stop(signal) {
    const child = this.child;
    const began = now();
    child.kill(signal);
    const stopped = await Promise.race([child.exited.then(() => true), sleep(SIGTERM_LIMIT_MS).then(() => false)]);
    if (!stopped) {
      log(`[soak] ${this.name} still running ${SIGTERM_LIMIT_MS} ms after ${signal}; killing it`);
      child.kill('SIGKILL');
      await child.exited;
      return null;
    }
    return now() - began;
  }

  freeze() {
    this.child.kill('SIGSTOP');
  }

  thaw() {
    this.child.kill('SIGCONT');
  }

  /** PRAGMA integrity_check of each of the service's databases, as found on disk now. */
  integrity() {
    return databases[this.name]
      .filter((file) => existsSync(join(runtimeDir, file)))
      .map((file) => {
        const run = spawnSync('sqlite3', ['-readonly', join(runtimeDir, file), 'PRAGMA integrity_check;'], { encoding: 'utf8' });
        const answer = run.error ? `sqlite3 could not run: ${run.error.message}` : `${run.stdout}${run.stderr}`.trim();
        return { file, ok: answer === 'ok', answer };
      });
  }
}

const services = { marketdata: new Service('marketdata'), interactive: new Service('interactive') };

async function postJson(url, body, timeoutMs = 5000) {
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  return { status: response.status, body: await response.json() };
}

/** The request never reached the service (nothing listened): it cannot have been acted on. */
const unreachable = (error) => error?.cause?.code === 'ECONNREFUSED';

async function getJson(url, timeoutMs = 5000) {
  const response = await fetch(url, { signal: AbortSignal.timeout(timeoutMs) });
  return response.json();
}

// ---------------------------------------------------------------------------------------------
// The terminal's stream clients, the UI's own code, on sockets the soak can drop

const vite = await import(requireFromUi.resolve('vite'));
const { module: streams } = await vite.runnerImport(join(uiDir, 'services', 'streamClient.ts'), {
  root: uiDir,
  configFile: false,
  logLevel: 'warn',
});
const { default: WebSocket } = await import(requireFromUi.resolve('ws'));

const liveSockets = new Set();
const socketFactory = (url) => {
  const socket = new WebSocket(url);
  liveSockets.add(socket);
  socket.addEventListener('close', () => liveSockets.delete(socket));
  return socket;
};
const marketStream = streams.createMarketDataStream({ url: `${base.marketdata.replace('http', 'ws')}/ws`, createSocket: socketFactory });
const interactiveStream = streams.createInteractiveStream({ url: `${base.interactive.replace('http', 'ws')}/ws`, createSocket: socketFactory });

// Listeners resolve these waits: each names what it waits for and from when it counts.
const waits = new Set();
function waitForEvent(kind, accept, timeoutMs = RECOVERY_LIMIT_MS) {
  let entry;
  const promise = new Promise((resolve) => {
    entry = { kind, accept, resolve };
    waits.add(entry);
    setTimeout(() => {
      if (waits.delete(entry)) resolve(null);
    }, timeoutMs);
  });
  return promise;
}
function arrived(kind, payload) {
  const at = now();
  for (const entry of [...waits]) {
    if (entry.kind === kind && entry.accept(payload, at)) {
      waits.delete(entry);
      entry.resolve(at);
    }
  }
}

const market = { ltp: new Map(), legs: new Map(), messages: 0, lastMessageAt: 0, closes: 0 };
const noteMarketMessage = () => {
  market.messages += 1;
  market.lastMessageAt = now();
};
marketStream.subscribe('option_chain_update', (payload) => {
  noteMarketMessage();
  for (const [index, segment, lot] of [['nifty', 'NSEFO', 65], ['sensex', 'BSEFO', 20]]) {
    const chains = payload?.[`${index}_option_chains`] ?? {};
    for (const rows of Object.values(chains)) {
      for (const row of rows) {
        for (const [id, price] of [[row.ce_id, row.ce_price], [row.pe_id, row.pe_price]]) {
          if (typeof id !== 'number') continue;
          market.legs.set(id, { segment, lot });
          if (price > 0) market.ltp.set(id, price);
        }
      }
    }
  }
  arrived('chain', payload);
});
marketStream.subscribe('option_chain_delta', (delta) => {
  noteMarketMessage();
  if (delta?.price > 0) market.ltp.set(delta.instrument_id, delta.price);
  arrived('market', delta);
});
for (const event of ['spot_update', 'oi_update']) {
  marketStream.subscribe(event, (payload) => {
    noteMarketMessage();
    arrived('market', payload);
  });
}
marketStream.subscribe('status', (status) => {
  if (status?.connected === false && status.status === 'Disconnected') market.closes += 1;
});

const orderIdsOf = (payload) => {
  const result = payload?.data?.result;
  const list = Array.isArray(result) ? result : Array.isArray(result?.orderList) ? result.orderList : [];
  return new Set(list.map((order) => Number(order.AppOrderID)));
};
interactiveStream.subscribe('orderbook_data', (payload) => arrived('book', orderIdsOf(payload)));
interactiveStream.subscribe('service_health', (payload) => arrived('health', payload));

// ---------------------------------------------------------------------------------------------
// Order flow: a steady stream of tagged places, modifies and cancels, as the terminal sends them

const orders = new Map(); // tag -> { tag, state, id, expect, uncertain }
const flow = { places: 0, placed: 0, rejected: 0, refused: 0, unreachable: 0, unanswered: 0, modifies: 0, modified: 0, cancels: 0, cancelled: 0, changeUnreachable: 0, changeUnanswered: 0 };
let sequence = 0;
let ordersRunning = true;

const resting = () => [...orders.values()].filter((o) => o.state === 'placed' && o.expect.status !== 'Cancelled');
/** Ids the service has acknowledged up to now: the book must hold each of these from here on. */
const acknowledgedIds = () => new Set([...orders.values()].filter((o) => o.id !== null).map((o) => o.id));

async function placeOne() {
  const priced = [...market.ltp.entries()].filter(([id, price]) => price >= 1 && market.legs.has(id));
  if (priced.length === 0) return;
  const legs = [];
  const count = random() < 0.7 ? 1 : 2;
  for (let i = 0; i < count; i += 1) {
    const [id, price] = pick(priced);
    const { segment, lot } = market.legs.get(id);
    const tag = `soak${++sequence}`;
    const limit = tick(price * between(0.65, 0.8));
    const quantity = lot * (1 + Math.floor(random() * 3));
    orders.set(tag, { tag, state: 'sent', id: null, expect: { price: limit, quantity, status: null }, uncertain: false });
    legs.push({ instrument_id: id, order_side: 'BUY', quantity, exchange_segment: segment, product_type: 'NRML', time_in_force: 'DAY', order_type: 'LIMIT', limit_price: limit, order_unique_identifier: tag });
  }
  flow.places += legs.length;
  let answer;
  try {
    answer = await postJson(`${base.interactive}/place_batch_orders`, { orders: legs });
  } catch (error) {
    // Not reached: never in the book. No answer: it may or may not be, at most once.
    const state = unreachable(error) ? 'unreachable' : 'unanswered';
    for (const leg of legs) orders.get(leg.order_unique_identifier).state = state;
    flow[state] += legs.length;
    return;
  }
  const ids = answer.body?.order_ids ?? [];
  const rejected = answer.body?.rejected ?? [];
  if (answer.status !== 200 || ids.length + rejected.length !== legs.length) {
    for (const leg of legs) orders.get(leg.order_unique_identifier).state = 'refused';
    flow.refused += legs.length;
    log('[soak] batch refused:', JSON.stringify(answer.body));
    return;
  }
  // Legs are answered in order: placed ids and rejected ids interleave as the legs did.
  const answered = [...ids.map((id) => ({ id, placed: true })), ...rejected.map((r) => ({ id: r.order_id, placed: false }))].sort((a, b) => a.id - b.id);
  legs.forEach((leg, i) => {
    const order = orders.get(leg.order_unique_identifier);
    order.id = answered[i].id;
    order.state = answered[i].placed ? 'placed' : 'rejected';
    if (answered[i].placed) flow.placed += 1;
    else flow.rejected += 1;
  });
}

async function changeOne() {
  const candidates = resting();
  if (candidates.length === 0) return;
  const order = pick(candidates);
  const cancel = random() < 0.4;
  let answer;
  try {
    if (cancel) {
      flow.cancels += 1;
      answer = await postJson(`${base.interactive}/cancel_order`, { app_order_id: order.id });
    } else {
      flow.modifies += 1;
      const price = tick(order.expect.price * between(0.97, 1.03));
      const quantity = order.expect.quantity;
      answer = await postJson(`${base.interactive}/modify_order`, {
        app_order_id: order.id,
        modified_order_quantity: quantity,
        modified_limit_price: price,
        modified_stop_price: 0,
        modified_order_type: 'LIMIT',
        modified_product_type: 'NRML',
        modified_disclosed_quantity: 0,
        modified_time_in_force: 'DAY',
      });
      if (answer.body?.success === true) order.expect = { ...order.expect, price, quantity };
    }
  } catch (error) {
    if (unreachable(error)) {
      flow.changeUnreachable += 1;
      return;
    }
    // The change may or may not have been made; the order's final form is not known.
    order.uncertain = true;
    flow.changeUnanswered += 1;
    return;
  }
  if (answer.body?.success === true) {
    if (cancel) {
      order.expect = { ...order.expect, status: 'Cancelled' };
      flow.cancelled += 1;
    } else {
      flow.modified += 1;
    }
  } else if (/Filled|Rejected|Cancelled/.test(answer.body?.message ?? '')) {
    // Filled meanwhile (a resting buy the market came down to) or already gone: leave it be.
    order.uncertain = true;
  }
}

async function orderLoop() {
  while (ordersRunning) {
    try {
      if (random() < 0.6) await placeOne();
      else await changeOne();
    } catch (error) {
      log('[soak] order step failed:', error?.stack ?? error);
    }
    await sleep(between(40, 160));
  }
}

// ---------------------------------------------------------------------------------------------
// Faults

const figures = {
  stop: { SIGTERM: [], SIGKILL: [] },
  start: { marketdata: [], interactive: [] },
  marketStream: [],
  interactiveStream: [],
  book: [],
  priceFeed: [],
  dropMarket: [],
  dropInteractive: [],
  stall: [],
};
const problems = { hungOnTerm: [], notRecovered: [], integrity: [], integrityChecks: 0 };

async function bookHolds(ids) {
  try {
    const answer = await getJson(`${base.interactive}/get_orderbook`, 2000);
    const held = orderIdsOf(answer);
    return [...ids].every((id) => held.has(id));
  } catch {
    return false;
  }
}

async function pollBook(ids, from) {
  const until = now() + RECOVERY_LIMIT_MS;
  while (now() < until) {
    if (services.interactive.listeningAt !== null && services.interactive.listeningAt >= from && (await bookHolds(ids))) return now();
    await sleep(50);
  }
  return null;
}

function recovered(label, list, at, from) {
  if (at === null) {
    problems.notRecovered.push(label);
    log(`[soak] ${label}: not back within ${RECOVERY_LIMIT_MS} ms`);
    return;
  }
  list.push(at - from);
}

async function restart(name, signal, round) {
  const service = services[name];
  const label = `${name} restart ${round} (${signal})`;
  log(`[soak] ${label}`);
  const ackedBefore = acknowledgedIds();
  let listenedAt = Infinity;
  const after = (_payload, at) => at >= listenedAt;
  const waitsFor =
    name === 'marketdata'
      ? [
          ['market stream', figures.marketStream, waitForEvent('chain', after, RECOVERY_LIMIT_MS * 2)],
          ['interactive price feed', figures.priceFeed, waitForEvent('health', (health, at) => at >= listenedAt && health?.marketdata_feed?.connected === true, RECOVERY_LIMIT_MS * 2)],
        ]
      : [['interactive stream', figures.interactiveStream, waitForEvent('book', (ids, at) => at >= listenedAt && [...ackedBefore].every((id) => ids.has(id)), RECOVERY_LIMIT_MS * 2)]];

  const took = await service.stop(signal);
  if (took === null) problems.hungOnTerm.push(label);
  else figures.stop[signal].push(took);
  if (signal === 'SIGKILL') {
    for (const check of service.integrity()) {
      problems.integrityChecks += 1;
      if (!check.ok) problems.integrity.push(`${label}: ${check.file}: ${check.answer}`);
    }
  }
  // A while down, as when a trader's service crashes and the host starts it again.
  await sleep(between(0, 1500));
  const startedAt = now();
  listenedAt = await service.start();
  figures.start[name].push(listenedAt - startedAt);
  const book = name === 'interactive' ? pollBook(ackedBefore, listenedAt) : null;
  for (const [what, list, wait] of waitsFor) recovered(`${what} after ${label}`, list, await wait, listenedAt);
  if (book) recovered(`book after ${label}`, figures.book, await book, listenedAt);
}

async function dropSockets(round) {
  log(`[soak] dropping both stream sockets (${round})`);
  const from = now();
  const back = [waitForEvent('chain', (_p, at) => at >= from), waitForEvent('book', (_p, at) => at >= from)];
  // As a network blip does: the connection is gone without a closing handshake.
  for (const socket of [...liveSockets]) socket.terminate();
  recovered(`market stream after drop ${round}`, figures.dropMarket, await back[0], from);
  recovered(`interactive stream after drop ${round}`, figures.dropInteractive, await back[1], from);
}

async function stall(round) {
  const seconds = between(1, 4);
  log(`[soak] freezing marketdata for ${seconds.toFixed(1)} s (${round})`);
  services.marketdata.freeze();
  await sleep(seconds * 1000);
  const from = now();
  const back = waitForEvent('market', (_p, at) => at >= from);
  services.marketdata.thaw();
  recovered(`market stream after stall ${round}`, figures.stall, await back, from);
}

// ---------------------------------------------------------------------------------------------
// The run

function junitXml(checks, seconds) {
  const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  const cases = checks
    .map(({ name, ok, detail }) =>
      ok
        ? `  <testcase classname="soak" name="${escape(name)}" time="0"/>`
        : `  <testcase classname="soak" name="${escape(name)}" time="0"><failure message="${escape(detail)}"/></testcase>`,
    )
    .join('\n');
  const failures = checks.filter((c) => !c.ok).length;
  return `<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="fault soak" tests="${checks.length}" failures="${failures}" time="${seconds.toFixed(1)}">\n${cases}\n</testsuite>\n`;
}

const started = now();
let exitCode = 1;
try {
  say(`fault soak: seed ${SEED}, ${RESTARTS} restarts of each service, runtime ${runtimeDir}`);
  await services.marketdata.start();
  await postJson(`${base.marketdata}/generate_master`, {}, 60_000);
  const subscriptions = [];
  for (const underlying of ['NIFTY', 'SENSEX']) {
    const { expiries } = await getJson(`${base.marketdata}/master/expiries?underlying=${underlying}`);
    for (const expiry of args.firehose ? expiries : expiries.slice(0, 1)) subscriptions.push({ underlying, expiry, strike_min: 0, strike_max: 1e9 });
  }
  const subscribed = await postJson(`${base.marketdata}/subscribe_instruments`, { subscriptions, subscribe_oi: true }, 60_000);
  if (!subscribed.body?.success) throw new Error(`subscription refused: ${JSON.stringify(subscribed.body)}`);
  await services.interactive.start();
  const firstChain = waitForEvent('chain', () => true, 30_000);
  marketStream.connect();
  interactiveStream.connect();
  if ((await firstChain) === null) throw new Error('no option chain on the market data stream');

  const flowDone = orderLoop();
  // Every restart of each service once, half by SIGTERM and half by SIGKILL, in random order,
  // with socket drops and feed stalls among them.
  const signals = (n) => Array.from({ length: n }, (_, i) => (i % 2 === 0 ? 'SIGKILL' : 'SIGTERM'));
  const plan = [
    ...signals(RESTARTS).map((signal, i) => ({ kind: 'restart', name: 'marketdata', signal, round: i + 1 })),
    ...signals(RESTARTS).map((signal, i) => ({ kind: 'restart', name: 'interactive', signal, round: i + 1 })),
    ...Array.from({ length: Math.max(2, Math.ceil(RESTARTS / 2)) }, (_, i) => ({ kind: 'drop', round: i + 1 })),
    ...Array.from({ length: Math.max(2, Math.ceil(RESTARTS / 2)) }, (_, i) => ({ kind: 'stall', round: i + 1 })),
  ];
  for (let i = plan.length - 1; i > 0; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    [plan[i], plan[j]] = [plan[j], plan[i]];
  }
  let done = 0;
  for (const step of plan) {
    if ((now() - started) / 1000 > MAX_SECONDS) {
      say(`time bound of ${MAX_SECONDS} s reached after ${done} of ${plan.length} faults`);
      break;
    }
    // A random moment: the order flow runs on meanwhile.
    await sleep(between(args.short ? 200 : 500, args.short ? 1200 : 3000));
    if (step.kind === 'restart') await restart(step.name, step.signal, step.round);
    else if (step.kind === 'drop') await dropSockets(step.round);
    else await stall(step.round);
    done += 1;
  }
  // Let the last changes settle, then stop placing and read the book as the broker holds it.
  await sleep(1000);
  ordersRunning = false;
  await flowDone;
  const finalBook = await getJson(`${base.interactive}/get_orderbook`);
  const entries = finalBook?.data?.result ?? [];
  if (entries.length > 0 && entries.every((entry) => !entry.OrderUniqueIdentifier)) {
    throw new Error('the book names no order by its order_unique_identifier: this interactive build cannot be soaked');
  }
  const byTag = new Map();
  for (const entry of entries) {
    const list = byTag.get(entry.OrderUniqueIdentifier) ?? [];
    list.push(entry);
    byTag.set(entry.OrderUniqueIdentifier, list);
  }
  const acked = [...orders.values()].filter((o) => o.id !== null);
  const lost = acked.filter((o) => !(byTag.get(o.tag) ?? []).some((e) => Number(e.AppOrderID) === o.id));
  const duplicated = [...byTag].filter(([, list]) => list.length > 1);
  const unknownTags = [...byTag.keys()].filter((tag) => !orders.has(tag));
  const unansweredInBook = [...orders.values()].filter((o) => o.state === 'unanswered' && byTag.has(o.tag)).length;
  // Refused or never delivered, yet booked: the broker acted on something it said it did not.
  const phantoms = [...orders.values()].filter((o) => (o.state === 'unreachable' || o.state === 'refused') && byTag.has(o.tag));
  // Each acknowledged change must be what the book shows, unless a later change went unanswered.
  const changesLost = acked.filter((o) => {
    if (o.state !== 'placed' || o.uncertain) return false;
    const entry = byTag.get(o.tag)?.[0];
    if (!entry) return false;
    if (o.expect.status === 'Cancelled') return entry.OrderStatus !== 'Cancelled';
    if (entry.OrderStatus === 'Filled' || entry.OrderStatus === 'PartiallyFilled') return false;
    return entry.OrderStatus === 'Cancelled' || Math.abs(Number(entry.OrderPrice) - o.expect.price) > 0.001 || Number(entry.OrderQuantity) !== o.expect.quantity;
  });
  for (const order of lost) log('[soak] lost:', JSON.stringify(order));
  for (const [tag, list] of duplicated) log('[soak] duplicated:', tag, JSON.stringify(list.map((e) => e.AppOrderID)));
  for (const order of changesLost) log('[soak] change lost:', JSON.stringify(order), JSON.stringify(byTag.get(order.tag)));

  // The last stop is a SIGKILL too, so the databases are checked once more as a crash leaves them.
  for (const service of Object.values(services)) {
    await service.stop('SIGKILL');
    for (const check of service.integrity()) {
      problems.integrityChecks += 1;
      if (!check.ok) problems.integrity.push(`${service.name} at the end: ${check.file}: ${check.answer}`);
    }
  }
  const seconds = (now() - started) / 1000;

  const ms = (list) => (list.length ? `p50 ${percentile(list, 50).toFixed(0)} ms, max ${Math.max(...list).toFixed(0)} ms (${list.length})` : 'none');
  say(`ran ${seconds.toFixed(0)} s: ${figures.stop.SIGTERM.length + figures.stop.SIGKILL.length + problems.hungOnTerm.length} restarts, ${figures.dropMarket.length} socket drops, ${figures.stall.length} market data stalls`);
  say(`orders: ${flow.places} sent, ${flow.placed} acknowledged, ${flow.rejected} rejected with an id, ${flow.refused} refused, ${flow.unreachable} not delivered (service down), ${flow.unanswered} unanswered (${unansweredInBook} of them reached the book)`);
  say(`changes: ${flow.modified}/${flow.modifies} modifies and ${flow.cancelled}/${flow.cancels} cancels acknowledged, ${flow.changeUnreachable} not delivered, ${flow.changeUnanswered} unanswered`);
  say(`book after all restarts: ${acked.length} acknowledged orders, ${acked.length - lost.length} in the book, ${lost.length} lost; ${duplicated.length} orders in the book twice or more; ${unknownTags.length} entries of unknown origin; ${phantoms.length} refused or undelivered orders in the book; ${changesLost.length} acknowledged changes not in the book`);
  say(`integrity: ${problems.integrityChecks - problems.integrity.length}/${problems.integrityChecks} PRAGMA integrity_check ok after SIGKILL`);
  say(`stop: SIGTERM ${ms(figures.stop.SIGTERM)}, SIGKILL ${ms(figures.stop.SIGKILL)}; ${problems.hungOnTerm.length} ignored SIGTERM`);
  say(`start to listening: marketdata ${ms(figures.start.marketdata)}; interactive ${ms(figures.start.interactive)}`);
  say(`recovery from listening (target ≤ 2000 ms): market data stream ${ms(figures.marketStream)}; interactive stream with the whole book ${ms(figures.interactiveStream)}; book over HTTP ${ms(figures.book)}; interactive price feed ${ms(figures.priceFeed)}`);
  say(`recovery after a socket drop: market data ${ms(figures.dropMarket)}; interactive ${ms(figures.dropInteractive)}; after a stall, first market message ${ms(figures.stall)}`);
  for (const label of problems.notRecovered) say(`not back within ${RECOVERY_LIMIT_MS} ms: ${label}`);
  for (const line of problems.integrity) say(`integrity failed: ${line}`);

  const checks = [
    { name: 'every acknowledged order is in the book after the restarts', ok: lost.length === 0 && acked.length > 0, detail: `${lost.length} of ${acked.length} acknowledged orders lost` },
    { name: 'no order reached the broker twice', ok: duplicated.length === 0 && unknownTags.length === 0 && phantoms.length === 0, detail: `${duplicated.length} tags in the book more than once, ${unknownTags.length} unknown entries, ${phantoms.length} refused or undelivered orders booked` },
    { name: 'every acknowledged modify and cancel is in the book', ok: changesLost.length === 0, detail: `${changesLost.length} acknowledged changes missing` },
    { name: 'databases pass PRAGMA integrity_check after every SIGKILL', ok: problems.integrity.length === 0 && problems.integrityChecks > 0, detail: problems.integrity.join('; ') || 'no check ran' },
    { name: 'every SIGTERM stops the service', ok: problems.hungOnTerm.length === 0, detail: problems.hungOnTerm.join('; ') },
    { name: 'streams and book come back after every restart, drop and stall', ok: problems.notRecovered.length === 0, detail: problems.notRecovered.join('; ') },
  ];
  if (args.junit) writeFileSync(args.junit, junitXml(checks, seconds));
  for (const check of checks) say(`${check.ok ? 'ok  ' : 'FAIL'} ${check.name}${check.ok ? '' : `: ${check.detail}`}`);
  exitCode = checks.every((c) => c.ok) ? 0 : 1;
} catch (error) {
  say(`soak stopped: ${error?.stack ?? error}`);
  if (args.junit) writeFileSync(args.junit, junitXml([{ name: 'soak ran to the end', ok: false, detail: String(error?.message ?? error) }], (now() - started) / 1000));
} finally {
  ordersRunning = false;
  marketStream.disconnect();
  interactiveStream.disconnect();
  for (const service of Object.values(services)) {
    if (service.child && service.child.exitCode === null && service.child.signalCode === null) {
      service.child.kill('SIGCONT');
      service.child.kill('SIGKILL');
    }
  }
  if (exitCode === 0 && !args.keep) rmSync(runtimeDir, { recursive: true, force: true });
  else say(`runtime folder and log kept: ${runtimeDir}`);
}
process.exit(exitCode);
