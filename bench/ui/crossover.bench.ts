// The crossover engine's hot path: touchlines through the candle EMA trackers and the state
// machine of both tags, in dry run so trades open and close as they would. Prints the tick
// rate and the time to replay one trading day of both legs. Rates are medians of rounds.
import { performance } from 'node:perf_hooks';
import { startSession, startSessions, type FixtureSession, type FixtureTick } from '../../ui/automation/crossover/replay';
import type { IndexName } from '../../ui/automation/crossover/types';

const DATE = '2026-01-05';
const OPEN = Date.parse(`${DATE}T09:15:00+05:30`);

/** A seeded random walk per leg, with the VWAP as the running average of traded prices. */
function tradingDay(index: IndexName, ticksPerSecond: number, seconds: number): FixtureSession {
  const base = index === 'NIFTY' ? 40000 : 80000;
  const [atm, step] = index === 'NIFTY' ? [23500, 50] : [84000, 100];
  const legs = { CE: { instrument_id: base + 1, strike: atm - 2 * step }, PE: { instrument_id: base + 2, strike: atm + 2 * step } };
  let seed = index === 'NIFTY' ? 7 : 11;
  const random = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
  const price = { CE: 120, PE: 110 };
  const turnover = { CE: 0, PE: 0 };
  const ticks: FixtureTick[] = [];
  const gap = 1000 / ticksPerSecond;
  for (let n = 0; n < seconds * ticksPerSecond; n += 1) {
    for (const side of ['CE', 'PE'] as const) {
      price[side] = Math.max(5, Math.round((price[side] + (random() - 0.5) * 0.8) * 20) / 20);
      turnover[side] += price[side];
      ticks.push({
        exchange_instrument_id: legs[side].instrument_id,
        last_traded_price: price[side],
        average_traded_price: Math.round((turnover[side] / (n + 1)) * 100) / 100,
        timestamp: OPEN + Math.round(n * gap),
      });
    }
  }
  return { date: DATE, index, atm_strike: atm, legs, ticks };
}

const lotSizes = { NIFTY: 65, SENSEX: 20 };

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

async function benchTickRate(): Promise<void> {
  const rates: number[] = [];
  const cpuRates: number[] = [];
  let trades = 0;
  for (let round = 0; round < 5; round += 1) {
    // Half an hour at 20 ticks a second per leg, both tags in one engine on one merged stream.
    const niftyDay = tradingDay('NIFTY', 20, 1800);
    const sensexDay = tradingDay('SENSEX', 20, 1800);
    const harness = await startSessions({ lot_sizes: lotSizes, risk_params: null }, [niftyDay, sensexDay]);
    const merged = [...niftyDay.ticks, ...sensexDay.ticks].sort((a, b) => a.timestamp - b.timestamp);
    // A subscribed reader, as the algo panel is.
    harness.store.subscribe(() => {});
    const start = performance.now();
    const cpuStart = process.cpuUsage();
    for (let i = 0; i < merged.length; i += 1) harness.deliver(merged[i]!);
    const elapsed = (performance.now() - start) / 1000;
    const cpu = process.cpuUsage(cpuStart);
    rates.push(merged.length / elapsed);
    cpuRates.push(merged.length / ((cpu.user + cpu.system) / 1e6));
    const tags = harness.store.getState().tags;
    trades = tags.NIFTY.trades.length + tags.SENSEX.trades.length;
  }
  // The CPU-time rate is what one core does; the wall-clock rate also counts time the
  // process waited for a core on a busy machine.
  console.log(
    `crossover onTick + state machine, both tags in one engine: ${(median(cpuRates) / 1e6).toFixed(2)} M ticks/s per CPU second ` +
      `(${(median(rates) / 1e6).toFixed(2)} M/s wall clock; target ≥ 1.00), ${trades} dry-run trades per round`,
  );
}

async function benchTradingDay(): Promise<void> {
  // 09:15 to 15:30 with one tick per second per leg: 2 legs × 22,500 s per tag.
  const days = [tradingDay('NIFTY', 1, 22_500), tradingDay('SENSEX', 1, 22_500)];
  const times: number[] = [];
  let trades = 0;
  for (let round = 0; round < 5; round += 1) {
    const start = performance.now();
    trades = 0;
    for (const day of days) {
      const harness = await startSession({ lot_sizes: lotSizes, risk_params: null }, day);
      for (const tick of day.ticks) harness.deliver(tick);
      trades += harness.store.getState().tags[day.index].trades.length;
      harness.engine.destroy();
    }
    times.push(performance.now() - start);
  }
  const ticks = days.reduce((sum, day) => sum + day.ticks.length, 0);
  console.log(`crossover full-day replay, both indices (${ticks} ticks, ${trades} trades): ${median(times).toFixed(1)} ms per day`);
}

export async function runBenchmarks(): Promise<void> {
  await benchTickRate();
  await benchTradingDay();
}
