// The backtest lab in a real browser against the real market data service: a run over two
// generated expiries, its progress, the ledger, and the CSV export read back.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { haveServicesAndUi, startPaperTerminal, warnIfSkipped, type PaperTerminal } from './paperTerminal';

const run = haveServicesAndUi ? describe : describe.skip;
warnIfSkipped('backtest');

/** RFC 4180 reading of the export: quoted fields may hold commas, quotes and line feeds. */
function parseCsv(text: string): string[][] {
  const rows: string[][] = [[]];
  let field = '';
  let quoted = false;
  for (let k = 0; k < text.length; k += 1) {
    const c = text[k];
    if (quoted) {
      if (c === '"' && text[k + 1] === '"') {
        field += '"';
        k += 1;
      } else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') {
      rows[rows.length - 1].push(field);
      field = '';
    } else if (c === '\n') {
      rows[rows.length - 1].push(field);
      field = '';
      rows.push([]);
    } else field += c;
  }
  rows[rows.length - 1].push(field);
  return rows;
}

run('backtest lab in the browser against the market data service', () => {
  let terminal: PaperTerminal | undefined;
  let page: Page;
  let uiUrl = '';
  let downloadDir = '';

  beforeAll(async () => {
    terminal = await startPaperTerminal('backtest');
    page = terminal.page;
    uiUrl = terminal.uiUrl;
    downloadDir = mkdtempSync(join(tmpdir(), 'kz-backtest-export-'));
  }, 180_000);

  afterAll(async () => {
    await terminal?.stop();
    if (downloadDir) rmSync(downloadDir, { recursive: true, force: true });
  });

  it('runs two expiries, shows progress and the ledger, and exports a CSV that parses back', async () => {
    await page.goto(`${uiUrl}/?view=backtest`);
    await page.getByText('Strategy Backtest').waitFor({ timeout: 30_000 });
    await page.getByText(/Expiries \(12 available\)/).waitFor({ timeout: 30_000 });
    const boxes = page.locator('.bt-expiry-list input[type=checkbox]');
    await boxes.nth(10).check();
    await boxes.nth(11).check();
    await expect.poll(() => page.getByText('2 expiries selected • runs in parallel').count()).toBe(1);
    await page.getByRole('button', { name: 'Run Backtest' }).click();
    await page.locator('.bt-job').waitFor();
    await expect.poll(() => page.locator('.bt-job').textContent()).toMatch(/Progress \d\/2/);
    await page.getByText('COMPLETED').waitFor({ timeout: 60_000 });
    await expect.poll(() => page.locator('.bt-job').textContent()).toContain('2/2 (100%)');

    const heading = await page.getByText(/Trade Ledger \(\d+ trades\)/).textContent();
    const actualTrades = Number(/\((\d+) trades\)/.exec(heading ?? '')?.[1]);
    expect(await page.locator('.bt-ledger tbody tr').count()).toBe(actualTrades);
    await page.getByLabel('Trade ledger scenario').selectOption('no_limits');
    const noLimitHeading = await page.getByText(/Trade Ledger \(\d+ trades\)/).textContent();
    const noLimitTrades = Number(/\((\d+) trades\)/.exec(noLimitHeading ?? '')?.[1]);
    expect(noLimitTrades).toBeGreaterThanOrEqual(actualTrades);
    expect(await page.locator('.bt-summary').count()).toBe(2);
    await terminal!.screenshot('backtest-result');

    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Export CSV' }).click()]);
    expect(download.suggestedFilename()).toMatch(/^backtest_nifty_\d+\.csv$/);
    const path = join(downloadDir, 'export.csv');
    await download.saveAs(path);
    const rows = parseCsv(readFileSync(path, 'utf8'));
    expect(rows[0][0]).toBe('scenario_id');
    expect(rows).toHaveLength(1 + actualTrades + noLimitTrades);
    for (const row of rows) expect(row).toHaveLength(25);
    expect(rows.slice(1).filter((r) => r[0] === 'no_limits')).toHaveLength(noLimitTrades);
  }, 120_000);

  it('cancels a running job from its card: the badge reads CANCELLED and a new run can start', async () => {
    await page.goto(`${uiUrl}/?view=backtest`);
    await page.getByText(/Expiries \(12 available\)/).waitFor({ timeout: 30_000 });
    await page.getByRole('button', { name: 'Select All' }).click();
    await page.getByRole('button', { name: 'Run Backtest' }).click();
    const cancel = page.getByRole('button', { name: 'Cancel', exact: true });
    await cancel.waitFor({ timeout: 30_000 });
    await cancel.click();
    await page.locator('.bt-job').getByText('CANCELLED').waitFor({ timeout: 10_000 });
    await expect.poll(() => cancel.count()).toBe(0);
    const progress = await page.locator('.bt-job').textContent();
    expect(progress).not.toContain('12/12');
    expect(await page.locator('.bt-error').count()).toBe(0);
    await terminal!.screenshot('backtest-cancelled');
    // Polling has stopped: the card stays as it was; the run button is free again.
    await page.waitForTimeout(3_500);
    expect(await page.locator('.bt-job').textContent()).toBe(progress);
    expect(await page.getByRole('button', { name: 'Run Backtest' }).isEnabled()).toBe(true);
  }, 90_000);
});
