// The chart dashboard with six live charts while the paper market streams a full
// subscription: frame times in headless Chromium, and how many live candles reached the
// charts. Prints percentiles; never part of the tests.
//
//   cd ui && npm ci && npm run build && cd .. && node bench/ui/dashboard_render.mjs
//
// The services come from $KZ_BUILD/bin (default build/bin), started in a fresh runtime folder
// on free ports in firehose mode at KZ_BENCH_RATE deltas a second (default 5000) over every
// expiry of both indices; the UI is served on a free port, the one origin they are told to accept.
//
// On a shared machine the frame times follow its load; KZ_BENCH_TRACE=1 adds what does not: the
// page thread's own CPU time, in all and frame by frame (KZ_BENCH_TRACE=<file.json> also keeps
// the trace). KZ_BENCH_PROFILE=1 gives self time by function, KZ_BENCH_UI_DIST=<folder> serves
// another build for a before/after, KZ_BENCH_SCREENSHOT=<file.png> keeps a picture at the end.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const uiDir = join(here, '..', '..', 'ui');
const requireFromUi = createRequire(join(uiDir, 'package.json'));
const { chromium } = requireFromUi('playwright-core');
const vite = await import(requireFromUi.resolve('vite'));

const RATE = Number(process.env.KZ_BENCH_RATE ?? 5000);
const SECONDS = Number(process.env.KZ_BENCH_SECONDS ?? 10);

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function startPaperServices(uiPort) {
  const binDir = join(process.env.KZ_BUILD ?? join(here, '..', '..', 'build'), 'bin');
  const runtimeDir = mkdtempSync(join(tmpdir(), 'kz-dashboard-bench-'));
  const legs = 2 * 4 * 81 * 2;
  const interval = Math.max(1, Math.round((legs * 1000) / RATE));
  writeFileSync(
    join(runtimeDir, 'config.ini'),
    [
      '[security]',
      `allowed_origins = http://127.0.0.1:${uiPort}`,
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
      '',
    ].join('\n'),
  );
  const child = spawn(join(binDir, 'marketdata'), [], {
    cwd: runtimeDir,
    env: { ...process.env, XTS_PORT: '0', XTS_RUNTIME_DIR: runtimeDir, XTS_CONFIG_PATH: join(runtimeDir, 'config.ini'), XTS_ENV_PATH: join(runtimeDir, '.env'), XTS_LOG_STYLE: 'never', NO_COLOR: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const md = await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const port = /listening on 127\.0\.0\.1:(\d+)/.exec(output);
      if (port) resolve(`http://127.0.0.1:${port[1]}`);
    });
    child.stderr.on('data', (chunk) => (output += chunk));
    child.once('exit', (code) => reject(new Error(`marketdata exited with ${code}:\n${output}`)));
  });
  const post = async (url, body) => (await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })).json();
  await post(`${md}/generate_master`, {});
  const subscriptions = [];
  for (const underlying of ['NIFTY', 'SENSEX']) {
    const { expiries } = await (await fetch(`${md}/master/expiries?underlying=${underlying}`)).json();
    for (const expiry of expiries) subscriptions.push({ underlying, expiry, strike_min: 0, strike_max: 1e9 });
  }
  const subscribed = await post(`${md}/subscribe_instruments`, { subscriptions, subscribe_oi: false });
  console.log(`paper market: ${subscribed.count} instruments subscribed, firehose tick ${interval} ms`);
  return {
    md,
    close: () => {
      child.kill('SIGTERM');
      rmSync(runtimeDir, { recursive: true, force: true });
    },
  };
}

