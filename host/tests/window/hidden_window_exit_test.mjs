// The risk guard of a hidden main window, measured in the real host with the real services: a
// long call is bought, the window is minimised (the page reports itself hidden, so no frame is
// drawn), the account stop-loss is armed just below the current MTM, and the test waits for the
// exit. A second market data connection in the page logs every price of the held call, so the
// tick that crossed the stop is known; the exit must leave on that tick, before the next one.
//
// The services bind their configured ports (5001/5002), so this refuses to run when either is
// taken. It runs from a temporary copy of the bin folder so the services start with no saved state.
//
// Environment: KZ_BIN_DIR (the folder holding kestrel-zudadi, marketdata, interactive and
// config.ini); KZ_HIDDEN_HOLD_MS, how long to stay hidden before timing the page's timers (0).
// Exits 77 (skipped) without a display or WebKitWebDriver.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { SKIP, alive, commOf, descendants, freePort, removeScratch, sleep, until, webDriverClient, which } from './webdriver.mjs';

const STEP_TIMEOUT_MS = 30_000;
const OVERALL_TIMEOUT_MS = 150_000;
const SERVICE_PORTS = [5001, 5002];
const SERVICES = ['marketdata', 'interactive'];

const binDir = process.env.KZ_BIN_DIR;
assert.ok(binDir, 'KZ_BIN_DIR must be set');

if (!process.env.DISPLAY) {
  console.log('SKIP: no display (run through scripts/test.sh, which provides one)');
  process.exit(SKIP);
}
const driverExe = which('WebKitWebDriver');
if (!driverExe) {
  console.log('SKIP: WebKitWebDriver is not installed (Debian package webkit2gtk-driver)');
  process.exit(SKIP);
}

async function portTaken(port) {
  const server = net.createServer();
  return new Promise((resolve) => {
    server.once('error', () => resolve(true));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(false)));
  });
}
const taken = [];
for (const port of SERVICE_PORTS) if (await portTaken(port)) taken.push(port);
if (taken.length) {
  console.log(`FAIL  port(s) ${taken.join(', ')} on 127.0.0.1 are in use; the real services need them free`);
  process.exit(1);
}

// ---- a fresh runtime folder and data folder ----------------------------------------------------
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kz-hidden-window-'));
const runDir = path.join(root, 'bin');
fs.mkdirSync(runDir);
for (const name of ['kestrel-zudadi', ...SERVICES, 'config.ini']) {
  fs.copyFileSync(path.join(binDir, name), path.join(runDir, name));
  fs.chmodSync(path.join(runDir, name), fs.statSync(path.join(binDir, name)).mode);
}
const hostExe = path.join(runDir, 'kestrel-zudadi');

const driverPort = await freePort();
const driver = spawn(driverExe, [`--port=${driverPort}`, '--host=127.0.0.1'], {
  env: { ...process.env, XDG_DATA_HOME: path.join(root, 'data'), XDG_CACHE_HOME: path.join(root, 'cache') },
  stdio: ['ignore', 'inherit', 'inherit'],
  detached: true,
});
const { wd, waitForDriver, inPage } = webDriverClient(`http://127.0.0.1:${driverPort}`, STEP_TIMEOUT_MS);

// Processes of ours, found by name under the driver and by their executable in our folder.
function ours(name) {
  return descendants(driver.pid).filter((pid) => {
    if (commOf(pid) !== name || !alive(pid)) return false;
    try {
      return fs.readlinkSync(`/proc/${pid}/exe`).startsWith(runDir);
    } catch {
      return false;
    }
  });
}

let session = null;
const seenServices = new Set();
async function cleanup() {
  if (session) await wd('DELETE', `/session/${session}`).catch(() => undefined);
  session = null;
  const pids = new Set([...descendants(driver.pid), ...seenServices]);
  for (const pid of pids) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      /* already gone */
    }
  }
  try {
    process.kill(-driver.pid, 'SIGKILL');
  } catch {
    /* already gone */
  }
  removeScratch(root);
}

const watchdog = setTimeout(async () => {
  console.log(`FAIL  the hidden-window run took longer than ${OVERALL_TIMEOUT_MS} ms`);
  await cleanup();
  process.exit(1);
}, OVERALL_TIMEOUT_MS);

const started = Date.now();
const log = (what) => console.log(`ok    ${what} (${((Date.now() - started) / 1000).toFixed(1)} s)`);

