// WebDriver and process helpers shared by the real-window scripts.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';

export const SKIP = 77;

export function which(program) {
  try {
    return execFileSync('sh', ['-c', `command -v ${program}`], { encoding: 'utf8' }).trim();
  } catch {
    return '';
  }
}

/** The WebKitWebDriver to use; exits 77 (skipped) without a display or the driver. */
export function windowDriverOrSkip() {
  if (!process.env.DISPLAY) {
    console.log('SKIP: no display (run through scripts/test.sh, which provides one)');
    process.exit(SKIP);
  }
  const driverExe = which('WebKitWebDriver');
  if (!driverExe) {
    console.log('SKIP: WebKitWebDriver is not installed (Debian package webkit2gtk-driver)');
    process.exit(SKIP);
  }
  return driverExe;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

export async function until(what, probe, limitMs = 15_000) {
  const deadline = Date.now() + limitMs;
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (last) return last;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

export function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      /* gone */
    }
  }
  const out = [];
  const walk = (p) => (children.get(p) ?? []).forEach((c) => (out.push(c), walk(c)));
  walk(pid);
  return out;
}

export function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^[ZX]$/.test(stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3));
  } catch {
    return false;
  }
}

export function commOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

// A client for a WebDriver server listening at `base`.
export function webDriverClient(base, stepTimeoutMs) {
  async function wd(method, route, body) {
    const response = await fetch(base + route, {
      method,
      headers: body ? { 'Content-Type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
      signal: AbortSignal.timeout(stepTimeoutMs),
    });
    const json = await response.json();
    if (!response.ok) throw new Error(`${method} ${route}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  async function waitForDriver() {
    for (let i = 0; i < 100; i++) {
      try {
        const status = await wd('GET', '/status');
        if (status.ready) return;
      } catch {
        /* not up yet */
      }
      await sleep(100);
    }
    throw new Error('WebKitWebDriver did not come up');
  }

  // Runs `body` (an async function body) in the current window and returns its result.
  async function inPage(session, body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ value }), (error) => done({ error: String(error && error.message || error) }));`;
    const result = await wd('POST', `/session/${session}/execute/async`, { script, args });
    if (result && result.error) throw new Error(`page: ${result.error}`);
    return result?.value;
  }

  return { wd, waitForDriver, inPage };
}

// WebKit's helper processes may still be flushing caches for a moment after the kill, so
// removing the scratch folder retries; a folder that still won't go is reported, not fatal.
export function removeScratch(root) {
  try {
    fs.rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  } catch (error) {
    console.log(`warning: could not remove ${root}: ${error.message}`);
  }
}
