// One start-up path of the real host window with the real marketdata and interactive services:
// the terminal renders, a fresh runtime asks for market data set-up, the set-up completes, a live
// option price shows and moves, and closing the window ends the host and both services.
//
// The services bind their configured ports (5001/5002), so this refuses to run when either is
// taken. It runs from a temporary copy of the bin folder so the services start with no saved state.
//
// Environment: KZ_BIN_DIR (the folder holding kestrel-zudadi, marketdata, interactive and
// config.ini), KZ_SCREENSHOT. Exits 77 (skipped) without a display or WebKitWebDriver.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { SKIP, alive, commOf, descendants, freePort, removeScratch, sleep, until, webDriverClient, which } from './webdriver.mjs';

const STEP_TIMEOUT_MS = 30_000;
const OVERALL_TIMEOUT_MS = 90_000;
const SERVICE_PORTS = [5001, 5002];
const SERVICES = ['marketdata', 'interactive'];

const binDir = process.env.KZ_BIN_DIR;
const screenshotPath = process.env.KZ_SCREENSHOT;
assert.ok(binDir && screenshotPath, 'KZ_BIN_DIR and KZ_SCREENSHOT must be set');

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
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kz-services-smoke-'));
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
  console.log(`FAIL  the smoke run took longer than ${OVERALL_TIMEOUT_MS} ms`);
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
// Option prices keyed by strike and side, so rows shifting or appearing never pass for a tick.
const priceCells = `const out = {};
  for (const row of document.querySelectorAll('.chain-row')) {
    const strike = row.querySelector('.cell-strike')?.textContent.trim();
    for (const side of ['ce', 'pe']) {
      const price = row.querySelector('.cell-' + side + 'Price .price')?.textContent.trim();
      if (strike && price && price !== '--') out[strike + side] = price;
    }
  }
  return out;`;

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
  log('the terminal view rendered');

  for (const name of SERVICES) {
    const pids = await until(`the ${name} service to start`, () => ours(name).length > 0 && ours(name), 15_000);
    pids.forEach((pid) => seenServices.add(pid));
  }
  log('both services are running from the fresh folder');

  const title = await until('the Market Data Setup dialog', () => inPage(session, dialogText), 30_000);
  assert.match(title, /Market Data Setup/);
  log('the Market Data Setup dialog opened');

  await clickFound('the "Generate Master File" button', buttonNamed, 'Generate Master File');
  await until('the master file to be saved', async () => /Saved \d+ instruments\./.test((await inPage(session, dialogText)) ?? ''), 40_000);
  log('the master file was generated');

  await clickFound('the NIFTY underlying', `
    const s = document.querySelector('[role=dialog] select[aria-label="Underlying"]');
    return s && [...s.options].find((o) => o.value === 'NIFTY') || null;`);
  await clickFound('an expiry', `
    const s = document.querySelector('[role=dialog] select[aria-label="Expiry"]');
    return s && s.options.length > 1 ? s.options[1] : null;`);
  await until('the strike range', () =>
    inPage(session, `const i = document.querySelector('[role=dialog] [aria-label="Max Strike"]'); return i && Number(i.value) > 0;`), 20_000);
  await clickFound('the "Subscribe All" button', buttonNamed, 'Subscribe All');
  await until('the subscription to succeed', async () => {
    const text = await inPage(session, dialogText);
    return text === null || /Success! Subscribed to \d+ instruments\./.test(text);
  }, 40_000);
  await until('the dialog to close', async () => (await inPage(session, dialogText)) === null, 10_000);
  log('the set-up completed and the dialog closed');

  const first = await until('an option price in the chain', async () => {
    const prices = await inPage(session, priceCells);
    return Object.keys(prices).length > 0 && prices;
  }, 30_000);
  const moved = await until('an option price to change', async () => {
    const prices = await inPage(session, priceCells);
    const key = Object.keys(prices).find((k) => first[k] !== undefined && prices[k] !== first[k]);
    return key && `${key} ${first[key]} -> ${prices[key]}`;
  }, 20_000);
  console.log(`      ${moved}`);
  log('a live option price shows and moves');

  const png = Buffer.from(await wd('GET', `/session/${session}/screenshot`), 'base64');
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  fs.writeFileSync(screenshotPath, png);
  console.log(`      screenshot: ${screenshotPath}`);

  await wd('DELETE', `/session/${session}/window`).catch(() => undefined);
  await until('the host to exit after its window closed', () => ours('kestrel-zudadi').length === 0, 15_000);
  await until('both services to end with the host', () => [...seenServices].every((pid) => !alive(pid)), 10_000);
  log('closing the window ended the host and both services');
  ok = true;
} catch (error) {
  console.log(`FAIL  ${error.stack ?? error}`);
} finally {
  clearTimeout(watchdog);
  await cleanup();
}
console.log(ok ? 'the real-services smoke run passed' : 'the real-services smoke run failed');
process.exit(ok ? 0 : 1);
