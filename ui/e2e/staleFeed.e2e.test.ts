// A frozen feed in a real browser: the market data service is paused (SIGSTOP) under a
// connected terminal, so the socket stays open and the screen would look live. The Market
// chip must turn amber with the age and one warning must appear; resumed (SIGCONT), the chip
// goes back to live by itself.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { haveServicesAndUi, startPaperTerminal, warnIfSkipped, type PaperTerminal } from './paperTerminal';

const run = haveServicesAndUi ? describe : describe.skip;
warnIfSkipped('stale feed');

run('stale feed in the browser against the paper services', () => {
  let terminal: PaperTerminal | undefined;
  let page: Page;
  let uiUrl = '';

  beforeAll(async () => {
    terminal = await startPaperTerminal('stale-feed');
    page = terminal.page;
    uiUrl = terminal.uiUrl;
  }, 180_000);

  afterAll(async () => {
    terminal?.signalService('marketdata', 'SIGCONT');
    await terminal?.stop();
  });

  it('shows a paused market as stale with its age, warns once, and goes live again by itself', async () => {
    await page.goto(`${uiUrl}/`);
    const dialog = page.getByRole('dialog', { name: 'Market Data Setup' });
    await dialog.waitFor({ timeout: 30_000 });
    await dialog.getByRole('button', { name: 'Generate Master File' }).click();
    await dialog.getByText(/Saved \d+ instruments\./).waitFor({ timeout: 60_000 });
    await dialog.getByLabel('Underlying').first().selectOption('NIFTY');
    const expiry = dialog.getByLabel('Expiry').first();
    await expect.poll(async () => (await expiry.locator('option').count()) > 1, { timeout: 20_000 }).toBe(true);
    await expiry.selectOption({ index: 1 });
    await expect.poll(async () => Number(await dialog.getByLabel('Max Strike').first().inputValue()), { timeout: 20_000 }).toBeGreaterThan(0);
    await dialog.getByRole('button', { name: 'Subscribe All' }).click();
    await dialog.waitFor({ state: 'detached', timeout: 60_000 });
    await page.locator('.chain-row').first().waitFor({ timeout: 60_000 });

    const chip = page.getByTestId('chip-Market');
    await expect.poll(() => chip.getAttribute('class'), { timeout: 20_000 }).toContain('chip-live');

    terminal!.signalService('marketdata', 'SIGSTOP');
    await expect.poll(async () => (await chip.textContent()) ?? '', { timeout: 20_000 }).toMatch(/stale [3-9]s/);
    expect(await chip.getAttribute('class')).toContain('chip-stale');
    const warning = page.getByText(/^Market data stale: no price for \ds — automatic exits, automations, algo entries and non-directional rules are held/);
    await warning.first().waitFor({ timeout: 10_000 });
    expect(await warning.count()).toBe(1);
    await expect.poll(async () => (await chip.textContent()) ?? '', { timeout: 20_000 }).toMatch(/stale ([89]|\d\d)s/);
    await terminal!.screenshot('market-stale');

    terminal!.signalService('marketdata', 'SIGCONT');
    await expect.poll(() => chip.getAttribute('class'), { timeout: 20_000 }).toContain('chip-live');
    expect(await chip.textContent()).toBe('Market');
    await page.getByText('Market data live again — automatic actions resumed').first().waitFor({ timeout: 10_000 });
  });
});