// Clicks the element the page script returns.
async function clickFound(what, body, ...args) {
  const element = await until(what, () => inPage(session, body, ...args), 30_000);
  const id = Object.values(element)[0];
  await wd('POST', `/session/${session}/element/${id}/click`, {});
}

const dialogText = `const d = document.querySelector('[role=dialog][aria-labelledby=setup-title]'); return d ? d.textContent : null;`;
const buttonNamed = `const d = document.querySelector('[role=dialog]');
  return d && [...d.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && !b.disabled) || null;`;


// Logs every price of one instrument from its own market data connection, and the moment the
// page sends an exit, so both are on the page's own clock.
const installProbes = `
  const instrument = Number(arguments[0]);
  window.__kzProbe = { ticks: [], exits: [] };
  const socket = new WebSocket('ws://127.0.0.1:5001/ws');
  socket.onmessage = (event) => {
    const at = performance.now();
    let message;
    try { message = JSON.parse(event.data); } catch { return; }
    const data = message && message.data;
    if (message.event === 'option_chain_delta' && data && Number(data.instrument_id) === instrument) {
      window.__kzProbe.ticks.push({ at, price: Number(data.price) });
    }
  };
  const originalFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = String(input && input.url ? input.url : input);
    if (/exit_all_positions|place_batch_orders/.test(url)) window.__kzProbe.exits.push({ at: performance.now(), url });
    return originalFetch(input, init);
  };
  await new Promise((resolve) => { socket.onopen = resolve; setTimeout(resolve, 3000); });
  return socket.readyState === 1;`;

// Sets a React-controlled field and ticks a box the way a trader's typing and click would.
const armStopLoss = `
  const [level] = arguments;
  const field = document.querySelector('[aria-label="Account SL"]');
  const box = document.querySelector('[aria-label="Enable SL monitoring"]');
  if (!field || !box) return 'no account SL controls';
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, String(level));
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await new Promise((resolve) => setTimeout(resolve, 0));
  box.click();
  window.__kzProbe.armedAt = performance.now();
  return 'armed';`;

