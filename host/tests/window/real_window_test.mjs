// The real host window under a display, driven through WebKitWebDriver (WebKitGTK's WebDriver
// server). Fake services stand in for marketdata and interactive. Checks, against the real host:
// the start page comes from the embedded table, unknown paths answer with it, one window per
// label, service output reaches a listener in the page, the page's origin and the Origin header
// it sends to loopback services, and localStorage surviving a restart. Saves a screenshot.
//
// Environment: KZ_HOST_EXECUTABLE, KZ_FAKE_SERVICE, KZ_SCREENSHOT. Exits 77 (skipped) without a
// display or WebKitWebDriver.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash, randomUUID } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { alive, descendants, freePort, removeScratch, sleep, until, webDriverClient, windowDriverOrSkip } from './webdriver.mjs';

const STEP_TIMEOUT_MS = 30_000;
const OVERALL_TIMEOUT_MS = 150_000;

const hostExe = process.env.KZ_HOST_EXECUTABLE;
const fakeService = process.env.KZ_FAKE_SERVICE;
const screenshotPath = process.env.KZ_SCREENSHOT;
assert.ok(hostExe && fakeService && screenshotPath, 'KZ_HOST_EXECUTABLE, KZ_FAKE_SERVICE and KZ_SCREENSHOT must be set');

const driverExe = windowDriverOrSkip();

// ---- fixture: folders and fake services -----------------------------------------------------
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kz-window-test-'));
const serviceDir = path.join(root, 'services');
fs.mkdirSync(serviceDir);
fs.mkdirSync(path.join(root, 'cache'));
function installService(name, script) {
  fs.symlinkSync(fakeService, path.join(serviceDir, name));
  fs.writeFileSync(path.join(serviceDir, `${name}.script`), script);
}
installService('marketdata', `pidfile ../marketdata.pid\nout INFO marketdata: listening on 127.0.0.1:1\nrepeat 100 marketdata tick\n`);
installService('interactive', `pidfile ../interactive.pid\nout INFO interactive: listening on 127.0.0.1:2\nrepeat 100 \x1b[33minteractive\x1b[0m tick\n`);

// ---- a loopback service stand-in that records the Origin of every request ---------------------
const seen = [];
const echo = http.createServer((req, res) => {
  seen.push({ kind: req.method, origin: req.headers.origin ?? null, site: req.headers['sec-fetch-site'] ?? null });
  const cors = {
    'Access-Control-Allow-Origin': req.headers.origin ?? '*',
    'Access-Control-Allow-Methods': 'GET, POST',
    'Access-Control-Allow-Headers': 'Content-Type',
    Vary: 'Origin',
  };
  if (req.method === 'OPTIONS') {
    res.writeHead(204, cors).end();
    return;
  }
  req.resume();
  req.on('end', () => res.writeHead(200, { ...cors, 'Content-Type': 'application/json' }).end('{"ok":true}'));
});
echo.on('upgrade', (req, socket) => {
  seen.push({ kind: 'UPGRADE', origin: req.headers.origin ?? null, site: req.headers['sec-fetch-site'] ?? null });
  const accept = createHash('sha1')
    .update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`)
    .digest('base64');
  socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
  setTimeout(() => socket.end(Buffer.from([0x88, 0x00])), 200);
});
await new Promise((resolve) => echo.listen(0, '127.0.0.1', resolve));
const echoPort = echo.address().port;

// ---- WebDriver plumbing -----------------------------------------------------------------------
const driverPort = await freePort();
const driver = spawn(driverExe, [`--port=${driverPort}`, '--host=127.0.0.1'], {
  env: {
    ...process.env,
    KESTREL_TEST_SERVICE_DIR: serviceDir,
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
  },
  stdio: ['ignore', 'inherit', 'inherit'],
});
const base = `http://127.0.0.1:${driverPort}`;
const { wd, waitForDriver, inPage } = webDriverClient(base, STEP_TIMEOUT_MS);

async function newSession() {
  const value = await wd('POST', '/session', {
    capabilities: {
      alwaysMatch: { 'webkitgtk:browserOptions': { binary: hostExe, args: ['--automation'] } },
    },
  });
  const id = value.sessionId;
  await wd('POST', `/session/${id}/timeouts`, { script: STEP_TIMEOUT_MS });
  return id;
}

function hostProcesses() {
  return descendants(driver.pid).filter((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'kestrel-zudadi' && alive(pid);
    } catch {
      return false;
    }
  });
}

const servicePids = () =>
  ['marketdata', 'interactive'].map((name) => Number(fs.readFileSync(path.join(root, `${name}.pid`), 'utf8')));

let session = null;
async function endSession() {
  if (!session) return;
  const id = session;
  session = null;
  await wd('DELETE', `/session/${id}`).catch(() => undefined);
}

async function cleanup() {
  await endSession();
  for (const pid of descendants(driver.pid)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      /* already gone */
    }
  }
  driver.kill('SIGKILL');
  echo.close();
  removeScratch(root);
}

