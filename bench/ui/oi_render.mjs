// The OI analysis window under a full subscription with OI streaming: frame times in headless
// Chromium while the table and the three charts are shown, against the real paper market
// service (every expiry of both indices, 40 strikes each side of the money).
//
//   cd ui && npm ci && npm run build && cd .. && node bench/ui/oi_render.mjs
//
// KZ_BUILD points at the build folder holding bin/marketdata (default: build/).
// KZ_BENCH_SECONDS sets the measured time (default 15); KZ_BENCH_RATE, when set, runs the
// market in firehose mode at about that many price deltas a second; KZ_BENCH_PROFILE=1 adds a
// CPU profile of the page (heaviest functions, and how busy its thread was).
// Prints percentiles; never part of the tests.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir, loadavg } from 'node:os';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const uiDir = join(here, '..', '..', 'ui');
const requireFromUi = createRequire(join(uiDir, 'package.json'));
const { chromium } = requireFromUi('playwright-core');
const vite = await import(requireFromUi.resolve('vite'));

const SECONDS = Number(process.env.KZ_BENCH_SECONDS ?? 15);
const RATE = process.env.KZ_BENCH_RATE ? Number(process.env.KZ_BENCH_RATE) : null;
const LEGS = 2 * 4 * 81 * 2;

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

async function startMarketData(uiPort) {
  const binDir = join(process.env.KZ_BUILD ?? join(here, '..', '..', 'build'), 'bin');
  const runtimeDir = mkdtempSync(join(tmpdir(), 'kz-oi-bench-'));
  const lines = ['[security]', `allowed_origins = http://127.0.0.1:${uiPort}`, '[paper_market]', 'history_days = 2'];
  if (RATE) lines.push('firehose = true', `firehose_interval_ms = ${Math.max(1, Math.round((LEGS * 1000) / RATE))}`);
  lines.push('[marketdata]', 'max_outbound_queue = 200000', '[index.nifty]', 'strikes_each_side = 40', '[index.sensex]', 'strikes_each_side = 40', '');
  writeFileSync(join(runtimeDir, 'config.ini'), lines.join('\n'));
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
  const subscribed = await post(`${md}/subscribe_instruments`, { subscriptions, subscribe_oi: true });
  console.log(`paper market: ${subscribed.count} instruments subscribed with OI, ${RATE ? `firehose at about ${RATE} deltas/s` : 'normal tick'}`);
  return {
    md,
    close: () => {
      child.kill('SIGTERM');
      rmSync(runtimeDir, { recursive: true, force: true });
    },
  };
}

// Runs in the page before its scripts: the services' address, and a frame-time recorder.
function instrument({ addresses }) {
  globalThis.__KZ_SERVICE_ADDRESSES__ = addresses;
  const bench = { frames: [], longTasks: [], measuring: false, handOvers: 0, messages: 0, chars: 0 };
  globalThis.__kzBench = bench;
  // What the socket's worker hands the page: how often, how many stream messages, how much text.
  const PageWorker = globalThis.Worker;
  if (PageWorker) {
    globalThis.Worker = class extends PageWorker {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', ({ data }) => {
          if (!bench.measuring || data?.type !== 'messages') return;
          bench.handOvers += 1;
          bench.messages += data.texts.length;
          for (const text of data.texts) bench.chars += text.length;
        });
      }
    };
  }
  let last = 0;
  const frame = (now) => {
    if (bench.measuring && last) bench.frames.push(now - last);
    last = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  try {
    new PerformanceObserver((list) => {
      if (bench.measuring) for (const entry of list.getEntries()) bench.longTasks.push(entry.duration);
    }).observe({ entryTypes: ['longtask'] });
  } catch {
    // No long-task timing in this browser; frame times still say it.
  }
}

function percentile(values, p) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
}

