// The shared strategy fixtures: recorded sessions and the trades they must produce in dry
// run. The market data service's backtest replays the same files and must agree.
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { replaySession, toFixtureTrade, type ExpectedTrade, type FixtureFile } from './replay';

const fixtureDir = resolve(__dirname, '../../../fixtures/crossover');
const files = readdirSync(fixtureDir)
  .filter((name) => name.endsWith('.json'))
  .map((name) => JSON.parse(readFileSync(join(fixtureDir, name), 'utf8')) as FixtureFile);

function comparable(trade: ExpectedTrade & { notes?: string }) {
  const { notes: _notes, ...rest } = trade;
  return rest;
}

describe('crossover fixtures replay to their expected trades', () => {
  it('finds the fixture files', () => {
    expect(files.map((f) => f.name).sort()).toEqual(['force_close', 'skipped_setups', 'stop_loss_cooldown_limits', 'targets']);
  });

  it.each(files.map((file) => [file.name, file] as const))('%s', async (_name, file) => {
    const produced: ExpectedTrade[] = [];
    const logs: string[][] = [];
    for (const [n, session] of file.sessions.entries()) {
      const outcome = await replaySession(file, session);
      logs.push(outcome.logs);
      produced.push(...outcome.trades.map((trade) => toFixtureTrade(n, session, trade)));
    }
    expect(produced, logs.map((l) => l.join('\n')).join('\n----\n')).toEqual(file.expected_trades.map(comparable));
  });
});
