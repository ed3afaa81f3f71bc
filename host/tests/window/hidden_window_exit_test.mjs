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
import { runWithRealHost } from './realHost.mjs';
import { sleep, until } from './webdriver.mjs';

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

await runWithRealHost(
  { name: 'hidden-window exit', binDir: process.env.KZ_BIN_DIR, scratchPrefix: 'kz-hidden-window-', overallTimeoutMs: 150_000 },
  async (host) => {
    await host.setUpNiftyMarketData();

    await until('the interactive service to be connected', () =>
      host.page(`return document.querySelector('[data-testid="chip-Interactive"]')?.className.includes('chip-live') || null;`), 30_000);
    await host.clickFound('a BUY button of a priced call', `
      for (const row of document.querySelectorAll('.chain-row')) {
        const price = row.querySelector('.cell-cePrice .price')?.textContent.trim();
        const buy = row.querySelector('.cell-ceAction .btn-buy');
        if (price && price !== '--' && Number(price) > 20 && buy && !buy.disabled) return buy;
      }
      return null;`);
    const held = await until('the bought call in the positions', () => host.page(`
      const row = document.querySelector('.positions-panel .table-row:not(.closed)');
      if (!row) return null;
      const cells = [...row.querySelectorAll('[role=cell]')].map((cell) => cell.textContent.trim());
      return Number(cells[4]) > 0 && Number(cells[7]) > 0 ? { instrument: row.dataset.instrument, netQty: Number(cells[4]), buyAvg: Number(cells[7]) } : null;`), 30_000);
    host.log(`bought ${held.netQty} of instrument ${held.instrument} at ${held.buyAvg}`);

    assert.equal(await host.page(installProbes, held.instrument), true, 'the probe connection did not open');
    await host.wd('POST', `/session/${host.session}/window/minimize`, {});
    const visibility = await until('the page to report itself hidden', async () => {
      const state = await host.page(`return document.visibilityState;`);
      return state === 'hidden' && state;
    }, 10_000);
    host.log(`main window minimised; the page is ${visibility}`);

    // The stop sits half a rupee of premium below the last price: reached within a few ticks.
    const lastPrice = await until('a price of the held call on the probe', () =>
      host.page(`const t = window.__kzProbe.ticks; return t.length ? t[t.length - 1].price : null;`), 20_000);
    const level = Math.floor((lastPrice - 0.5 - held.buyAvg) * held.netQty);
    assert.equal(await host.page(armStopLoss, level), 'armed');
    host.log(`account SL armed at ${level} (last price ${lastPrice}) while hidden`);

    const probe = await until('the exit to leave the hidden window', async () => {
      const seen = await host.page(`return window.__kzProbe.exits.length ? window.__kzProbe : null;`);
      return seen;
    }, 60_000);
    const exitAt = probe.exits[0].at;
    const stopAt = (price) => (price - held.buyAvg) * held.netQty <= level;
    const after = probe.ticks.filter((tick) => tick.at >= probe.armedAt);
    const crossing = after.find((tick) => stopAt(tick.price));
    assert.ok(crossing, `the exit left at ${exitAt.toFixed(1)} ms with no tick at or below the stop since arming`);
    // The tick after the crossing one, for the interval the exit had to beat.
    const later = await until('the next tick of the held call', () =>
      host.page(`const t = window.__kzProbe.ticks; return t[t.length - 1].at > arguments[0] ? t : null;`, crossing.at), 10_000).catch(() => probe.ticks);
    const next = later.find((tick) => tick.at > crossing.at);
    const ticksBetween = probe.ticks.filter((tick) => tick.at > crossing.at && tick.at < exitAt).length;
    const delay = exitAt - crossing.at;
    const interval = next ? next.at - crossing.at : NaN;
    console.log(`      crossing tick ${crossing.price} -> exit request after ${delay.toFixed(1)} ms; ` +
      `next tick of the call ${Number.isNaN(interval) ? 'not seen yet' : `${interval.toFixed(1)} ms after the crossing one`}; ` +
      `${ticksBetween} tick(s) in between`);
    assert.equal(ticksBetween, 0, 'the exit of a hidden window waited past the next price tick');
    assert.ok(await host.page(`return document.visibilityState === 'hidden';`), 'the window was shown again before the exit');

    // Timers of the hidden page: a target exit waits 200 ms for its cancels to settle, and the
    // streams retry every 2 s. WebKit would stretch these in a hidden page; the host turns that off.
    const holdMs = Number(process.env.KZ_HIDDEN_HOLD_MS ?? 0);
    if (holdMs > 0) await sleep(holdMs);
    const timerDelays = await host.page(`
      const delays = [];
      for (let i = 0; i < 5; i += 1) {
        const start = performance.now();
        await new Promise((resolve) => setTimeout(resolve, 200));
        delays.push(Math.round(performance.now() - start));
      }
      return delays;`);
    console.log(`      200 ms timers in the hidden page fired after ${timerDelays.join(', ')} ms`);
    assert.ok(Math.max(...timerDelays) < 400, 'timers of the hidden main window are throttled');
    host.log('a hidden main window exited within one price tick of the stop being crossed');
  },
);
