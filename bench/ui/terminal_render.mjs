// Terminal window under a full subscription: frame times and the delay from a price delta's
// arrival at the machine to the frame that paints its cell, in headless Chromium; then, for
// comparison, the browser's own receive path for the same stream on a blank page, and the frame
// floor: a blank page that takes the same stream the same way and paints the watched prices
// into six bare cells, stamped as the window's cells are (KZ_BENCH_FLOOR=0 skips it).
//
//   cd ui && npm ci && npm run build && cd .. && node bench/ui/terminal_render.mjs
//
// By default the market data comes from a synthetic stream built here (2 indices × 4 expiries
// × 80 strikes, deltas spread over every leg at KZ_BENCH_RATE per second, default 5000).
// KZ_BENCH_SOURCE=services runs the real paper services from build/bin instead, in firehose mode
// at that rate with the full subscription (2 × 4 × 81 strikes). Services already running (with
// a full subscription) are used with KZ_BENCH_MD=http://127.0.0.1:<port> and KZ_BENCH_IA=...
// Against services the UI is served on 5173, the origin they accept.
// Arrival times come from a client of the same stream run by the bench, since the page takes
// its market data in a worker.
// KZ_BENCH_UI_DIST=<folder> serves that build of the UI instead of ui/dist;
// KZ_BENCH_SCREENSHOT=<file.png> saves the window at the end of the measurement.
// KZ_BENCH_TRACE=1 prints the page's main-thread time by trace event and where one tick's time
// goes, stage by stage; KZ_BENCH_TRACE=<file.json> also keeps the trace and lists the nodes whose
// changes made the browser restyle or lay out. KZ_BENCH_TRACE_CATEGORIES=devtools.timeline
// traces lightly, which slows the page least.
// KZ_BENCH_THREADS=1 prints the CPU each thread of the machine took while measuring (from /proc).
// KZ_BENCH_PROFILE=1 prints the page's script time by function, self and with callees;
// KZ_BENCH_PROFILE=<file.cpuprofile> keeps the profile too. Names are readable with a build made
// by `npx vite build --minify false --outDir <folder>` and KZ_BENCH_UI_DIST=<folder>.
// Prints rates and percentiles; never part of the tests.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const uiDir = join(here, '..', '..', 'ui');
const requireFromUi = createRequire(join(uiDir, 'package.json'));
const { WebSocketServer } = requireFromUi('ws');
const { chromium } = requireFromUi('playwright-core');
const vite = await import(requireFromUi.resolve('vite'));

const RATE = Number(process.env.KZ_BENCH_RATE ?? 5000);
const SECONDS = Number(process.env.KZ_BENCH_SECONDS ?? 10);
const BURST_MS = Number(process.env.KZ_BENCH_BURST_MS ?? 0);
const EXPIRIES = ['2026-12-16', '2026-12-23', '2026-12-30', '2027-01-06'];
const STRIKES = 80;
const INDICES = [
  { name: 'nifty', base: 22000, step: 50, idBase: 40000 },
  { name: 'sensex', base: 76000, step: 100, idBase: 80000 },
];

function chainsOf(index) {
  const chains = {};
  EXPIRIES.forEach((expiry, e) => {
    chains[expiry] = Array.from({ length: STRIKES }, (_, s) => {
      const id = index.idBase + e * 1000 + s * 2;
      const ce = 100 + (STRIKES - s) * 4;
      const pe = 100 + s * 4;
      return { strike: index.base + s * index.step, ce_id: id, pe_id: id + 1, ce_price: ce, pe_price: pe, straddle: ce + pe, ce_oi: 1000 + s, pe_oi: 2000 - s };
    });
  });
  return chains;
}

const BENCH_POSITIONS = [
  ['CE', 24100, 0, 65, 0, 120],
  ['CE', 24300, 65, 0, 60, 0],
  ['PE', 23900, 0, 65, 0, 110],
  ['PE', 23700, 65, 0, 55, 0],
].map(([type, strike, buy, sell, buyAvg, sellAvg], k) => ({
  ExchangeInstrumentId: 90000 + k,
  TradingSymbol: `NIFTY 16DEC2026 ${type} ${strike}`,
  OpenBuyQuantity: buy,
  OpenSellQuantity: sell,
  ActualBuyAveragePrice: buyAvg,
  ActualSellAveragePrice: sellAvg,
  Quantity: buy - sell,
  ProductType: 'NRML',
}));

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

