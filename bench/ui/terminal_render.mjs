// Terminal window under a full subscription: frame times and the delay from a price delta's
// arrival in the page to the frame that paints its cell, in headless Chromium.
//
//   cd ui && npm ci && npm run build && cd .. && node bench/ui/terminal_render.mjs
//
// By default the market data comes from a synthetic stream built here (2 indices × 4 expiries
// × 80 strikes, deltas spread over every leg at KZ_BENCH_RATE per second, default 5000).
// To measure against the real services in firehose mode instead, start them and pass
// KZ_BENCH_MD=http://127.0.0.1:<port> and KZ_BENCH_IA=http://127.0.0.1:<port>.
// Prints rates and percentiles; never part of the tests.
import http from 'node:http';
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

/** The leg whose cell the page watches: NIFTY front expiry, first strike (top row). */
const TRACKED = { id: INDICES[0].idBase, strike: INDICES[0].base };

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
  iaSockets.on('connection', (ws) => ws.send(JSON.stringify({ event: 'interactive_status', data: { connected: true, status: 'Connected' } })));
  let seed = 12345;
  const next = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff);
  let trackedPrice = 500;
  let sent = 0;
  mdSockets.on('connection', (ws) => {
    ws.send(JSON.stringify({ event: 'status', data: { connected: true, status: 'Connected' } }));
    ws.send(JSON.stringify({
      event: 'option_chain_update',
      data: { nifty_spot: 24000, sensex_spot: 80000, nifty_option_chains: chainsOf(INDICES[0]), sensex_option_chains: chainsOf(INDICES[1]) },
    }));
    const perTick = Math.max(1, Math.round(RATE / 100));
    const timer = setInterval(() => {
      for (let i = 0; i < perTick; i += 1) {
        sent += 1;
        let delta;
        if (sent % 50 === 0) {
          trackedPrice = trackedPrice >= 900 ? 500 : trackedPrice + 0.05;
          delta = { index: 'nifty', expiry: EXPIRIES[0], strike: TRACKED.strike, option_type: 'CE', price: Number(trackedPrice.toFixed(2)), instrument_id: TRACKED.id };
        } else {
          const index = INDICES[next() % 2];
          const e = next() % EXPIRIES.length;
          const s = next() % STRIKES;
          const call = next() % 2 === 0;
          delta = {
            index: index.name,
            expiry: EXPIRIES[e],
            strike: index.base + s * index.step,
            option_type: call ? 'CE' : 'PE',
            price: 50 + (next() % 10000) / 20,
            instrument_id: index.idBase + e * 1000 + s * 2 + (call ? 0 : 1),
          };
          if (delta.instrument_id === TRACKED.id) delta.instrument_id += 2;
        }
        ws.send(JSON.stringify({ event: 'option_chain_delta', data: delta }));
      }
    }, 10);
    ws.on('close', () => clearInterval(timer));
  });
  const mdPort = await listen(md);
  const iaPort = await listen(ia);
  return {
    md: `http://127.0.0.1:${mdPort}`,
    ia: `http://127.0.0.1:${iaPort}`,
    sent: () => sent,
    close: () => {
      for (const socket of [...mdSockets.clients, ...iaSockets.clients]) socket.terminate();
      md.close();
      ia.close();
    },
  };
}