/** Six charts: both spots and the two strikes nearest the money of each front chain, call and put. */
async function sixCharts(md) {
  const data = await (await fetch(`${md}/data`)).json();
  const front = (chains) => chains[Object.keys(chains).sort()[0]] ?? [];
  const atm = (rows) => rows.reduce((best, row) => (Math.abs(row.ce_price - row.pe_price) < Math.abs(best.ce_price - best.pe_price) ? row : best), rows[0]);
  const nifty = atm(data.nifty_option_chain ?? front(data.nifty_option_chains ?? {}));
  const sensex = atm(data.sensex_option_chain ?? front(data.sensex_option_chains ?? {}));
  const charts = [
    { id: 1, instrumentId: 26000, underlying: 'NIFTY', optionType: 'SPOT', strike: 'SPOT' },
    { id: 2, instrumentId: 26065, underlying: 'SENSEX', optionType: 'SPOT', strike: 'SPOT' },
    { id: 3, instrumentId: nifty.ce_id, underlying: 'NIFTY', optionType: 'CE', strike: String(nifty.strike) },
    { id: 4, instrumentId: nifty.pe_id, underlying: 'NIFTY', optionType: 'PE', strike: String(nifty.strike) },
    { id: 5, instrumentId: sensex.ce_id, underlying: 'SENSEX', optionType: 'CE', strike: String(sensex.strike) },
    { id: 6, instrumentId: sensex.pe_id, underlying: 'SENSEX', optionType: 'PE', strike: String(sensex.strike) },
  ];
  return { charts, nextId: 7 };
}

function instrument({ addresses, saved }) {
  globalThis.__KZ_SERVICE_ADDRESSES__ = addresses;
  localStorage.setItem('chartDashboard_charts', JSON.stringify(saved));
  const bench = { frames: [], pushes: 0, measuring: false };
  globalThis.__kzBench = bench;
  let last = 0;
  const frame = (now) => {
    if (bench.measuring && last) bench.frames.push(now - last);
    last = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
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
  // Thread time of each frame: its own task (animation frame callbacks, style, layout, paint,
  // commit) and the tasks run since the frame before. A frame that needs more than its 16.7 ms
  // misses its vsync even on an idle machine; one near it misses on a loaded one.
  const frameStarts = own.filter((e) => e.name === 'ProxyMain::BeginMainFrame').map((e) => e.ts);
  const perFrame = new Array(frameStarts.length + 1).fill(0);
  let frameIndex = 0;
  let outerEnd = -Infinity;
  for (const event of own) {
    if (event.ts < outerEnd) continue;
    outerEnd = event.ts + event.dur;
    while (frameIndex < frameStarts.length && frameStarts[frameIndex] <= event.ts) frameIndex += 1;
    perFrame[frameIndex] += event.tdur ?? 0;
  }
  const frameMs = perFrame.slice(1).map((us) => us / 1000);
  const commits = own.filter((e) => e.name === 'LayerTreeHost::DoUpdateLayers').length;
  console.log(
    `  page thread per frame: p50 ${percentile(frameMs, 50).toFixed(1)} ms, p90 ${percentile(frameMs, 90).toFixed(1)} ms, p99 ${percentile(frameMs, 99).toFixed(1)} ms; ` +
      `${(frameMs.filter((ms) => ms > 12).length / seconds).toFixed(1)} frames/s over 12 ms; ${(commits / seconds).toFixed(1)} commits/s`,
  );
  console.log('  renderer main thread, self time by trace event:');
  for (const [name, us] of top) console.log(`  ${(us / 1000 / seconds).toFixed(1).padStart(7)} ms/s  ${name}`);
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))] ?? 0;
}

