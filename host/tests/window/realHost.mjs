// The steps every real-host script shares: refuse to run without a display, WebKitWebDriver or
// the services' ports; run from a temporary copy of the bin folder so the services start with no
// saved state; open the host under WebDriver and wait for the terminal and both services; the
// first start's market data set-up; and an end that kills everything started, also on a failure
// or a run that hangs.
//
// The services bind their configured ports (5001/5002), so a run refuses to start when either is
// taken.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { alive, commOf, descendants, freePort, removeScratch, until, webDriverClient, windowDriverOrSkip } from './webdriver.mjs';

export const SERVICE_PORTS = [5001, 5002];
export const SERVICES = ['marketdata', 'interactive'];

export const dialogText = `const d = document.querySelector('[role=dialog][aria-labelledby=setup-title]'); return d ? d.textContent : null;`;
export const buttonNamed = `const d = document.querySelector('[role=dialog]');
  return d && [...d.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && !b.disabled) || null;`;

function portTaken(port) {
  const server = net.createServer();
  return new Promise((resolve) => {
    server.once('error', () => resolve(true));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(false)));
  });
}

/**
 * Runs `body(host)` against a real host window and exits the process: 0 when it passed, 1 when
 * it failed or took longer than `overallTimeoutMs`, 77 (skipped) without a display or driver.
 * `host` offers the WebDriver calls, the session, logging and the shared steps.
 */
export async function runWithRealHost({ name, binDir, scratchPrefix, overallTimeoutMs, stepTimeoutMs = 30_000 }, body) {
  assert.ok(binDir, 'KZ_BIN_DIR must be set');
  const driverExe = windowDriverOrSkip();
  const taken = [];
  for (const port of SERVICE_PORTS) if (await portTaken(port)) taken.push(port);
  if (taken.length) {
    console.log(`FAIL  port(s) ${taken.join(', ')} on 127.0.0.1 are in use; the real services need them free`);
    process.exit(1);
  }

  // ---- a fresh runtime folder and data folder --------------------------------------------------
  const root = fs.mkdtempSync(path.join(os.tmpdir(), scratchPrefix));
  const runDir = path.join(root, 'bin');
  fs.mkdirSync(runDir);
  for (const file of ['kestrel-zudadi', ...SERVICES, 'config.ini']) {
    fs.copyFileSync(path.join(binDir, file), path.join(runDir, file));
    fs.chmodSync(path.join(runDir, file), fs.statSync(path.join(binDir, file)).mode);
  }
  const hostExe = path.join(runDir, 'kestrel-zudadi');

  const driverPort = await freePort();
  const driver = spawn(driverExe, [`--port=${driverPort}`, '--host=127.0.0.1'], {
    env: { ...process.env, XDG_DATA_HOME: path.join(root, 'data'), XDG_CACHE_HOME: path.join(root, 'cache') },
    stdio: ['ignore', 'inherit', 'inherit'],
    detached: true,
  });
  const { wd, waitForDriver, inPage } = webDriverClient(`http://127.0.0.1:${driverPort}`, stepTimeoutMs);

  // Processes of ours, found by name under the driver and by their executable in our folder.
  function ours(processName) {
    return descendants(driver.pid).filter((pid) => {
      if (commOf(pid) !== processName || !alive(pid)) return false;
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
    console.log(`FAIL  the ${name} run took longer than ${overallTimeoutMs} ms`);
    await cleanup();
    process.exit(1);
  }, overallTimeoutMs);

  const started = Date.now();
  const log = (what) => console.log(`ok    ${what} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
  const page = (script, ...args) => inPage(session, script, ...args);

  // Clicks the element the page script returns.
  async function clickFound(what, script, ...args) {
    const element = await until(what, () => page(script, ...args), 30_000);
    const id = Object.values(element)[0];
    await wd('POST', `/session/${session}/element/${id}/click`, {});
  }

  const host = {
    wd,
    page,
    ours,
    seenServices,
    log,
    clickFound,
    get session() {
      return session;
    },
    /** The first start's market data set-up: master file, NIFTY's nearest expiry, subscribe. */
    async setUpNiftyMarketData() {
      const title = await until('the Market Data Setup dialog', () => page(dialogText), 30_000);
      assert.match(title, /Market Data Setup/);
      log('the Market Data Setup dialog opened');
      await clickFound('the "Generate Master File" button', buttonNamed, 'Generate Master File');
      await until('the master file to be saved', async () => /Saved \d+ instruments\./.test((await page(dialogText)) ?? ''), 40_000);
      log('the master file was generated');
      await clickFound('the NIFTY underlying', `
        const s = document.querySelector('[role=dialog] select[aria-label="Underlying"]');
        return s && [...s.options].find((o) => o.value === 'NIFTY') || null;`);
      await clickFound('an expiry', `
        const s = document.querySelector('[role=dialog] select[aria-label="Expiry"]');
        return s && s.options.length > 1 ? s.options[1] : null;`);
      await until('the strike range', () =>
        page(`const i = document.querySelector('[role=dialog] [aria-label="Max Strike"]'); return i && Number(i.value) > 0;`), 20_000);
      await clickFound('the "Subscribe All" button', buttonNamed, 'Subscribe All');
      await until('the subscription to succeed', async () => {
        const text = await page(dialogText);
        return text === null || /Success! Subscribed to \d+ instruments\./.test(text);
      }, 40_000);
      await until('the dialog to close', async () => (await page(dialogText)) === null, 10_000);
      log('the set-up completed and the dialog closed');
    },
  };

  let ok = false;
  try {
    await waitForDriver();
    const value = await wd('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: hostExe, args: ['--automation'] } } },
    });
    session = value.sessionId;
    await wd('POST', `/session/${session}/timeouts`, { script: stepTimeoutMs });
    await until('the terminal view', () => page(`return document.querySelector('[data-window-view="terminal"]') !== null;`), 30_000);
    log('the terminal view rendered');
    for (const service of SERVICES) {
      const pids = await until(`the ${service} service to start`, () => ours(service).length > 0 && ours(service), 15_000);
      pids.forEach((pid) => seenServices.add(pid));
    }
    log('both services are running from the fresh folder');
    await body(host);
    ok = true;
  } catch (error) {
    console.log(`FAIL  ${error.stack ?? error}`);
  } finally {
    clearTimeout(watchdog);
    await cleanup();
  }
  console.log(ok ? `the ${name} run passed` : `the ${name} run failed`);
  process.exit(ok ? 0 : 1);
}