const uiPort = await freePort();
const services = await startMarketData(uiPort);
const server = await vite.preview({ root: uiDir, logLevel: 'warn', preview: { host: '127.0.0.1', port: uiPort, strictPort: true } });
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1500, height: 940 } });
  await page.addInitScript(instrument, { addresses: { marketDataBaseUrl: services.md } });
  await page.goto(`http://127.0.0.1:${uiPort}/?view=oi-analysis`);
  await page.locator('.oi-row[data-strike]').first().waitFor({ timeout: 60_000 });
  await page.locator('[data-chart="Max Pain"] canvas').waitFor({ timeout: 30_000 });
  // Let the start-up requests and the first saves settle before measuring.
  await page.waitForTimeout(3000);
  // The page thread's own time per second of measuring (script, style, layout, all tasks):
  // unlike frame times, little moved by what else the machine runs.
  const metricsSession = await page.context().newCDPSession(page);
  await metricsSession.send('Performance.enable');
  const pageMetrics = async () => Object.fromEntries((await metricsSession.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const metricsBefore = await pageMetrics();
  const cdp = process.env.KZ_BENCH_PROFILE ? await page.context().newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.start');
  }
  await page.evaluate(() => (globalThis.__kzBench.measuring = true));
  await page.waitForTimeout(SECONDS * 1000);
  if (cdp) {
    // KZ_BENCH_PROFILE=1: where the page's time went, by function, heaviest first.
    const { profile } = await cdp.send('Profiler.stop');
    const self = new Map();
    const gap = new Map(profile.samples.map((id, i) => [i, profile.timeDeltas[i] ?? 0]));
    const byId = new Map(profile.nodes.map((n) => [n.id, n]));
    profile.samples.forEach((id, i) => {
      const { functionName, url, lineNumber } = byId.get(id).callFrame;
      const key = `${functionName || '(anonymous)'} ${url.split('/').pop()}:${lineNumber}`;
      self.set(key, (self.get(key) ?? 0) + gap.get(i) / 1000);
    });
    for (const [key, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`  ${ms.toFixed(0).padStart(6)} ms  ${key}`);
    // Less dependent on what else the machine runs than frame times: the share of the page's
    // thread that was not idle.
    const total = [...self.values()].reduce((a, b) => a + b, 0);
    const idle = self.get('(idle) :-1') ?? 0;
    console.log(`page thread busy ${(((total - idle) / total) * 100).toFixed(0)}% of ${(total / 1000).toFixed(1)} s profiled`);
  }
  const metricsAfter = await pageMetrics();
  const perSecond = (name) => (((metricsAfter[name] ?? 0) - (metricsBefore[name] ?? 0)) * 1000) / SECONDS;
  const result = await page.evaluate(() => {
    globalThis.__kzBench.measuring = false;
    const { frames, longTasks, handOvers, messages, chars } = globalThis.__kzBench;
    return { frames, longTasks, handOvers, messages, chars };
  });
  const fmt = (v) => v.toFixed(1);
  const { frames, longTasks } = result;
  console.log(`load average while measuring: ${loadavg().map((v) => v.toFixed(1)).join(' ')} on this machine`);
  console.log(
    `OI window frames: ${frames.length} in ${SECONDS} s (${(frames.length / SECONDS).toFixed(1)} fps); frame time p50 ${fmt(percentile(frames, 50))} ms, ` +
      `p95 ${fmt(percentile(frames, 95))} ms, p99 ${fmt(percentile(frames, 99))} ms (target p95 ≤ 16.7); ${frames.filter((t) => t > 25).length} frames over 25 ms`,
  );
  console.log(`long tasks: ${longTasks.length}, longest ${longTasks.length ? fmt(Math.max(...longTasks)) : '0'} ms`);
  console.log(
    `page thread per second: tasks ${perSecond('TaskDuration').toFixed(0)} ms, script ${perSecond('ScriptDuration').toFixed(0)} ms, ` +
      `style ${perSecond('RecalcStyleDuration').toFixed(0)} ms, layout ${perSecond('LayoutDuration').toFixed(0)} ms`,
  );
  // CPU time rather than wall time: what the page costs, whatever else the machine runs.
  console.log(`CPU per second: page thread ${perSecond('ThreadTime').toFixed(0)} ms, whole page process (its workers too) ${perSecond('ProcessTime').toFixed(0)} ms`);
  console.log(
    `stream reaching the page per second: ${(result.handOvers / SECONDS).toFixed(0)} hand-overs, ${(result.messages / SECONDS).toFixed(0)} messages, ` +
      `${(result.chars / SECONDS / 1024).toFixed(0)} KiB of text`,
  );
} finally {
  await browser.close();
  await server.close();
  services.close();
}
