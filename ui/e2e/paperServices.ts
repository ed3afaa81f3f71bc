// Starting and stopping the real paper services for browser end-to-end suites: each run
// gets a fresh runtime folder, so the services' first start is a real first start, and
// ports of its own, so it runs beside a terminal or another suite on the same machine.
import { spawn, type ChildProcess } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer, type AddressInfo } from 'node:net';
import { join } from 'node:path';

/** A loopback port that was free a moment ago. */
export function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const probe = createServer();
    probe.once('error', fail);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address() as AddressInfo;
      probe.close(() => done(port));
    });
  });
}

/** Copies the services' settings into the runtime folder, allowing the page's origin. */
export function writeServiceConfig(source: string | undefined, runtimeDir: string, pageOrigin: string): void {
  const text = source ? readFileSync(source, 'utf8') : '[backend]\nmode = paper\n';
  const allowed = `allowed_origins = ${pageOrigin}`;
  const withOrigin = /^allowed_origins\s*=.*$/m.test(text) ? text.replace(/^allowed_origins\s*=.*$/m, allowed) : `${text}\n[security]\n${allowed}\n`;
  writeFileSync(join(runtimeDir, 'config.ini'), withOrigin);
}

export interface Service {
  child: ChildProcess;
  output: string[];
}

export function startService(binDir: string, name: 'marketdata' | 'interactive', runtimeDir: string, port: number): Promise<Service> {
  const child = spawn(join(binDir, name), [], {
    cwd: runtimeDir,
    env: {
      ...process.env,
      XTS_PORT: String(port),
      XTS_RUNTIME_DIR: runtimeDir,
      XTS_CONFIG_PATH: join(runtimeDir, 'config.ini'),
      XTS_ENV_PATH: join(runtimeDir, '.env'),
      XTS_LOG_STYLE: 'never',
      NO_COLOR: '1',
      CLICOLOR: '0',
      CLICOLOR_FORCE: '0',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const output: string[] = [];
  return new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`${name} did not start listening:\n${output.join('')}`)), 90_000);
    child.stdout?.on('data', (chunk: Buffer) => {
      output.push(chunk.toString());
      if (output.join('').includes('listening on')) {
        clearTimeout(timer);
        done({ child, output });
      }
    });
    child.stderr?.on('data', (chunk: Buffer) => output.push(chunk.toString()));
    child.once('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`${name} exited with ${code}:\n${output.join('')}`));
    });
  });
}

export async function stopService(service: Service | undefined): Promise<void> {
  if (!service || service.child.exitCode !== null || service.child.signalCode !== null) return;
  const exited = new Promise<void>((done) => service.child.once('exit', () => done()));
  service.child.kill('SIGTERM');
  const force = setTimeout(() => service.child.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(force);
}