async function startSyntheticServices() {
  const json = (res, body) => {
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify(body));
  };
  const cors = (req, res) => {
    if (req.headers.origin) res.setHeader('Access-Control-Allow-Origin', req.headers.origin);
    res.setHeader('Vary', 'Origin');
  };
  const md = http.createServer((req, res) => {
    cors(req, res);
    if (req.url.startsWith('/status')) return json(res, { ready: true, market_status: 'Connected' });
    json(res, { success: false, error: 'not part of the benchmark' });
  });
  const ia = http.createServer((req, res) => {
    cors(req, res);
    json(res, { success: false, message: 'not part of the benchmark' });
  });
  const mdSockets = new WebSocketServer({ server: md, path: '/ws' });
  const iaSockets = new WebSocketServer({ server: ia, path: '/ws' });
  iaSockets.on('connection', (ws) => {
    ws.send(JSON.stringify({ event: 'interactive_status', data: { connected: true, status: 'Connected' } }));
    // An iron condor around the spot, so the payoff chart has a curve to keep up to date.
    ws.send(JSON.stringify({ event: 'positions_data', data: { success: true, data: { result: { positionList: BENCH_POSITIONS } } } }));
  });
  let seed = 12345;
  const next = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff);
  let trackedPrice = 500;
  let sent = 0;
  mdSockets.on('connection', (ws, request) => {
    // A client that asks for batched frames gets each round's deltas as one list, as from the service.
    ws.batched = new URL(request.url, 'http://localhost').searchParams.get('batch') === '1';
    ws.send(JSON.stringify({ event: 'status', data: { connected: true, status: 'Connected' } }));
    ws.send(JSON.stringify({
      event: 'option_chain_update',
      data: { nifty_spot: 24000, sensex_spot: 80000, nifty_option_chains: chainsOf(INDICES[0]), sensex_option_chains: chainsOf(INDICES[1]) },
    }));
  });
  // One stream for every client, as the service broadcasts it, paced by the clock so timer
  // drift does not lower the rate.
  const startedAt = performance.now();
  let lastSpotAt = 0;
  const timer = setInterval(() => {
    // KZ_BENCH_BURST_MS sends the stream in bursts that far apart instead, as a firehose
    // that reprices every leg at once does.
    const elapsed = performance.now() - startedAt;
    const until = BURST_MS > 0 ? Math.floor(elapsed / BURST_MS) * BURST_MS : elapsed;
    const due = Math.floor((until / 1000) * RATE);
    const round = [];
    while (sent < due) {
      sent += 1;
      let delta;
      if (sent % 50 === 0) {
        // The top row's call of the NIFTY front expiry, which the page shows at start.
        trackedPrice = trackedPrice >= 900 ? 500 : trackedPrice + 0.05;
        delta = { index: 'nifty', expiry: EXPIRIES[0], strike: INDICES[0].base, option_type: 'CE', price: Number(trackedPrice.toFixed(2)), instrument_id: INDICES[0].idBase };
      } else {
        const index = INDICES[next() % 2];
        const e = next() % EXPIRIES.length;
        const s = next() % STRIKES;
        // Only the watched leg's own deltas may change the watched cell.
        const call = next() % 2 === 0 && !(index === INDICES[0] && e === 0 && s === 0);
        delta = {
          index: index.name,
          expiry: EXPIRIES[e],
          strike: index.base + s * index.step,
          option_type: call ? 'CE' : 'PE',
          price: 50 + (next() % 10000) / 20,
          instrument_id: index.idBase + e * 1000 + s * 2 + (call ? 0 : 1),
        };

      }
      round.push(delta);
    }
    if (round.length > 0) {
      const texts = round.map((delta) => JSON.stringify({ event: 'option_chain_delta', data: delta }));
      const list = round.length > 1 ? JSON.stringify({ event: 'option_chain_deltas', data: round }) : texts[0];
      for (const client of mdSockets.clients) {
        if (client.readyState !== 1) continue;
        if (client.batched) client.send(list);
        else for (const text of texts) client.send(text);
      }
    }
    // The NIFTY spot moves about twenty times a second, as a live index does; the payoff
    // chart takes it at most once a second.
    if (elapsed - lastSpotAt >= 50) {
      lastSpotAt = elapsed;
      const spot = JSON.stringify({ event: 'spot_update', data: { index: 'nifty', spot: 24000 + ((next() % 400) - 200) / 4 } });
      for (const client of mdSockets.clients) if (client.readyState === 1) client.send(spot);
    }
  }, 5);
  const mdPort = await listen(md);
  const iaPort = await listen(ia);
  return {
    md: `http://127.0.0.1:${mdPort}`,
    ia: `http://127.0.0.1:${iaPort}`,
    sent: () => sent,
    close: () => {
      clearInterval(timer);
      for (const socket of [...mdSockets.clients, ...iaSockets.clients]) socket.terminate();
      md.close();
      ia.close();
    },
  };
}

