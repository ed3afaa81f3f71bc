// Scroll memory of the option chain in a real browser: only a browser clamps an offset to
// the rows it holds, which is what lost NIFTY's place after a visit to a shorter SENSEX chain.
import { chromium, type Browser, type Page } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';
import { resolve } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';

const uiDir = resolve(__dirname, '..');
let server: ViteDevServer;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  // Port 0: this page needs no service, so it must not take the UI's own port.
  server = await createServer({ root: uiDir, logLevel: 'warn', server: { host: '127.0.0.1', port: 0, strictPort: false } });
  await server.listen();
  const address = server.httpServer?.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
  page = await browser.newPage({ viewport: { width: 1000, height: 500 } });
  page.on('pageerror', (error) => console.error('[page]', error.message));
  await page.goto(`http://127.0.0.1:${port}/e2e/harness/chainScroll.html`);
  await page.locator('.chain-row').first().waitFor({ timeout: 30_000 });
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

const scrollTop = () => page.locator('.chain-scroll').evaluate((element) => element.scrollTop);
const firstStrike = () => page.locator('.chain-row').first().getAttribute('data-strike');

async function switchTo(index: 'NIFTY' | 'SENSEX') {
  await page.evaluate((to) => (window as unknown as { switchIndex: (i: string) => void }).switchIndex(to), index);
  await expect.poll(async () => (Number(await firstStrike()) >= 80000 ? 'SENSEX' : 'NIFTY')).toBe(index);
  // Two frames: the one that draws the new rows and the one after, where a clamp would show.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

it('keeps NIFTY at 1000 px through a visit to an 8-row SENSEX chain', async () => {
  await page.locator('.chain-scroll').evaluate((element) => {
    element.scrollTop = 1000;
  });
  await expect.poll(scrollTop).toBe(1000);
  await page.waitForTimeout(50);

  await switchTo('SENSEX');
  expect(await scrollTop()).toBe(0);

  await switchTo('NIFTY');
  await expect.poll(scrollTop).toBe(1000);
  expect(Number(await firstStrike())).toBeGreaterThan(20000);

  // And the round trip can be made again: the stored offset was not overwritten by a clamp.
  await switchTo('SENSEX');
  await switchTo('NIFTY');
  await expect.poll(scrollTop).toBe(1000);
});