const uiPort = await freePort();
const paper = await startPaperServices(uiPort);
const preview = await vite.preview({
  root: uiDir,
  logLevel: 'warn',
  // KZ_BENCH_UI_DIST serves another build of the UI (an earlier one, for a before/after).
  ...(process.env.KZ_BENCH_UI_DIST ? { build: { outDir: process.env.KZ_BENCH_UI_DIST } } : {}),
  preview: { host: '127.0.0.1', port: uiPort, strictPort: true },
});
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1600, height: 940 }, timezoneId: 'Asia/Kolkata' });
  await page.addInitScript(instrument, { addresses: { marketDataBaseUrl: paper.md, interactiveBaseUrl: 'http://127.0.0.1:1' }, saved: await sixCharts(paper.md) });
  await page.goto(`${preview.resolvedUrls.local[0]}?view=dashboard`);
  console.log('dashboard page loaded; waiting for six charts with candles');
  // A saturated machine may take long to draw the first candles; say what the charts show meanwhile.
  const progress = setInterval(() => {
    page.$$eval('.kchart-stats', (all) => all.map((s) => s.textContent).join(' | ')).then((text) => console.log(`  waiting: ${text || 'no charts yet'}`), () => {});
  }, 15_000);
  try {
    await page.waitForFunction(() => document.querySelectorAll('.kchart').length === 6, null, { timeout: 120_000, polling: 500 });
    await page.waitForFunction(() => [...document.querySelectorAll('.kchart-stats')].every((s) => !/ 0 candles/.test(s.textContent ?? '')), null, { timeout: 120_000, polling: 500 });
  } finally {
    clearInterval(progress);
  }
  await page.waitForTimeout(1000);
  const ticksBefore = await page.$$eval('.kchart-stats', (all) => all.map((s) => Number(/(\d+) ticks/.exec(s.textContent ?? '')?.[1] ?? 0)));
  // KZ_BENCH_PROFILE=1 also prints where the page spent its time (self time by function).
  const profiler = process.env.KZ_BENCH_PROFILE ? await page.context().newCDPSession(page) : null;
  const metrics = async () => Object.fromEntries((await profiler.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  let metricsBefore = null;
  if (profiler) {
    await profiler.send('Performance.enable');
    metricsBefore = await metrics();
    await profiler.send('Profiler.enable');
    await profiler.send('Profiler.start');
  }
  // KZ_BENCH_TRACE=1 also prints the renderer's main-thread time by trace event (style, layout,
  // paint, script, message dispatch), which the JS profile shows only as "(program)".
  const tracer = process.env.KZ_BENCH_TRACE ? await page.context().newCDPSession(page) : null;
  const traceEvents = [];
  if (tracer) {
    tracer.on('Tracing.dataCollected', ({ value }) => traceEvents.push(...value));
    await tracer.send('Tracing.start', {
      categories: 'devtools.timeline,disabled-by-default-devtools.timeline,blink,cc,v8.execute',
      transferMode: 'ReportEvents',
    });
  }
  await page.evaluate(() => (globalThis.__kzBench.measuring = true));
  await page.waitForTimeout(SECONDS * 1000);
  await page.evaluate(() => (globalThis.__kzBench.measuring = false));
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
    // Where the main thread's busy time went, from the page's own counters (seconds → ms/s).
    const metricsAfter = await metrics();
    const per = (name) => (((metricsAfter[name] ?? 0) - (metricsBefore[name] ?? 0)) * 1000) / SECONDS;
    console.log(`  main thread ms/s: tasks ${per('TaskDuration').toFixed(0)}, script ${per('ScriptDuration').toFixed(0)}, style ${per('RecalcStyleDuration').toFixed(0)}, layout ${per('LayoutDuration').toFixed(0)}; layouts/s ${(((metricsAfter.LayoutCount ?? 0) - (metricsBefore.LayoutCount ?? 0)) / SECONDS).toFixed(0)}`);
    const top = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 20);
    for (const [key, ms] of top) console.log(`  ${(ms / SECONDS).toFixed(1)} ms/s  ${key}`);
  }
  if (tracer) {
    const done = new Promise((resolve) => tracer.once('Tracing.tracingComplete', resolve));
    await tracer.send('Tracing.end');
    await done;
    printTraceSummary(traceEvents, SECONDS);
    if (process.env.KZ_BENCH_TRACE.endsWith('.json')) writeFileSync(process.env.KZ_BENCH_TRACE, JSON.stringify({ traceEvents }));
  }
  // KZ_BENCH_SCREENSHOT=<file.png> keeps a picture of the window as it was at the end.
  if (process.env.KZ_BENCH_SCREENSHOT) await page.screenshot({ path: process.env.KZ_BENCH_SCREENSHOT });
  const frames = await page.evaluate(() => globalThis.__kzBench.frames);
  const ticksAfter = await page.$$eval('.kchart-stats', (all) => all.map((s) => Number(/(\d+) ticks/.exec(s.textContent ?? '')?.[1] ?? 0)));
  const fmt = (v) => v.toFixed(1);
  const perChart = ticksAfter.map((after, i) => ((after - ticksBefore[i]) / SECONDS).toFixed(1));
  console.log(`dashboard, 6 live charts, ${SECONDS} s: ${frames.length} frames (${(frames.length / SECONDS).toFixed(1)} fps); frame time p50 ${fmt(percentile(frames, 50))} ms, p95 ${fmt(percentile(frames, 95))} ms, p99 ${fmt(percentile(frames, 99))} ms (target p95 ≤ 16.7); ${frames.filter((t) => t > 25).length} frames over 25 ms`);
  console.log(`live ticks held per chart and second: ${perChart.join(', ')}`);
} finally {
  await browser.close();
  await preview.close();
  paper.close();
}