// The real paper services from build/bin in a fresh runtime folder, the market in firehose mode
// at the tick that gives RATE deltas a second over the full subscription (the four nearest
// expiries of both indices, 40 strikes each side of the money), the UI's origin allowed.
async function startPaperServices() {
  const binDir = join(process.env.KZ_BUILD ?? join(here, '..', '..', 'build'), 'bin');
  const runtimeDir = mkdtempSync(join(tmpdir(), 'kz-render-bench-'));
  const legs = 2 * 4 * 81 * 2;
  const interval = Math.max(1, Math.round((legs * 1000) / RATE));
  const config = (marketdataPort) => [
    '[security]',
    'allowed_origins = http://127.0.0.1:5173',
    '[paper_market]',
    'firehose = true',
    `firehose_interval_ms = ${interval}`,
    'history_days = 2',
    '[marketdata]',
    'max_outbound_queue = 200000',
    '[index.nifty]',
    'strikes_each_side = 40',
    '[index.sensex]',
    'strikes_each_side = 40',
    '[interactive]',
    `marketdata_port = ${marketdataPort}`,
    '',
  ].join('\n');
  const children = [];
  const start = (name) => {
    const child = spawn(join(binDir, name), [], {
      cwd: runtimeDir,
      env: { ...process.env, XTS_PORT: '0', XTS_RUNTIME_DIR: runtimeDir, XTS_CONFIG_PATH: join(runtimeDir, 'config.ini'), XTS_ENV_PATH: join(runtimeDir, '.env'), XTS_LOG_STYLE: 'never', NO_COLOR: '1' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    children.push(child);
    let output = '';
    return new Promise((resolve, reject) => {
      child.stdout.on('data', (chunk) => {
        output += chunk;
        const port = /listening on 127\.0\.0\.1:(\d+)/.exec(output);
        if (port) resolve(`http://127.0.0.1:${port[1]}`);
      });
      child.stderr.on('data', (chunk) => (output += chunk));
      child.once('exit', (code) => reject(new Error(`${name} exited with ${code}:\n${output}`)));
    });
  };
  const post = async (url, body) => (await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })).json();
  writeFileSync(join(runtimeDir, 'config.ini'), config(0));
  const md = await start('marketdata');
  writeFileSync(join(runtimeDir, 'config.ini'), config(new URL(md).port));
  const ia = await start('interactive');
  await post(`${md}/generate_master`, {});
  const subscriptions = [];
  for (const underlying of ['NIFTY', 'SENSEX']) {
    const { expiries } = await (await fetch(`${md}/master/expiries?underlying=${underlying}`)).json();
    // The four nearest, as the firehose tick above is worked out for; a master that lists more
    // would otherwise raise the rate past RATE.
    for (const expiry of expiries.slice(0, 4)) subscriptions.push({ underlying, expiry, strike_min: 0, strike_max: 1e9 });
  }
  const subscribed = await post(`${md}/subscribe_instruments`, { subscriptions, subscribe_oi: true });
  console.log(`paper services: ${subscribed.count} instruments subscribed, firehose tick ${interval} ms`);
  return {
    md,
    ia,
    close: () => {
      for (const child of children) child.kill('SIGTERM');
      rmSync(runtimeDir, { recursive: true, force: true });
    },
  };
}

// The calls of the top rows of the NIFTY front expiry, which the page shows at start.
const WATCHED_ROWS = 6;

// Runs in the page before its own scripts: records frame times, and the wall-clock time at
// which each new price of a watched cell has been painted. The page's socket lives in a
// worker, so arrivals are noted by the bench's own client of the same stream (below).
function instrument({ addresses }) {
  globalThis.__KZ_SERVICE_ADDRESSES__ = addresses;
  const bench = { frames: [], paints: [], measuring: false, watchedStrikes: null };
  globalThis.__kzBench = bench;
  let last = 0;
  // Registered first each frame, so it runs before the page's own frame callbacks: while the
  // frame is open, a change made now is in this frame's paint; a task queued now runs once the
  // frame has been produced.
  let frameOpen = false;
  const frame = (now) => {
    if (bench.measuring && last) bench.frames.push(now - last);
    last = now;
    frameOpen = true;
    setTimeout(() => (frameOpen = false), 0);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const watch = () => {
    const body = document.querySelector('.chain-body');
    if (!body || bench.watchedStrikes === null) return setTimeout(watch, 50);
    new MutationObserver((records) => {
      if (!bench.measuring) return;
      const changed = new Map();
      for (const record of records) {
        const node = record.target.nodeType === 1 ? record.target : record.target.parentElement;
        const cell = node?.closest?.('.cell-cePrice');
        const strike = cell?.closest('.chain-row')?.dataset.strike;
        if (strike !== undefined && bench.watchedStrikes.includes(strike)) changed.set(strike, cell.querySelector('.price')?.textContent ?? '');
      }
      if (changed.size === 0) return;
      const painted = () => {
        const at = performance.timeOrigin + performance.now();
        for (const [strike, text] of changed) bench.paints.push([`${strike}|${text}`, at]);
      };
      // Changed inside a frame: painted by this frame. Changed between frames: by the next.
      if (frameOpen) setTimeout(painted, 0);
      else requestAnimationFrame(() => setTimeout(painted, 0));
    }).observe(body, { subtree: true, childList: true, characterData: true });
  };
  watch();
}

// The page's market data stream: the stream address the UI works out from the service's, asking
// for each tick's deltas as one message, as the terminal's stream client does.
function pageStreamUrl(marketDataUrl) {
  return `${marketDataUrl.replace(/\/+$/, '').replace(/^http/, 'ws')}/ws?batch=1`;
}

// A delta's price and leg as the services and the synthetic stream write them; global, so it
// finds every delta of a list message.
const DELTA_PRICE = /"price":([0-9.]+),"instrument_id":([0-9]+)/g;

// A client of the market data stream beside the page's: counts deltas and notes when each price
// of a watched leg arrived, in order per strike, on the same wall clock as the page's paints.
// While measuring it only stamps each message and keeps it; reading the prices out of a tick's
// quarter megabyte waits for settle(), after the measurement. Done on arrival, that work ran on
// one of the machine's two cores at the very moment the browser was taking the same tick, and
// the bench's own client slowed the path it measures.
async function watchStream(marketDataUrl) {
  const { default: WebSocket } = await import(requireFromUi.resolve('ws'));
  // Asks for the same batched form as the page, so an arrival is that of the message that brings
  // the price to the page.
  const socket = new WebSocket(pageStreamUrl(marketDataUrl));
  let kept = [];
  const watched = {
    deltas: 0,
    arrivals: new Map(),
    expiry: null,
    strikeOf: new Map(),
    measuring: false,
    close: () => socket.terminate(),
    /** Reads the messages kept while measuring into `deltas` and `arrivals`. */
    settle: () => {
      for (const [raw, at] of kept) read(raw.toString(), at);
      kept = [];
    },
  };
  const arrived = (strike, price, at) => {
    const list = watched.arrivals.get(strike) ?? [];
    list.push([Number(price).toFixed(2), at]);
    watched.arrivals.set(strike, list);
  };
  // One message as it arrived at `at`; `measured` is false only for the full chain that names the watched legs.
  const read = (text, at, measured = true) => {
    if (text.includes('"option_chain_update"')) {
      // A full update also brings the watched legs' prices.
      const chains = JSON.parse(text).data?.nifty_option_chains ?? {};
      if (watched.expiry === null) {
        const front = Object.keys(chains).sort()[0];
        if (front === undefined) return;
        watched.expiry = front;
        for (const row of chains[front].slice(0, WATCHED_ROWS)) if (row.ce_id !== undefined) watched.strikeOf.set(row.ce_id, String(row.strike));
      }
      if (!measured) return;
      for (const row of chains[watched.expiry] ?? []) {
        const strike = watched.strikeOf.get(row.ce_id);
        if (strike !== undefined && row.ce_price !== undefined) arrived(strike, row.ce_price, at);
      }
      return;
    }
    if (!text.includes('"option_chain_delta')) return;
    // One delta, or a tick's list of them; both stamped at the message's arrival.
    for (const [, price, id] of text.matchAll(DELTA_PRICE)) {
      watched.deltas += 1;
      const strike = watched.strikeOf.get(Number(id));
      if (strike !== undefined) arrived(strike, price, at);
    }
  };
  await new Promise((resolve, reject) => {
    socket.on('error', reject);
    socket.on('message', (raw) => {
      const at = performance.timeOrigin + performance.now();
      if (watched.measuring) {
        kept.push([raw, at]);
        return;
      }
      if (watched.expiry !== null) return;
      read(raw.toString(), at, false);
      if (watched.expiry !== null) resolve();
    });
  });
  return watched;
}

/**
 * Each paint of a new price, paired with the arrival that brought it: the page takes the
 * stream in the order it arrives, so that is the first arrival of the price after the one that
 * brought the leg's previous paint.
 */
function tickToPaint(paints, arrivals) {
  const delays = [];
  const next = new Map();
  for (const [key, paintedAt] of paints) {
    const [strike, text] = key.split('|');
    const list = arrivals.get(strike) ?? [];
    for (let i = next.get(strike) ?? 0; i < list.length && list[i][1] <= paintedAt; i += 1) {
      if (list[i][0] !== text) continue;
      delays.push(paintedAt - list[i][1]);
      next.set(strike, i + 1);
      break;
    }
  }
  return delays;
}

// The same stream taken by a blank page of the same origin, in a worker that only notes when a
// new price of a watched leg reaches script: the browser's own share of tick to paint here. It
// asks for the batched form, as the page does, so both take the same messages.
// KZ_BENCH_CONTROL=0 skips it.
const RECEIVE_PATH_PAGE = '/__receive_path';

async function measureReceivePath(browser, uiUrl, marketDataUrl, stream) {
  const page = await browser.newPage();
  await page.goto(new URL(RECEIVE_PATH_PAGE, uiUrl).href);
  await page.evaluate(
    ({ socketUrl, ids, pattern }) => {
      const source = `
        const ids = new Set(${JSON.stringify(ids)});
        const seen = [];
        const last = new Map();
        let on = false;
        const socket = new WebSocket(${JSON.stringify(socketUrl)});
        socket.onmessage = (event) => {
          if (!on || typeof event.data !== 'string') return;
          const at = performance.timeOrigin + performance.now();
          for (const [, price, id] of event.data.matchAll(new RegExp(${JSON.stringify(pattern)}, 'g'))) {
            if (!ids.has(Number(id))) continue;
            // Only a change would be painted: a repeated price is not a new sample.
            const text = Number(price).toFixed(2);
            if (last.get(id) === text) continue;
            last.set(id, text);
            seen.push([Number(id), text, at]);
          }
        };
        onmessage = (event) => (event.data === 'start' ? (on = true) : postMessage(seen));`;
      globalThis.__receivePath = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    },
    { socketUrl: pageStreamUrl(marketDataUrl), ids: [...stream.strikeOf.keys()], pattern: DELTA_PRICE.source },
  );
  await page.waitForTimeout(1000);
  stream.arrivals = new Map();
  stream.measuring = true;
  await page.evaluate(() => globalThis.__receivePath.postMessage('start'));
  await page.waitForTimeout(SECONDS * 1000);
  stream.measuring = false;
  stream.settle();
  const seen = await page.evaluate(
    () => new Promise((resolve) => {
      globalThis.__receivePath.onmessage = (event) => resolve(event.data);
      globalThis.__receivePath.postMessage('collect');
    }),
  );
  await page.close();
  return tickToPaint(seen.map(([id, price, at]) => [`${stream.strikeOf.get(id)}|${price}`, at]), stream.arrivals);
}

// What any page pays on this machine to take a tick and get a few cells painted: a blank page of
// the same origin whose socket lives in a worker, as the window's does, which hands each message
// to the page as it arrives; the page finds the watched legs' new prices in a tick's list and
// writes them into six bare cells in its next frame. The cells carry the window's chain markup so
// that `instrument`, the very code that stamps the window's paints, stamps these.
const FRAME_FLOOR_PAGE = '/__frame_floor';

async function measureFrameFloor(browser, uiUrl, marketDataUrl, stream) {
  const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
  await page.addInitScript(instrument, { addresses: {} });
  await page.goto(new URL(FRAME_FLOOR_PAGE, uiUrl).href);
  const strikes = [...stream.strikeOf.values()];
  await page.evaluate(
    ({ socketUrl, strikeOf, pattern }) => {
      const body = document.querySelector('.chain-body');
      const cellOf = new Map();
      for (const [id, strike] of strikeOf) {
        const row = document.createElement('div');
        row.className = 'chain-row';
        row.dataset.strike = strike;
        const cell = document.createElement('span');
        cell.className = 'cell-cePrice';
        const price = document.createElement('span');
        price.className = 'price';
        price.textContent = '-';
        cell.append(price);
        row.append(cell);
        body.append(row);
        cellOf.set(id, price);
      }
      // The socket's side runs in a worker that only passes each message on, as it arrives.
      const source = `
        const socket = new WebSocket(${JSON.stringify(socketUrl)});
        socket.onmessage = (event) => postMessage(event.data);`;
      const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
      const shown = new Map();
      const due = new Map();
      let frameAsked = false;
      const draw = () => {
        frameAsked = false;
        for (const [id, text] of due) {
          const cell = cellOf.get(id);
          if (cell.textContent !== text) cell.textContent = text;
        }
        due.clear();
      };
      worker.onmessage = (event) => {
        if (typeof event.data !== 'string' || !event.data.includes('"option_chain_delta')) return;
        for (const [, price, id] of event.data.matchAll(new RegExp(pattern, 'g'))) {
          const leg = Number(id);
          if (!cellOf.has(leg)) continue;
          // Only a new price changes a cell, as the window repaints only what changed.
          const text = Number(price).toFixed(2);
          if (shown.get(leg) === text) continue;
          shown.set(leg, text);
          due.set(leg, text);
        }
        if (due.size > 0 && !frameAsked) {
          frameAsked = true;
          requestAnimationFrame(draw);
        }
      };
      globalThis.__frameFloor = worker;
    },
    { socketUrl: pageStreamUrl(marketDataUrl), strikeOf: [...stream.strikeOf], pattern: DELTA_PRICE.source },
  );
  await page.evaluate((watched) => (globalThis.__kzBench.watchedStrikes = watched), strikes);
  await page.waitForTimeout(1000);
  stream.arrivals = new Map();
  stream.measuring = true;
  await page.evaluate(() => (globalThis.__kzBench.measuring = true));
  await page.waitForTimeout(SECONDS * 1000);
  stream.measuring = false;
  stream.settle();
  await page.evaluate(() => (globalThis.__kzBench.measuring = false));
  const paints = await page.evaluate(() => globalThis.__kzBench.paints);
  await page.close();
  return tickToPaint(paints, stream.arrivals);
}

function percentile(values, p) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

// CPU time of every thread on the machine, by process and thread name, from /proc: what the
// browser's threads (its page, socket worker, compositor, raster and display threads), the
// services and this bench took from the machine's two cores, with nothing added to the page.
function threadTimes() {
  const ticks = new Map();
  const read = (path) => {
    try {
      return readFileSync(path, 'utf8');
    } catch {
      return null;
    }
  };
  for (const pid of readdirSync('/proc').filter((name) => /^[0-9]+$/.test(name))) {
    const process = read(`/proc/${pid}/comm`)?.trim();
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      const stat = read(`/proc/${pid}/task/${tid}/stat`);
      if (!stat) continue;
      const close = stat.lastIndexOf(')');
      const thread = stat.slice(stat.indexOf('(') + 1, close);
      const fields = stat.slice(close + 2).split(' ');
      // utime and stime are the 14th and 15th fields of the line, counted from the pid.
      const used = Number(fields[11]) + Number(fields[12]);
      const key = `${process} / ${thread}`;
      ticks.set(key, (ticks.get(key) ?? 0) + used);
    }
  }
  return ticks;
}

function printThreadTimes(before, after, seconds) {
  const clockTicksPerSecond = 100;
  const used = [];
  let total = 0;
  for (const [key, value] of after) {
    const ms = ((value - (before.get(key) ?? 0)) * 1000) / clockTicksPerSecond / seconds;
    total += ms;
    if (ms > 0) used.push([key, ms]);
  }
  console.log(`  CPU by thread over the measurement (ms per second; the machine has ${1000 * Number(process.env.KZ_BENCH_CORES ?? 2)} to give), ${total.toFixed(0)} in all:`);
  for (const [key, ms] of used.sort((a, b) => b[1] - a[1]).slice(0, 16)) console.log(`  ${ms.toFixed(0).padStart(7)}  ${key}`);
}

// Where one tick's time goes between the page's socket and the end of the frame that shows it,
// read from the trace: the socket worker's handling of the tick's list (the longest calls on the
// busiest worker thread outside its timers), the wait until the page's thread takes it (the
// worker posts before its call returns, so this overlaps the worker's own time), the page's
// handling of it, the wait for the next frame, the frame's script (the store's values taken
// into the window), and the browser's style, layout, paint and layerize of that frame. The
// stretch before the worker, from the machine to the worker's socket, is the receive path the
// control measures.
function printTickStages(events) {
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  if (!main) return;
  const workerTids = new Set(events.filter((e) => e.pid === main.pid && e.name === 'thread_name' && e.args?.name === 'DedicatedWorker thread').map((e) => e.tid));
  const complete = events.filter((e) => e.pid === main.pid && e.ph === 'X' && e.dur !== undefined).sort((a, b) => a.ts - b.ts);
  const inWorkers = complete.filter((e) => workerTids.has(e.tid));
  const timers = inWorkers.filter((e) => e.name === 'TimerFire');
  const inTimer = (call) => timers.some((timer) => timer.tid === call.tid && timer.ts <= call.ts && call.ts < timer.ts + timer.dur);
  const longCalls = new Map();
  for (const call of inWorkers) {
    if (call.name !== 'FunctionCall' || call.dur <= 1500 || inTimer(call)) continue;
    longCalls.set(call.tid, [...(longCalls.get(call.tid) ?? []), call]);
  }
  const ticks = [...longCalls.values()].sort((a, b) => b.length - a.length)[0] ?? [];
  const onMain = complete.filter((e) => e.tid === main.tid);
  const handled = onMain.filter((e) => e.name === 'HandlePostMessage' && e.dur > 800);
  const frames = onMain.filter((e) => e.name === 'FireAnimationFrame');
  const lifecycle = onMain.filter((e) => /^(UpdateLayoutTree|Layout|PrePaint|Paint|Layerize)$/.test(e.name));
  const first = (list, from) => {
    let lo = 0;
    let hi = list.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (list[mid].ts < from) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  const stages = { worker: [], untilPage: [], page: [], frameWait: [], frameScript: [], styleLayoutPaint: [], total: [] };
  for (const tick of ticks) {
    const page = handled[first(handled, tick.ts)];
    // The next long call's message, not this one's, when this call posted nothing the page took long over.
    const next = ticks[ticks.indexOf(tick) + 1];
    if (!page || (next && page.ts > next.ts)) continue;
    // The frame after the page's handling: its animation-frame callbacks (the bench's own meter
    // runs first and is cheap), then its lifecycle up to the next frame.
    let at = first(frames, page.ts + page.dur);
    if (at >= frames.length) continue;
    const frameStart = frames[at].ts;
    let scriptEnd = frameStart;
    while (at < frames.length && frames[at].ts - scriptEnd < 1000) scriptEnd = Math.max(scriptEnd, frames[at].ts + frames[at++].dur);
    const nextFrame = frames[at]?.ts ?? Infinity;
    let end = scriptEnd;
    for (let i = first(lifecycle, scriptEnd); i < lifecycle.length && lifecycle[i].ts < nextFrame; i += 1) end = Math.max(end, lifecycle[i].ts + lifecycle[i].dur);
    stages.worker.push(tick.dur);
    stages.untilPage.push(page.ts - tick.ts);
    stages.page.push(page.dur);
    stages.frameWait.push(frameStart - (page.ts + page.dur));
    stages.frameScript.push(scriptEnd - frameStart);
    stages.styleLayoutPaint.push(end - scriptEnd);
    stages.total.push(end - tick.ts);
  }
  console.log(`  one tick, from the socket worker taking it to the end of its frame (${stages.total.length} ticks; ms p50 / p90 / max):`);
  for (const [name, values] of Object.entries(stages)) {
    const ms = values.map((us) => us / 1000);
    console.log(`  ${name.padStart(17)}  ${percentile(ms, 50).toFixed(1)} / ${percentile(ms, 90).toFixed(1)} / ${Math.max(...ms).toFixed(1)}`);
  }
}

// Self time of complete ('X') events on the renderer's main thread, per event name: an event's
// duration minus that of the events nested directly inside it.
function printTraceSummary(events, seconds) {
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  if (!main) return console.log('  trace: no renderer main thread found');
  const own = events
    .filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && e.dur !== undefined)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const self = new Map();
  const stack = [];
  // Thread time of the outermost events: what the page's thread itself spent, which a busy
  // machine does not inflate the way it does wall-clock durations.
  let threadUs = 0;
  for (const event of own) {
    while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= event.ts) stack.pop();
    if (stack.length === 0 && event.tdur !== undefined) threadUs += event.tdur;
    const parent = stack.at(-1);
    if (parent) self.set(parent.name, (self.get(parent.name) ?? 0) - event.dur);
    self.set(event.name, (self.get(event.name) ?? 0) + event.dur);
    stack.push(event);
  }
  const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 20);
  console.log(`  renderer main thread busy (thread time of its tasks): ${(threadUs / 1000 / seconds).toFixed(1)} ms/s`);
  console.log('  renderer main thread, self time by trace event:');
  for (const [name, us] of top) console.log(`  ${(us / 1000 / seconds).toFixed(1).padStart(7)} ms/s  ${name}`);
}

