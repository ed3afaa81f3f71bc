// Rule evaluation of the non-directional manager: one pass over every rule runs on each
// change of the LTP map, so its cost bounds how fast prices can arrive. 50 strategies, each
// with a Price Diff rule and an LTP Check rule per leg; half the LTP rules see their
// condition hold (so the trigger counters count) without ever reaching their tick count.
// Detection is measured too, though it runs only when positions change.
import { performance } from 'node:perf_hooks';
import { createExitGuard } from '../../ui/state/exitGuard';
import { createNonDirectionalManager } from '../../ui/automation/nondirectional/manager';
import { detectStrategies } from '../../ui/automation/nondirectional/detection';
import type { NdPosition, Rule } from '../../ui/automation/nondirectional/types';

const STRATEGIES = 50;

function positions(): NdPosition[] {
  const list: NdPosition[] = [];
  for (let i = 0; i < STRATEGIES; i += 1) {
    const base = { underlying: 'NIFTY' as const, buyQty: 0, sellQty: 65, buyAvg: 0, sellAvg: 100, netQty: -65, ProductType: 'NRML' };
    list.push({ ...base, instrumentId: 40000 + i, strike: 24000 + i * 50, optionType: 'CE' });
    list.push({ ...base, instrumentId: 50000 + i, strike: 23000 - i * 50, optionType: 'PE' });
  }
  return list;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))]!;
}

export async function runBenchmarks(): Promise<void> {
  const held = positions();
  const prices = new Map<number, number>();
  for (const position of held) prices.set(Number(position.instrumentId), 100);
  const manager = createNonDirectionalManager({
    now: () => Date.now(),
    timers: { setTimeout: (run, ms) => setTimeout(run, ms), clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>) },
    getPositions: () => held,
    priceOf: (id) => prices.get(Number(id)) ?? 0,
    getChainRows: () => [],
    // A tick count no price sequence here reaches: every pass does the full work, none fires.
    getSettings: () => ({ triggerTicks: 1_000_000 }),
    placeOrder: async () => ({ success: true }),
    placeBatchOrders: async () => ({ success: true }),
    exitGuard: createExitGuard(),
    playSound: () => {},
    persist: false,
  });
  manager.detect();
  const rules: Rule[] = [];
  manager.store.getState().strategies.forEach((strategy, i) => {
    const id = 1000 + i * 3;
    rules.push({ id, strategyId: strategy.id, type: 'ltp_diff', threshold: 1_000_000, status: 'active' });
    rules.push({ id: id + 1, strategyId: strategy.id, type: 'ltp_check', legType: 'CE', ltpThreshold: i % 2 === 0 ? 50 : 1_000_000, condition: '>', status: 'active' });
    rules.push({ id: id + 2, strategyId: strategy.id, type: 'ltp_check', legType: 'PE', ltpThreshold: 150, condition: '<', status: 'active' });
  });
  manager.store.setState({ rules });

  const passes = 20_000;
  let seed = 7;
  const next = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff);
  const tick = () => {
    // One leg moves per change, as one delta does.
    const id = next() % 2 === 0 ? 40000 + (next() % STRATEGIES) : 50000 + (next() % STRATEGIES);
    prices.set(id, 60 + (next() % 2000) / 20);
  };
  for (let i = 0; i < 5_000; i += 1) {
    tick();
    manager.evaluateRules();
  }
  const perPass: number[] = [];
  const cpuPerPass: number[] = [];
  const samples: number[] = [];
  for (let round = 0; round < 7; round += 1) {
    const start = performance.now();
    const cpuStart = process.cpuUsage();
    for (let i = 0; i < passes; i += 1) {
      tick();
      const before = i % 100 === 0 ? performance.now() : 0;
      manager.evaluateRules();
      if (before) samples.push((performance.now() - before) * 1000);
    }
    perPass.push(((performance.now() - start) * 1000) / passes);
    const cpu = process.cpuUsage(cpuStart);
    // CPU time stays honest when other work shares the machine; wall time does not.
    cpuPerPass.push((cpu.user + cpu.system) / passes);
  }
  if (manager.store.getState().rules.some((rule) => rule.status !== 'active')) throw new Error('a rule fired during the bench');
  console.log(
    `non-directional rule evaluation: ${median(perPass).toFixed(2)} µs wall clock, ${median(cpuPerPass).toFixed(2)} µs CPU per pass (median of 7 rounds of ${passes.toLocaleString('en-US')}), ` +
      `p99 of single passes ${percentile(samples, 0.99).toFixed(1)} µs; ${rules.length} rules over ${STRATEGIES} strategies; target < 500 µs`,
  );

  const detections: number[] = [];
  for (let round = 0; round < 7; round += 1) {
    const start = performance.now();
    for (let i = 0; i < 1000; i += 1) detectStrategies(held, []);
    detections.push(((performance.now() - start) * 1000) / 1000);
  }
  console.log(`non-directional detection: ${median(detections).toFixed(1)} µs per run over ${held.length} positions (runs only when positions change)`);
}