// Runs in the page before its own scripts: notes the arrival of every delta of the tracked
// leg, watches its cell, and records frame times.
function instrument({ addresses, trackedId, trackedStrike }) {
  globalThis.__KZ_SERVICE_ADDRESSES__ = addresses;
  const arrivals = new Map();
  const bench = { frames: [], tickToPaint: [], deltas: 0, measuring: false };
  globalThis.__kzBench = bench;
  const Original = WebSocket;
  const marker = `"instrument_id":${trackedId}`;
  globalThis.WebSocket = class extends Original {
    constructor(url, protocols) {
      super(url, protocols);
      this.addEventListener('message', (event) => {
        if (!bench.measuring || typeof event.data !== 'string') return;
        if (event.data.includes('option_chain_delta')) bench.deltas += 1;
        if (!event.data.includes(marker)) return;
        const price = /"price":([0-9.]+)/.exec(event.data);
        if (price) arrivals.set(Number(price[1]).toFixed(2), performance.now());
      });
    }
  };
  let last = 0;
  const frame = (now) => {
    if (bench.measuring && last) bench.frames.push(now - last);
    last = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const watch = () => {
    const body = document.querySelector('.chain-body');
    if (!body) return setTimeout(watch, 50);
    new MutationObserver(() => {
      const cell = document.querySelector(`.chain-row[data-strike="${trackedStrike}"] .cell-cePrice .price`);
      const text = cell?.textContent ?? '';
      const arrived = arrivals.get(text);
      if (arrived === undefined) return;
      arrivals.delete(text);
      // The rAF timestamp is the frame's begin time, which can precede a message handled
      // within that frame; a task queued from rAF runs once the frame has been produced.
      requestAnimationFrame(() =>
        setTimeout(() => bench.measuring && bench.tickToPaint.push(performance.now() - arrived), 0),
      );
    }).observe(body, { subtree: true, childList: true, characterData: true });
  };
  watch();
}

function percentile(values, p) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

const synthetic = process.env.KZ_BENCH_MD ? null : await startSyntheticServices();
const addresses = {
  marketDataBaseUrl: process.env.KZ_BENCH_MD ?? synthetic.md,
  interactiveBaseUrl: process.env.KZ_BENCH_IA ?? synthetic.ia,
};
const preview = await vite.preview({ root: uiDir, logLevel: 'warn', preview: { host: '127.0.0.1', port: 0, strictPort: false } });
const uiUrl = preview.resolvedUrls.local[0];
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
  await page.addInitScript(instrument, { addresses, trackedId: TRACKED.id, trackedStrike: TRACKED.strike });
  await page.goto(uiUrl);
  await page.waitForSelector(`.chain-row[data-strike="${TRACKED.strike}"]`, { timeout: 30_000 });
  await page.waitForTimeout(1000);
  // KZ_BENCH_PROFILE=1 also prints where the page spent its time (self time by function).
  const profiler = process.env.KZ_BENCH_PROFILE ? await page.context().newCDPSession(page) : null;
  if (profiler) {
    await profiler.send('Profiler.enable');
    await profiler.send('Profiler.start');
  }
  const sentBefore = synthetic?.sent() ?? 0;
  await page.evaluate(() => (globalThis.__kzBench.measuring = true));
  await page.waitForTimeout(SECONDS * 1000);
  const sentDuring = (synthetic?.sent() ?? 0) - sentBefore;
  if (profiler) {
    const { profile } = await profiler.send('Profiler.stop');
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
  }
  const result = await page.evaluate(() => {
    const bench = globalThis.__kzBench;
    bench.measuring = false;
    return { frames: bench.frames, tickToPaint: bench.tickToPaint, deltas: bench.deltas };
  });
  const fmt = (v) => v.toFixed(1);
  console.log(`source: ${synthetic ? 'synthetic stream' : 'services'}; subscription 2 × ${EXPIRIES.length} × ${STRIKES} strikes`);
  const sentText = synthetic ? `sent ${(sentDuring / SECONDS).toFixed(0)} per second, ` : '';
  console.log(`deltas: ${sentText}received by the page ${(result.deltas / SECONDS).toFixed(0)} per second over ${SECONDS} s`);
  console.log(`frames: ${result.frames.length} (${(result.frames.length / SECONDS).toFixed(1)} fps); frame time p50 ${fmt(percentile(result.frames, 50))} ms, p95 ${fmt(percentile(result.frames, 95))} ms, p99 ${fmt(percentile(result.frames, 99))} ms (target p95 ≤ 16.7)`);
  console.log(`tick to paint: ${result.tickToPaint.length} samples; p50 ${fmt(percentile(result.tickToPaint, 50))} ms, p95 ${fmt(percentile(result.tickToPaint, 95))} ms, p99 ${fmt(percentile(result.tickToPaint, 99))} ms (target p99 < 50)`);
} finally {
  await browser.close();
  await preview.close();
  synthetic?.close();
}