// The nodes whose changes made the browser lay out or restyle again, most often first, each named
// by its element's path of classes: what a tick touches beyond the chain's cells.
async function printInvalidatedNodes(session, events, seconds) {
  const counts = new Map();
  for (const event of events) {
    if (event.name !== 'LayoutInvalidationTracking' && event.name !== 'StyleRecalcInvalidationTracking') continue;
    const { nodeId, nodeName, reason } = event.args?.data ?? {};
    if (nodeId === undefined) continue;
    const key = `${event.name === 'LayoutInvalidationTracking' ? 'layout' : 'style'} ${nodeId} ${nodeName} (${reason})`;
    counts.set(key, { nodeId, count: (counts.get(key)?.count ?? 0) + 1 });
  }
  console.log('  invalidated nodes (per second; by backend node id):');
  for (const [key, { nodeId, count }] of [...counts].sort((a, b) => b[1].count - a[1].count).slice(0, 40)) {
    let where = '(gone)';
    try {
      const { object } = await session.send('DOM.resolveNode', { backendNodeId: nodeId });
      const { result } = await session.send('Runtime.callFunctionOn', {
        objectId: object.objectId,
        returnByValue: true,
        functionDeclaration: `function () {
          const path = [];
          for (let node = this.nodeType === 1 ? this : this.parentElement; node && path.length < 5; node = node.parentElement)
            path.push(node.tagName.toLowerCase() + (node.className && typeof node.className === 'string' ? '.' + node.className.trim().split(/\\s+/).join('.') : ''));
          return path.join(' < ');
        }`,
      });
      where = result.value;
    } catch {
      // Removed since, or a pseudo-element without a node of its own.
    }
    console.log(`  ${(count / seconds).toFixed(1).padStart(7)}  ${key}  ${where}`);
  }
}

