// The OI analysis window in a real browser against the real paper services. It runs on free
// ports of its own (the services are told the UI's origin through their config file and the
// page is given the services' addresses before it loads), so it never collides with a
// terminal, or another suite, that holds the fixed ports.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { preview, type PreviewServer } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { OIAnalysisData } from '../analysis/oi/oiAnalysisStore';
import { seriesPalette } from '../analysis/oi/oiChartData';
import { CALL_COLOUR, CE_PAIN_COLOUR, PE_PAIN_COLOUR, PUT_COLOUR } from '../analysis/oi/oiChartOptions';
import { decodeDayRecord } from '../analysis/oi/savedRecord';
import { freePort, startService, stopService, type Service } from './paperTerminal';

const uiDir = resolve(__dirname, '..');
const repoRoot = resolve(uiDir, '..');
const buildDir = process.env.KZ_BUILD ?? join(repoRoot, 'build');
const binDir = join(buildDir, 'bin');
// Screenshots stay in this checkout's build folder even when the services come from another build.
const screenshotDir = process.env.KZ_SCREENSHOT_DIR ?? join(repoRoot, 'build', 'test-results', 'oi-analysis-screens');
const haveServices = ['marketdata', 'interactive'].every((name) => existsSync(join(binDir, name)));
const haveUi = existsSync(join(uiDir, 'dist', 'index.html'));

/** [r, g, b] of a CSS colour written as "#rrggbb" or "rgba(r, g, b, a)". */
function rgbOf(colour: string): [number, number, number] {
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(colour);
  if (hex) return [parseInt(hex[1], 16), parseInt(hex[2], 16), parseInt(hex[3], 16)];
  const rgba = /^rgba?\((\d+),\s*(\d+),\s*(\d+)/.exec(colour);
  if (rgba) return [Number(rgba[1]), Number(rgba[2]), Number(rgba[3])];
  throw new Error(`not a colour: ${colour}`);
}

/**
 * How many pixels of a chart's canvas are drawn in one of its series' own colours. Axes, grid
 * lines and labels are drawn in other colours, so a chart with no series drawn counts none.
 * The canvas is transparent under the chart, so a see-through bar reads back in its own colour.
 */
async function seriesPixels(page: Page, chart: string, colours: readonly string[]): Promise<number> {
  const targets = colours.map(rgbOf);
  return page.locator(`[data-chart="${chart}"] canvas`).first().evaluate((canvas: HTMLCanvasElement, wanted) => {
    const context = canvas.getContext('2d');
    if (!context) return 0;
    const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
    let count = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] < 64) continue;
      if (wanted.some(([r, g, b]) => Math.abs(data[i] - r) <= 8 && Math.abs(data[i + 1] - g) <= 8 && Math.abs(data[i + 2] - b) <= 8)) count += 1;
    }
    return count;
  }, targets);
}

// Each chart's series colours, and the fewest pixels of them that show its series drawn: a
// line may still be a single point's dot; the bar charts' legend alone shows a few dozen.
const chartSeries: Array<[string, readonly string[], number]> = [
  ['OI vs Time', seriesPalette.slice(0, 4), 10],
  ['Open Interest', [PUT_COLOUR, CALL_COLOUR], 500],
  ['Max Pain', [CE_PAIN_COLOUR, PE_PAIN_COLOUR], 500],
];

/** The day's saved record as the store reads it back. */
async function savedDay(page: Page): Promise<OIAnalysisData | null> {
  const text = await page.evaluate(() => {
    const key = Object.keys(localStorage).find((k) => k.startsWith('oiAnalysis_'));
    return key ? localStorage.getItem(key) : null;
  });
  return text ? decodeDayRecord(JSON.parse(text) as Record<string, unknown>) : null;
}

const run = haveServices && haveUi ? describe : describe.skip;
if (!haveServices || !haveUi) {
  console.warn('[oi e2e] SKIPPED: needs build/bin/marketdata, build/bin/interactive and ui/dist (npm run build)');
}