let ok = false;
try {
  await waitForDriver();
  const value = await wd('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: hostExe, args: ['--automation'] } } },
  });
  session = value.sessionId;
  await wd('POST', `/session/${session}/timeouts`, { script: STEP_TIMEOUT_MS });

  await until('the terminal view', () =>
    inPage(session, `return document.querySelector('[data-window-view="terminal"]') !== null;`), 30_000);
  for (const name of SERVICES) {
    const pids = await until(`the ${name} service to start`, () => ours(name).length > 0 && ours(name), 15_000);
    pids.forEach((pid) => seenServices.add(pid));
  }
  await until('the Market Data Setup dialog', () => inPage(session, dialogText), 30_000);
  await clickFound('the "Generate Master File" button', buttonNamed, 'Generate Master File');
  await until('the master file to be saved', async () => /Saved \d+ instruments\./.test((await inPage(session, dialogText)) ?? ''), 40_000);
  await clickFound('the NIFTY underlying', `
    const s = document.querySelector('[role=dialog] select[aria-label="Underlying"]');
    return s && [...s.options].find((o) => o.value === 'NIFTY') || null;`);
  await clickFound('an expiry', `
    const s = document.querySelector('[role=dialog] select[aria-label="Expiry"]');
    return s && s.options.length > 1 ? s.options[1] : null;`);
  await until('the strike range', () =>
    inPage(session, `const i = document.querySelector('[role=dialog] [aria-label="Max Strike"]'); return i && Number(i.value) > 0;`), 20_000);
  await clickFound('the "Subscribe All" button', buttonNamed, 'Subscribe All');
  await until('the dialog to close', async () => (await inPage(session, dialogText)) === null, 40_000);
  log('market data set up');

  await until('the interactive service to be connected', () =>
    inPage(session, `return document.querySelector('[data-testid="chip-Interactive"]')?.className.includes('chip-live') || null;`), 30_000);
  await clickFound('a BUY button of a priced call', `
    for (const row of document.querySelectorAll('.chain-row')) {
      const price = row.querySelector('.cell-cePrice .price')?.textContent.trim();
      const buy = row.querySelector('.cell-ceAction .btn-buy');
      if (price && price !== '--' && Number(price) > 20 && buy && !buy.disabled) return buy;
    }
    return null;`);
  const held = await until('the bought call in the positions', () => inPage(session, `
    const row = document.querySelector('.positions-panel .table-row:not(.closed)');
    if (!row) return null;
    const cells = [...row.querySelectorAll('[role=cell]')].map((cell) => cell.textContent.trim());
    return Number(cells[4]) > 0 && Number(cells[7]) > 0 ? { instrument: row.dataset.instrument, netQty: Number(cells[4]), buyAvg: Number(cells[7]) } : null;`), 30_000);
  log(`bought ${held.netQty} of instrument ${held.instrument} at ${held.buyAvg}`);

  assert.equal(await inPage(session, installProbes, held.instrument), true, 'the probe connection did not open');
  await wd('POST', `/session/${session}/window/minimize`, {});
  const visibility = await until('the page to report itself hidden', async () => {
    const state = await inPage(session, `return document.visibilityState;`);
    return state === 'hidden' && state;
  }, 10_000);
  log(`main window minimised; the page is ${visibility}`);

  // The stop sits half a rupee of premium below the last price: reached within a few ticks.
  const lastPrice = await until('a price of the held call on the probe', () =>
    inPage(session, `const t = window.__kzProbe.ticks; return t.length ? t[t.length - 1].price : null;`), 20_000);
  const level = Math.floor((lastPrice - 0.5 - held.buyAvg) * held.netQty);
  assert.equal(await inPage(session, armStopLoss, level), 'armed');
  log(`account SL armed at ${level} (last price ${lastPrice}) while hidden`);

  const probe = await until('the exit to leave the hidden window', async () => {
    const seen = await inPage(session, `return window.__kzProbe.exits.length ? window.__kzProbe : null;`);
    return seen;
  }, 60_000);
  const exitAt = probe.exits[0].at;
  const stopAt = (price) => (price - held.buyAvg) * held.netQty <= level;
  const after = probe.ticks.filter((tick) => tick.at >= probe.armedAt);
  const crossing = after.find((tick) => stopAt(tick.price));
  assert.ok(crossing, `the exit left at ${exitAt.toFixed(1)} ms with no tick at or below the stop since arming`);
  // The tick after the crossing one, for the interval the exit had to beat.
  const later = await until('the next tick of the held call', () =>
    inPage(session, `const t = window.__kzProbe.ticks; return t[t.length - 1].at > arguments[0] ? t : null;`, crossing.at), 10_000).catch(() => probe.ticks);
  const next = later.find((tick) => tick.at > crossing.at);
  const ticksBetween = probe.ticks.filter((tick) => tick.at > crossing.at && tick.at < exitAt).length;
  const delay = exitAt - crossing.at;
  const interval = next ? next.at - crossing.at : NaN;
  console.log(`      crossing tick ${crossing.price} -> exit request after ${delay.toFixed(1)} ms; ` +
    `next tick of the call ${Number.isNaN(interval) ? 'not seen yet' : `${interval.toFixed(1)} ms after the crossing one`}; ` +
    `${ticksBetween} tick(s) in between`);
  assert.equal(ticksBetween, 0, 'the exit of a hidden window waited past the next price tick');
  assert.ok(await inPage(session, `return document.visibilityState === 'hidden';`), 'the window was shown again before the exit');

  // Timers of the hidden page: a target exit waits 200 ms for its cancels to settle, and the
  // streams retry every 2 s. WebKit would stretch these in a hidden page; the host turns that off.
  const holdMs = Number(process.env.KZ_HIDDEN_HOLD_MS ?? 0);
  if (holdMs > 0) await sleep(holdMs);
  const timerDelays = await inPage(session, `
    const delays = [];
    for (let i = 0; i < 5; i += 1) {
      const start = performance.now();
      await new Promise((resolve) => setTimeout(resolve, 200));
      delays.push(Math.round(performance.now() - start));
    }
    return delays;`);
  console.log(`      200 ms timers in the hidden page fired after ${timerDelays.join(', ')} ms`);
  assert.ok(Math.max(...timerDelays) < 400, 'timers of the hidden main window are throttled');
  log('a hidden main window exited within one price tick of the stop being crossed');
  ok = true;
} catch (error) {
  console.log(`FAIL  ${error.stack ?? error}`);
} finally {
  clearTimeout(watchdog);
  await cleanup();
}
console.log(ok ? 'the hidden-window exit run passed' : 'the hidden-window exit run failed');
process.exit(ok ? 0 : 1);