const paper = process.env.KZ_BENCH_SOURCE === 'services' ? await startPaperServices() : null;
const synthetic = process.env.KZ_BENCH_MD || paper ? null : await startSyntheticServices();
const addresses = {
  marketDataBaseUrl: process.env.KZ_BENCH_MD ?? paper?.md ?? synthetic.md,
  interactiveBaseUrl: process.env.KZ_BENCH_IA ?? paper?.ia ?? synthetic.ia,
};
const stream = await watchStream(addresses.marketDataBaseUrl);
// The services let pages in only from the UI's own origin (port 5173); the synthetic stream
// takes any port.
const uiPort = synthetic ? 0 : 5173;
const preview = await vite.preview({
  root: uiDir,
  logLevel: 'warn',
  // KZ_BENCH_UI_DIST serves another build of the UI (an earlier one, for a before/after).
  ...(process.env.KZ_BENCH_UI_DIST ? { build: { outDir: process.env.KZ_BENCH_UI_DIST } } : {}),
  preview: { host: '127.0.0.1', port: uiPort, strictPort: !synthetic },
  plugins: [
    {
      // Blank pages of the UI's origin for the receive-path and frame-floor measurements.
      name: 'control-pages',
      configurePreviewServer(server) {
        server.middlewares.use(RECEIVE_PATH_PAGE, (_request, response) => {
          response.setHeader('Content-Type', 'text/html');
          response.end('<!doctype html><title>receive path</title>');
        });
        server.middlewares.use(FRAME_FLOOR_PAGE, (_request, response) => {
          response.setHeader('Content-Type', 'text/html');
          response.end('<!doctype html><title>frame floor</title><div class="chain-body"></div>');
        });
      },
    },
  ],
});
const uiUrl = preview.resolvedUrls.local[0];
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
  await page.addInitScript(instrument, { addresses });
  await page.goto(uiUrl);
  const strikes = [...stream.strikeOf.values()];
  await page.evaluate((watched) => (globalThis.__kzBench.watchedStrikes = watched), strikes);
  await page.waitForSelector(`.chain-row[data-strike="${strikes[0]}"]`, { timeout: 120_000 });
  await page.waitForTimeout(1000);
  // KZ_BENCH_PROFILE=1 also prints where the page spent its time (self time by function).
  const profiler = process.env.KZ_BENCH_PROFILE ? await page.context().newCDPSession(page) : null;
  if (profiler) {
    await profiler.send('Profiler.enable');
    await profiler.send('Profiler.start');
  }
  // KZ_BENCH_TRACE=1 also prints the renderer's main-thread time by trace event (style, layout,
  // paint, script, message dispatch), which the JS profile shows only as "(program)".
  const tracer = process.env.KZ_BENCH_TRACE ? await page.context().newCDPSession(page) : null;
  // KZ_BENCH_TRACE=<file.json> keeps the trace too (it opens in the browser's performance panel).
  const traceFile = process.env.KZ_BENCH_TRACE?.endsWith('.json') ? process.env.KZ_BENCH_TRACE : null;
  const traceEvents = [];
  if (tracer) {
    tracer.on('Tracing.dataCollected', ({ value }) => traceEvents.push(...value));
    await tracer.send('Tracing.start', {
      // With a .json file name, also which nodes invalidated style and layout, for reading the
      // events around one tick.
      // KZ_BENCH_TRACE_CATEGORIES replaces the list, e.g. a light one that slows the page less.
      categories: process.env.KZ_BENCH_TRACE_CATEGORIES ?? `devtools.timeline,disabled-by-default-devtools.timeline,blink,cc,v8.execute${
        traceFile ? ',disabled-by-default-devtools.timeline.invalidationTracking,blink.animations' : ''
      }`,
      transferMode: 'ReportEvents',
    });
  }
  const sentBefore = synthetic?.sent() ?? 0;
  // KZ_BENCH_THREADS=1 prints the CPU time each thread on the machine took while measuring.
  const threadsBefore = process.env.KZ_BENCH_THREADS ? threadTimes() : null;
  stream.measuring = true;
  await page.evaluate(() => (globalThis.__kzBench.measuring = true));
  await page.waitForTimeout(SECONDS * 1000);
  if (threadsBefore) printThreadTimes(threadsBefore, threadTimes(), SECONDS);
  const sentDuring = (synthetic?.sent() ?? 0) - sentBefore;
  stream.measuring = false;
  stream.settle();
  await page.evaluate(() => (globalThis.__kzBench.measuring = false));
  if (profiler) {
    const { profile } = await profiler.send('Profiler.stop');
    // KZ_BENCH_PROFILE=<file.cpuprofile> keeps the profile too (it opens in the browser's performance panel).
    if (process.env.KZ_BENCH_PROFILE.endsWith('.cpuprofile')) writeFileSync(process.env.KZ_BENCH_PROFILE, JSON.stringify(profile));
    const self = new Map();
    const byId = new Map(profile.nodes.map((node) => [node.id, node]));
    const interval = (profile.endTime - profile.startTime) / 1000 / Math.max(1, profile.samples.length);
    for (const id of profile.samples) {
      const { functionName, url, lineNumber } = byId.get(id).callFrame;
      const key = `${functionName || '(anonymous)'} ${url.split('/').pop()}:${lineNumber}`;
      self.set(key, (self.get(key) ?? 0) + interval);
    }
    const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 15);
    for (const [key, ms] of top) console.log(`  ${(ms / SECONDS).toFixed(1).padStart(7)} ms/s  ${key}`);
    // Total time: each sample counts once for every function on its stack, so a component's
    // render shows with everything it called (build the UI unminified to read the names).
    const parentOf = new Map();
    for (const node of profile.nodes) for (const child of node.children ?? []) parentOf.set(child, node.id);
    const total = new Map();
    for (const id of profile.samples) {
      const seen = new Set();
      for (let at = id; at !== undefined; at = parentOf.get(at)) {
        const { functionName, url, lineNumber } = byId.get(at).callFrame;
        if (!url) continue;
        const key = `${functionName || '(anonymous)'} ${url.split('/').pop()}:${lineNumber}`;
        if (seen.has(key)) continue;
        seen.add(key);
        total.set(key, (total.get(key) ?? 0) + interval);
      }
    }
    console.log('total time (with callees), page scripts:');
    const topTotal = [...total].sort((a, b) => b[1] - a[1]).slice(0, Number(process.env.KZ_BENCH_PROFILE_TOP ?? 40));
    for (const [key, ms] of topTotal) console.log(`  ${(ms / SECONDS).toFixed(1).padStart(7)} ms/s  ${key}`);
  }
  if (tracer) {
    const done = new Promise((resolve) => tracer.once('Tracing.tracingComplete', resolve));
    await tracer.send('Tracing.end');
    await done;
    printTraceSummary(traceEvents, SECONDS);
    printTickStages(traceEvents);
    if (traceFile) {
      writeFileSync(traceFile, JSON.stringify({ traceEvents }));
      await printInvalidatedNodes(tracer, traceEvents, SECONDS);
    }
  }
  // KZ_BENCH_SCREENSHOT=<file.png> keeps a picture of the window as it was at the end.
  if (process.env.KZ_BENCH_SCREENSHOT) await page.screenshot({ path: process.env.KZ_BENCH_SCREENSHOT });
  const result = await page.evaluate(() => {
    const bench = globalThis.__kzBench;
    return { frames: bench.frames, paints: bench.paints };
  });
  const delays = tickToPaint(result.paints, stream.arrivals);
  const fmt = (v) => v.toFixed(1);
  console.log(`source: ${synthetic ? `synthetic stream, subscription 2 × ${EXPIRIES.length} × ${STRIKES} strikes` : 'paper services'}`);
  const sentText = synthetic ? `sent ${(sentDuring / SECONDS).toFixed(0)} per second, ` : '';
  console.log(`deltas: ${sentText}received by a client beside the page ${(stream.deltas / SECONDS).toFixed(0)} per second over ${SECONDS} s`);
  console.log(`frames: ${result.frames.length} (${(result.frames.length / SECONDS).toFixed(1)} fps); frame time p50 ${fmt(percentile(result.frames, 50))} ms, p95 ${fmt(percentile(result.frames, 95))} ms, p99 ${fmt(percentile(result.frames, 99))} ms (target p95 ≤ 16.7); ${result.frames.filter((t) => t > 25).length} frames over 25 ms (a missed vsync)`);
  console.log(`watched legs: NIFTY ${stream.expiry} CE at ${strikes.join(', ')} (the top rows)`);
  console.log(`tick to paint (arrival at the machine to the frame painting the cell): ${delays.length} samples; p50 ${fmt(percentile(delays, 50))} ms, p95 ${fmt(percentile(delays, 95))} ms, p99 ${fmt(percentile(delays, 99))} ms (target p99 < 50)`);
  const receivePath = process.env.KZ_BENCH_CONTROL !== '0';
  const frameFloor = process.env.KZ_BENCH_FLOOR !== '0';
  if (receivePath || frameFloor) await page.close();
  if (receivePath) {
    const control = await measureReceivePath(browser, uiUrl, addresses.marketDataBaseUrl, stream);
    console.log(`receive path alone (blank page, socket in a worker, same stream, ${SECONDS} s): ${control.length} samples; p50 ${fmt(percentile(control, 50))} ms, p95 ${fmt(percentile(control, 95))} ms, p99 ${fmt(percentile(control, 99))} ms`);
  }
  if (frameFloor) {
    const floor = await measureFrameFloor(browser, uiUrl, addresses.marketDataBaseUrl, stream);
    console.log(`frame floor (blank page, six cells, same stream and paint stamp): ${floor.length} samples; p50 ${fmt(percentile(floor, 50))} ms, p95 ${fmt(percentile(floor, 95))} ms, p99 ${fmt(percentile(floor, 99))} ms`);
  }
} finally {
  await browser.close();
  await preview.close();
  stream.close();
  synthetic?.close();
  paper?.close();
}