run('OI analysis window against the paper services', () => {
  let runtimeDir = '';
  let userDataDir = '';
  let marketdata: Service | undefined;
  let interactive: Service | undefined;
  let server: PreviewServer | undefined;
  let context: BrowserContext | undefined;
  let oiPage: Page;
  let mdBase = '';
  const consoleLines: string[] = [];
  const requested: string[] = [];

  const screenshot = async (name: string) => {
    await oiPage.screenshot({ path: join(screenshotDir, `${name}.png`) });
  };

  beforeAll(async () => {
    const [mdPort, iaPort, uiPort] = [await freePort(), await freePort(), await freePort()];
    mdBase = `http://127.0.0.1:${mdPort}`;
    rmSync(screenshotDir, { recursive: true, force: true });
    mkdirSync(screenshotDir, { recursive: true });
    runtimeDir = mkdtempSync(join(tmpdir(), 'kz-oi-e2e-'));
    userDataDir = mkdtempSync(join(tmpdir(), 'kz-oi-chromium-'));
    const template = [join(binDir, 'config.ini'), join(repoRoot, 'config', 'config.default.ini')].find(existsSync);
    const config = template ? readFileSync(template, 'utf8') : '[backend]\nmode = paper\n\n[security]\nallowed_origins = x\n';
    writeFileSync(join(runtimeDir, 'config.ini'), config.replace(/^allowed_origins\s*=.*$/m, `allowed_origins = http://127.0.0.1:${uiPort}`));
    [marketdata, interactive] = await Promise.all([startService('marketdata', runtimeDir, mdPort), startService('interactive', runtimeDir, iaPort)]);

    // The trader's set-up: the master, and the two nearest NIFTY expiries with OI streaming.
    const post = async (path: string, body?: unknown) =>
      (await fetch(`${mdBase}${path}`, { method: 'POST', headers: body ? { 'Content-Type': 'application/json' } : {}, body: body ? JSON.stringify(body) : undefined })).json();
    expect((await post('/generate_master')).success).toBe(true);
    const expiries = ((await (await fetch(`${mdBase}/master/expiries?underlying=NIFTY`)).json()) as { expiries: string[] }).expiries;
    const sensex = ((await (await fetch(`${mdBase}/master/expiries?underlying=SENSEX`)).json()) as { expiries: string[] }).expiries;
    const all = { strike_min: 0, strike_max: 1e9 };
    const subscribed = await post('/subscribe_instruments', {
      subscriptions: [
        { underlying: 'NIFTY', expiry: expiries[0], ...all },
        { underlying: 'NIFTY', expiry: expiries[1], ...all },
        { underlying: 'SENSEX', expiry: sensex[0], ...all },
      ],
      subscribe_oi: true,
    });
    expect(subscribed.success).toBe(true);

    server = await preview({ root: uiDir, logLevel: 'warn', preview: { host: '127.0.0.1', port: uiPort, strictPort: true } });
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      viewport: { width: 1500, height: 940 },
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    const addresses = { marketDataBaseUrl: mdBase, interactiveBaseUrl: `http://127.0.0.1:${iaPort}` };
    await context.addInitScript((given) => {
      (globalThis as { __KZ_SERVICE_ADDRESSES__?: unknown }).__KZ_SERVICE_ADDRESSES__ = given;
    }, addresses);
    context.on('page', (page) => {
      page.on('pageerror', (error) => console.error('[page]', error.message));
    });
    const terminal = context.pages()[0] ?? (await context.newPage());
    await terminal.goto(`http://127.0.0.1:${uiPort}/`);
    const opened = context.waitForEvent('page');
    await terminal.getByTitle('Open OI Analysis Dashboard').click({ timeout: 60_000 });
    oiPage = await opened;
    oiPage.on('console', (message) => consoleLines.push(message.text()));
    oiPage.on('request', (request) => requested.push(new URL(request.url()).pathname));
    await oiPage.waitForLoadState();
  });

  afterAll(async () => {
    await context?.close().catch(() => {});
    await server?.close().catch(() => {});
    await Promise.all([stopService(interactive), stopService(marketdata)]);
    if (runtimeDir) rmSync(runtimeDir, { recursive: true, force: true });
    if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
  });

  it('opens from the top bar with rows, build-up badges, PCR, total OI and all three charts', async () => {
    expect(new URL(oiPage.url()).searchParams.get('view')).toBe('oi-analysis');
    await oiPage.locator('.oi-row[data-strike]').first().waitFor({ timeout: 60_000 });
    await expect.poll(() => oiPage.locator('.oi-live-on').count(), { timeout: 30_000 }).toBe(1);
    await expect.poll(async () => (await oiPage.locator('.oi-row-atm .oi-bar-label').first().textContent()) ?? '--', { timeout: 30_000 }).not.toBe('--');
    const badges = oiPage.locator('.oi-badge:not(.oi-badge-neutral)');
    await expect.poll(() => badges.count(), { timeout: 60_000 }).toBeGreaterThan(0);
    expect(await badges.first().textContent()).toMatch(/^(Long Buildup|Short Buildup|Long Unwinding|Short Covering)$/);
    expect(await oiPage.locator('[data-figure="PCR"]').textContent()).toMatch(/^\d+\.\d\d$/);
    expect(await oiPage.locator('[data-figure="Total OI"]').textContent()).toMatch(/^\d+\.\d\d (Cr|L)$/);
    expect(await oiPage.locator('[data-figure="Spot"]').textContent()).toMatch(/^\d+\.\d\d$/);
    // The default OI vs Time selection is the four legs around the ATM strike.
    await expect.poll(() => oiPage.locator('.oi-chip').count(), { timeout: 30_000 }).toBe(4);
    for (const [chart, colours, least] of chartSeries) {
      await expect.poll(() => seriesPixels(oiPage, chart, colours), { timeout: 30_000 }).toBeGreaterThan(least);
    }
    expect(await oiPage.locator('.oi-maxpain-strike').textContent()).toMatch(/^\d+$/);
    // The stream came through the window's own worker, not the fallback socket on the page.
    expect(consoleLines.filter((line) => line.includes('worker did not start'))).toEqual([]);
    await screenshot('01-window');
  });

  it('picks another expiry and refreshes OI from the service', async () => {
    const callPrice = () => oiPage.locator('.oi-row[data-strike] .oi-cell').nth(2).textContent();
    const first = await callPrice();
    await oiPage.getByTitle('Select expiry').click();
    const items = oiPage.getByRole('menuitem');
    expect(await items.count()).toBe(2);
    const second = ((await items.nth(1).textContent()) ?? '').replace('✓', '');
    await items.nth(1).click();
    expect(await oiPage.getByTitle('Select expiry').textContent()).toContain(second);
    await expect.poll(callPrice, { timeout: 10_000 }).not.toBe(first);
    consoleLines.length = 0;
    await oiPage.getByTitle('Refresh OI data from database').click();
    await expect.poll(() => consoleLines.find((line) => line.startsWith('[OIAnalysis] Refreshed from DB:')) ?? '', { timeout: 10_000 }).toMatch(/^\[OIAnalysis\] Refreshed from DB: \d+ instruments$/);
    await oiPage.getByTitle('Select expiry').click();
    await oiPage.getByRole('menuitem').first().click();
  });

  it('switches to SENSEX and back, each index with its own strikes, and shows the intraday mode', async () => {
    const chips = async () => (await oiPage.locator('.oi-chip').allTextContents()).map((text) => text.replace('×', '').trim());
    const rowStrikes = async () => new Set(await oiPage.locator('.oi-row[data-strike]').evaluateAll((rows) => rows.map((row) => row.getAttribute('data-strike'))));
    // A choice of the trader's own, not the default, so that coming back shows it was kept.
    await expect.poll(() => oiPage.locator('.oi-chip').count(), { timeout: 30_000 }).toBe(4);
    const dropped = (await chips())[0];
    await oiPage.getByRole('button', { name: `Remove ${dropped}` }).click();
    const niftyChoice = await chips();
    expect(niftyChoice).toHaveLength(3);
    await oiPage.getByRole('button', { name: 'SENSEX', exact: true }).click();
    await expect.poll(async () => oiPage.locator('.oi-row[data-strike]').first().getAttribute('data-strike'), { timeout: 20_000 }).toMatch(/^\d{5,}$/);
    // SENSEX gets its own default legs, every one a strike of its chain.
    await expect.poll(async () => {
      const [shown, strikes] = await Promise.all([chips(), rowStrikes()]);
      return shown.length > 0 && shown.every((label) => strikes.has(label.split(' ')[0]));
    }, { timeout: 30_000 }).toBe(true);
    await screenshot('02-sensex');
    await oiPage.getByRole('button', { name: 'NIFTY', exact: true }).click();
    await expect.poll(chips, { timeout: 20_000 }).toEqual(niftyChoice);
    await oiPage.getByRole('button', { name: 'Intraday' }).click();
    await oiPage.waitForTimeout(500);
    await screenshot('03-intraday');
  });

  it('continues the day\'s series after a reload, without asking for the baselines again', async () => {
    // The store saves at most every 2 s; wait for a record with the day's series in it.
    const savedNiftySeries = async () => {
      const day = await savedDay(oiPage);
      return day?.selectedExpiry ? Object.keys(day.oiTimeSeries?.NIFTY?.[day.selectedExpiry] ?? {}).length : 0;
    };
    await expect.poll(savedNiftySeries, { timeout: 20_000 }).toBeGreaterThan(0);
    // The mode setter saves nothing itself; the next save, brought by the stream, carries it.
    await expect.poll(async () => ((await savedDay(oiPage)) as { oiViewMode?: string } | null)?.oiViewMode, { timeout: 20_000 }).toBe('intraday');
    const before = (await savedDay(oiPage)) as OIAnalysisData;
    const expiry = before.selectedExpiry as string;
    const [key, points] = Object.entries(before.oiTimeSeries.NIFTY[expiry]).sort((a, b) => b[1].length - a[1].length)[0];
    requested.length = 0;
    consoleLines.length = 0;
    await oiPage.reload();
    await oiPage.locator('.oi-row[data-strike]').first().waitFor({ timeout: 60_000 });
    expect(consoleLines).toContain('[OIAnalysis] Hydrated from localStorage');
    expect(requested.filter((path) => path.startsWith('/oi_baseline'))).toEqual([]);
    await oiPage.waitForTimeout(3_000);
    const after = (await savedDay(oiPage)) as OIAnalysisData;
    const continued = after.oiTimeSeries.NIFTY[expiry][key];
    // The series still starts where it did and has at least the points it had.
    expect(continued[0]).toEqual(points[0]);
    expect(continued.length).toBeGreaterThanOrEqual(points.length);
    // The intraday mode chosen before the reload came back with the day.
    expect(await oiPage.locator('.oi-btn-active', { hasText: 'Intraday' }).count()).toBe(1);
    await screenshot('04-after-reload');
  });
});
