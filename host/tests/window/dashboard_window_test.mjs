// The chart dashboard as a second window of the real host, with the real services: the top
// bar's "Charts" button opens it through the host bridge; a chart added there loads its
// history and then moves with the live market; the window closes by itself without taking the
// terminal or the services along and without leaving its market data connection open; opened
// again it finds its chart list; and closing the main window while the dashboard is open ends
// the dashboard, the host, both services and every web process with it.
//
// The services bind their configured ports (5001/5002), so this refuses to run when either is
// taken. It runs from a temporary copy of the bin folder so the services start with no saved state.
//
// Environment: KZ_BIN_DIR (the folder holding kestrel-zudadi, marketdata, interactive and
// config.ini), KZ_SCREENSHOT. Exits 77 (skipped) without a display or WebKitWebDriver.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { runWithRealHost } from './realHost.mjs';
import { alive, commOf, descendants, until } from './webdriver.mjs';

const screenshotPath = process.env.KZ_SCREENSHOT;
assert.ok(screenshotPath, 'KZ_SCREENSHOT must be set');

const MARKET_DATA_PORT = 5001;

/** Open TCP connections to the market data service's port, from /proc (IPv4 loopback). */
function marketDataConnections() {
  const port = MARKET_DATA_PORT.toString(16).toUpperCase().padStart(4, '0');
  return fs
    .readFileSync('/proc/net/tcp', 'utf8')
    .split('\n')
    .slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter((cols) => cols.length > 3 && cols[2].endsWith(`:${port}`) && cols[3] === '01').length;
}

// "{h} hist • {t} ticks • {c} candles" of every chart in the window.
const chartStats = `return [...document.querySelectorAll('.kchart')].map((chart) => {
    const [hist, ticks, candles] = (chart.querySelector('.kchart-stats')?.textContent.match(/\\d+/g) ?? []).map(Number);
    return { title: chart.querySelector('.kchart-title')?.textContent, hist, ticks, candles };
  });`;

await runWithRealHost(
  { name: 'dashboard window', binDir: process.env.KZ_BIN_DIR, scratchPrefix: 'kz-dashboard-window-', overallTimeoutMs: 240_000 },
  async (host) => {
    const { wd, page, log } = host;
    const session = () => host.session;
    const handles = () => wd('GET', `/session/${session()}/window/handles`);
    const switchTo = (handle) => wd('POST', `/session/${session()}/window`, { handle });

    await host.setUpNiftyMarketData();
    const mainHandle = await wd('GET', `/session/${session()}/window`);
    await until('the terminal stream and the price feed on the market data port', () => marketDataConnections() >= 2, 20_000);
    const before = marketDataConnections();

    const openFromTopBar = async () => {
      await switchTo(mainHandle);
      // The top bar's left group scrolls sideways when the window is narrow; bring the button in.
      // A click WebKit drops now and then on a busy machine (the window never starts) is made
      // again; by then a window that did start is long registered, so the second click only
      // brings it forward and never opens a third.
      let all = null;
      for (let attempt = 1; !all; attempt += 1) {
        await host.clickFound('the top bar\'s "Charts" button', `const button = document.querySelector('button[title="Open Multi-Chart Dashboard"]');
          button?.scrollIntoView({ block: 'nearest', inline: 'center' });
          return button;`);
        try {
          all = await until('a second window', async () => {
            const list = await handles();
            return list.length === 2 && list;
          }, 10_000);
        } catch (error) {
          if (attempt >= 3) throw error;
          console.log(`      no second window 10 s after click ${attempt}; clicking again`);
        }
      }
      const dashboard = all.find((handle) => handle !== mainHandle);
      await switchTo(dashboard);
      const view = await until('the dashboard to render', () =>
        page(`const s = document.querySelector('[data-window-view]'); return s && { view: s.dataset.windowView, bridge: typeof window.__kestrelHost };`), 30_000);
      assert.deepEqual(view, { view: 'dashboard', bridge: 'undefined' }, 'the second window is the dashboard, without host access');
      return dashboard;
    };

    /** Waits for the chart to hold history and for its held ticks and newest candle to move. */
    const seeItStream = async (what) => {
      const first = await until(`${what}: candles from history`, async () => {
        const [chart] = await page(chartStats);
        return chart && chart.hist > 100 && chart.candles > 100 && chart;
      }, 40_000);
      const later = await until(`${what}: live ticks`, async () => {
        const [chart] = await page(chartStats);
        return chart && chart.ticks > first.ticks && chart;
      }, 30_000);
      console.log(`      ${what}: ${later.title}, ${later.hist} hist, ticks ${first.ticks} -> ${later.ticks}, ${later.candles} candles`);
    };

    // ---- opened from the top bar, a chart added, live ------------------------------------------
    let dashboard = await openFromTopBar();
    log('the top bar opened the dashboard as a second window');
    await host.clickFound('"Add Your First Chart"', `return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Add Your First Chart') || null;`);
    // NIFTY and SPOT are the dialog's first choices.
    await host.clickFound('the dialog\'s "Add Chart"', `const d = document.querySelector('[role=dialog]');
      return d && [...d.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Add Chart') || null;`);
    await seeItStream('the NIFTY spot chart');
    await until('the dashboard\'s own market data connection', () => marketDataConnections() === before + 1, 10_000);
    const png = Buffer.from(await wd('GET', `/session/${session()}/screenshot`), 'base64');
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    fs.writeFileSync(screenshotPath, png);
    console.log(`      screenshot: ${screenshotPath}`);
    log('the dashboard streams: a chart with history and live ticks');

    // ---- closed by itself ------------------------------------------------------------------
    await wd('DELETE', `/session/${session()}/window`);
    await until('the dashboard window to go', async () => (await handles()).length === 1, 15_000);
    await until('the dashboard\'s market data connection to close', () => marketDataConnections() === before, 15_000);
    await switchTo(mainHandle);
    assert.equal(await page(`return document.querySelector('[data-window-view]')?.dataset.windowView ?? null;`), 'terminal');
    assert.equal(host.ours('kestrel-zudadi').length, 1, 'the host is still running');
    assert.ok([...host.seenServices].every((pid) => alive(pid)), 'both services are still running');
    log('closing the dashboard left the terminal and the services running and closed its connection');

    // ---- opened again: its chart list is back ------------------------------------------------
    dashboard = await openFromTopBar();
    await seeItStream('the restored chart');
    log('opened again, the dashboard restored its chart and streams');

    // ---- the main window closes with the dashboard open ---------------------------------------
    // Taken now: once the host is gone its helpers would no longer be found under it.
    const webProcesses = descendants(process.pid).filter((pid) => /^WebKit/.test(commOf(pid)) && commOf(pid) !== 'WebKitWebDriver' && alive(pid));
    assert.ok(webProcesses.length > 0, 'no web process found under the host');
    await switchTo(mainHandle);
    await wd('DELETE', `/session/${session()}/window`).catch(() => undefined);
    await until('the host to exit after its main window closed', () => host.ours('kestrel-zudadi').length === 0, 20_000);
    await until('both services to end with the host', () => [...host.seenServices].every((pid) => !alive(pid)), 10_000);
    await until('the web processes to end with the host', () => webProcesses.every((pid) => !alive(pid)), 15_000);
    assert.equal(marketDataConnections(), 0, 'a connection to the market data port is still open');
    log('closing the main window ended the dashboard, the host, both services and the web processes');
  },
);