const steps = [];
async function step(name, fn) {
  const started = Date.now();
  try {
    await fn();
    steps.push({ name, ok: true });
    console.log(`ok    ${name} (${Date.now() - started} ms)`);
  } catch (error) {
    steps.push({ name, ok: false });
    console.log(`FAIL  ${name}: ${error.stack ?? error}`);
  }
}

const watchdog = setTimeout(async () => {
  console.log(`FAIL  the window test took longer than ${OVERALL_TIMEOUT_MS} ms`);
  await cleanup();
  process.exit(1);
}, OVERALL_TIMEOUT_MS);

// ---- the checks -------------------------------------------------------------------------------
const storageProbe = randomUUID();
try {
  await waitForDriver();
  session = await newSession();
  const mainHandle = await wd('GET', `/session/${session}/window`);

  await step('the start page renders from the embedded table', async () => {
    const page = await until('the terminal view', () =>
      inPage(session, `
        const shell = document.querySelector('[data-window-view]');
        return shell && { href: location.href, title: document.title,
          view: shell.dataset.windowView, heading: shell.textContent,
          scripts: document.querySelectorAll('script[type=module]').length };`),
    );
    assert.equal(page.href, 'kestrel://localhost/index.html');
    assert.equal(page.title, 'Kestrel Zudadi');
    assert.equal(page.view, 'terminal');
    assert.ok(page.heading.trim().length > 0, "the root switch rendered nothing");
    assert.equal(page.scripts, 1);
    const icon = await inPage(session, `const r = await fetch('/icon.png');
      return { type: r.headers.get('content-type'), size: (await r.arrayBuffer()).byteLength };`);
    assert.equal(icon.type, 'image/png');
    assert.ok(icon.size > 100);
  });

  await step('"/dashboard" and a query answer with the start page', async () => {
    const pages = await inPage(session, `
      const text = async (p) => (await fetch(p)).text();
      return { start: await text('/index.html'), dashboard: await text('/dashboard'),
               query: await text('/?view=backtest'), root: await text('/') };`);
    assert.match(pages.start, /<title>Kestrel Zudadi<\/title>/);
    assert.equal(pages.dashboard, pages.start);
    assert.equal(pages.query, pages.start);
    assert.equal(pages.root, pages.start);
  });

  await step('sidecar-log records from the services reach a listener in the page', async () => {
    const records = await inPage(session, `
      const got = [];
      const id = window.__kestrelHost.listen('sidecar-log', (m) => got.push(m.payload));
      const seen = (s) => got.some((r) => r.service === s && /tick/.test(r.message));
      const deadline = Date.now() + 10000;
      while (!(seen('marketdata') && seen('interactive')) && Date.now() < deadline)
        await new Promise((r) => setTimeout(r, 100));
      window.__kestrelHost.unlisten(id);
      return got;`);
    const tick = records.find((r) => r.service === 'interactive' && /tick/.test(r.message));
    assert.ok(tick, 'no interactive output arrived');
    assert.ok(records.some((r) => r.service === 'marketdata' && /tick/.test(r.message)), 'no marketdata output arrived');
    assert.deepEqual(Object.keys(tick).sort(), ['message', 'service', 'stream', 'timestamp']);
    assert.equal(tick.stream, 'stdout');
    assert.match(tick.message, /^interactive tick \d+$/, 'colour codes are stripped');
    assert.match(tick.timestamp, /^\d+$/);
    assert.ok(Math.abs(Number(tick.timestamp) - Date.now() / 1000) < 60);
    // No backlog: what was said before the listener existed is not replayed.
    assert.ok(!records.some((r) => /^Starting sidecar/.test(r.message)), 'start-up records were replayed');
  });

  await step('the page origin and the Origin header sent to loopback services', async () => {
    const page = await inPage(session, `
      const base = 'http://127.0.0.1:' + arguments[0];
      await fetch(base + '/status');
      await fetch(base + '/orders', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"a":1}' });
      await new Promise((resolve) => {
        const ws = new WebSocket('ws://127.0.0.1:' + arguments[0] + '/ws');
        ws.onopen = () => ws.close();
        ws.onclose = resolve; ws.onerror = resolve;
        setTimeout(resolve, 5000);
      });
      return { origin: location.origin, secure: window.isSecureContext };`, echoPort);
    assert.equal(page.origin, 'kestrel://localhost');
    assert.equal(page.secure, true);
    const byKind = Object.fromEntries(seen.map((s) => [s.kind, s]));
    for (const kind of ['GET', 'OPTIONS', 'POST', 'UPGRADE']) {
      assert.ok(byKind[kind], `no ${kind} request reached the service`);
      assert.equal(byKind[kind].origin, 'kestrel://localhost', `${kind} Origin`);
    }
    assert.equal(byKind.GET.site, 'cross-site');
  });

  await step('one window per label; other windows get no host access', async () => {
    const created = await inPage(session, `
      const h = window.__kestrelHost;
      const options = { label: 'oi-analysis', url: '/?view=oi-analysis', title: 'OI Analysis',
        width: 1200, height: 800, minWidth: 900, minHeight: 600, resizable: true, center: true };
      const first = await h.createWindow(options);
      const second = await h.createWindow(options);
      const dashboard = await h.createWindow({ label: 'dashboard', url: '/dashboard', title: 'Chart Dashboard', width: 1200, height: 800 });
      let refused = null;
      try { await h.createWindow({ label: 'elsewhere', url: 'https://example.com/', title: 'x', width: 10, height: 10 }); }
      catch (e) { refused = String(e.message || e); }
      return { first, second, dashboard, found: await h.findWindow('oi-analysis'),
               missing: await h.findWindow('nope'), refused };`);
    assert.deepEqual(
      { first: created.first, second: created.second, dashboard: created.dashboard, found: created.found, missing: created.missing },
      { first: true, second: false, dashboard: true, found: true, missing: false },
    );
    assert.match(created.refused ?? '', /must be a path/);
    const handles = await until('three windows', async () => {
      const h = await wd('GET', `/session/${session}/window/handles`);
      return h.length === 3 && h;
    });
    assert.equal(new Set(handles).size, 3);
    // The path form and the query form both reach the UI's root switch.
    const views = {};
    for (const handle of handles.filter((h) => h !== mainHandle)) {
      await wd('POST', `/session/${session}/window`, { handle });
      const info = await until('the window to render', () =>
        inPage(session, `const s = document.querySelector('[data-window-view]');
          return s && { view: s.dataset.windowView, bridge: typeof window.__kestrelHost, title: document.title };`));
      views[info.view] = info;
    }
    assert.deepEqual(Object.keys(views).sort(), ['dashboard', 'oi-analysis']);
    assert.equal(views.dashboard.bridge, 'undefined');
    assert.equal(views['oi-analysis'].bridge, 'undefined');
    await wd('POST', `/session/${session}/window`, { handle: mainHandle });
  });

  await step('a screenshot of the main window is saved', async () => {
    const png = Buffer.from(await wd('GET', `/session/${session}/screenshot`), 'base64');
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    fs.writeFileSync(screenshotPath, png);
    console.log(`      screenshot: ${screenshotPath}`);
  });

  await step('localStorage written in one run is there in the next', async () => {
    await inPage(session, `localStorage.setItem('kz-restart-probe', arguments[0]);`, storageProbe);
    // The storage layer writes to disk shortly after a change; give it time before closing.
    await sleep(2000);
    const services = servicePids();
    // Closing the main window ends the host in order, and the services with it.
    for (const handle of await wd('GET', `/session/${session}/window/handles`)) {
      if (handle === mainHandle) continue;
      await wd('POST', `/session/${session}/window`, { handle });
      await wd('DELETE', `/session/${session}/window`);
    }
    await wd('POST', `/session/${session}/window`, { handle: mainHandle });
    await wd('DELETE', `/session/${session}/window`).catch(() => undefined);
    await until('the host to exit after its window closed', () => hostProcesses().length === 0);
    await until('the services to end with the host', () => services.every((pid) => !alive(pid)), 3000);
    await endSession();
    for (const name of ['marketdata', 'interactive']) fs.rmSync(path.join(root, `${name}.pid`));
    session = await newSession();
    const value = await until('the restarted page', () =>
      inPage(session, `return document.querySelector('[data-window-view]') ? { v: localStorage.getItem('kz-restart-probe') } : null;`),
    );
    assert.equal(value.v, storageProbe);
    await until('the services to start again', () => ['marketdata', 'interactive'].every((n) => fs.existsSync(path.join(root, `${n}.pid`))));
    assert.ok(fs.existsSync(path.join(root, 'data', 'com.kestrel.zudadi')), 'no website data under the data folder');
  });
} catch (error) {
  steps.push({ name: 'session', ok: false });
  console.log(`FAIL  ${error.stack ?? error}`);
} finally {
  clearTimeout(watchdog);
  await cleanup();
}

const failed = steps.filter((s) => !s.ok).length;
console.log(`${steps.length - failed} of ${steps.length} window checks passed`);
process.exit(failed === 0 ? 0 : 1);
