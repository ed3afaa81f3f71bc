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
import fs from 'node:fs';
import { runWithRealHost } from './realHost.mjs';
import { alive, until } from './webdriver.mjs';

const screenshotPath = process.env.KZ_SCREENSHOT;
assert.ok(screenshotPath, 'KZ_SCREENSHOT must be set');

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

await runWithRealHost(
  { name: 'real-services smoke', binDir: process.env.KZ_BIN_DIR, scratchPrefix: 'kz-services-smoke-', overallTimeoutMs: 90_000 },
  async (host) => {
    await host.setUpNiftyMarketData();

    const first = await until('an option price in the chain', async () => {
      const prices = await host.page(priceCells);
      return Object.keys(prices).length > 0 && prices;
    }, 30_000);
    const moved = await until('an option price to change', async () => {
      const prices = await host.page(priceCells);
      const key = Object.keys(prices).find((k) => first[k] !== undefined && prices[k] !== first[k]);
      return key && `${key} ${first[key]} -> ${prices[key]}`;
    }, 20_000);
    console.log(`      ${moved}`);
    host.log('a live option price shows and moves');

    const png = Buffer.from(await host.wd('GET', `/session/${host.session}/screenshot`), 'base64');
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    fs.writeFileSync(screenshotPath, png);
    console.log(`      screenshot: ${screenshotPath}`);

    await host.wd('DELETE', `/session/${host.session}/window`).catch(() => undefined);
    await until('the host to exit after its window closed', () => host.ours('kestrel-zudadi').length === 0, 15_000);
    await until('both services to end with the host', () => [...host.seenServices].every((pid) => !alive(pid)), 10_000);
    host.log('closing the window ended the host and both services');
  },
);
