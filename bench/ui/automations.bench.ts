// One evaluation pass of the price-trigger automations, as every price change runs it:
// 200 armed rows (half waiting for their trigger, half watching a stop-loss and target)
// against a full option chain store, 2 indices x 4 expiries x 80 strikes. The pass reads
// the current prices only, so its cost must not depend on how many ticks came before.
import { performance } from 'node:perf_hooks';
import { createAutomationEngine } from '../../ui/automation/automationEngine';
import type { Automation } from '../../ui/automation/automationRecord';
import { createExitGuard } from '../../ui/state/exitGuard';
import { createOptionChainStore, type ChainRow, type OptionChains } from '../../ui/state/optionChainStore';
import type { IndexName } from '../../ui/state/tradingSettings';

const EXPIRIES = ['2026-12-15', '2026-12-22', '2026-12-29', '2027-01-05'];
const STRIKES = 80;
const ROWS = 200;
const INDICES = { NIFTY: { base: 24000, step: 50, idBase: 40000 }, SENSEX: { base: 80000, step: 100, idBase: 80000 } } as const;

function buildChains(index: IndexName): OptionChains {
  const { base, step, idBase } = INDICES[index];
  const chains: Record<string, ChainRow[]> = {};
  EXPIRIES.forEach((expiry, e) => {
    chains[expiry] = Array.from({ length: STRIKES }, (_, s) => {
      const id = idBase + e * 1000 + s * 2;
      return { strike: base + s * step, ce_id: id, pe_id: id + 1, ce_price: 100 + s, pe_price: 180 - s };
    });
  });
  return chains;
}

function buildRows(): Automation[] {
  return Array.from({ length: ROWS }, (_, n) => {
    const index: IndexName = n % 2 === 0 ? 'NIFTY' : 'SENSEX';
    const { base, step, idBase } = INDICES[index];
    const s = (n * 7) % STRIKES;
    const optionType = n % 4 < 2 ? 'CE' : 'PE';
    const leg = idBase + s * 2 + (optionType === 'PE' ? 1 : 0);
    const monitoring = n % 3 === 0;
    return {
      id: n + 1,
      index,
      strikeType: 'specific',
      strikeOffset: 0,
      specificStrike: base + s * step,
      optionType,
      orderSide: n % 5 === 0 ? 'SELL' : 'BUY',
      condition: n % 2 === 0 ? 'price_above' : 'price_below',
      // Out of reach, so every pass evaluates every row and none leaves the set.
      triggerPrice: n % 2 === 0 ? 100_000 : 0.05,
      stopLoss: monitoring ? 1000 : 0,
      target: monitoring ? 1000 : 0,
      quantity: 65,
      status: 'active',
      triggered: monitoring,
      completed: false,
      instrumentId: leg,
      fillPrice: monitoring ? 300 : 0,
    } satisfies Automation;
  });
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))]!;
};

export function runAutomationBenchmarks(): void {
  const chain = createOptionChainStore();
  chain.getState().handleFullUpdate({ nifty_option_chains: buildChains('NIFTY'), sensex_option_chains: buildChains('SENSEX') });
  const expiry: Record<IndexName, string> = { NIFTY: EXPIRIES[0]!, SENSEX: EXPIRIES[0]! };
  let stored = JSON.stringify(buildRows());
  let placed = 0;
  const engine = createAutomationEngine({
    now: () => Date.now(),
    // Deferred saves are never due inside the measured passes; they are flushed by hand.
    timers: { set: () => 0, clear: () => {} },
    placeOrder: async () => {
      placed += 1;
      return { success: false, message: 'bench' };
    },
    exitGuard: createExitGuard(),
    storage: { read: () => stored, write: (list) => void (stored = JSON.stringify(list)) },
    market: {
      getChainRows: (index) => (index === 'SENSEX' ? chain.getState().sensexOptionChains : chain.getState().niftyOptionChains)[expiry[index]] ?? [],
      getLtp: (id) => chain.getState().ltpMap.get(id) ?? 0,
    },
    getTriggerTicks: () => 1,
    getOrders: () => [],
    getNewRowDefaults: () => ({ index: 'NIFTY', quantity: 65 }),
    alert: () => {},
    showToast: () => {},
    logError: () => {},
  });
  engine.start();
  const legs = engine.store.getState().automations.map((row) => ({ id: row.instrumentId as number, index: row.index, strike: Number(row.specificStrike), type: row.optionType }));
  const { applyDelta } = chain.getState();

  const oneDelta: number[] = [];
  const allMoved: number[] = [];
  // CPU time of the whole measured loop: on a shared machine wall-clock tails are mostly
  // other processes' turns, so the mean CPU time per pass says what the pass itself costs.
  let cpuStart = process.cpuUsage();
  for (let round = 0; round < 3000; round += 1) {
    // A live tick on one watched leg, then the pass it triggers.
    const leg = legs[round % legs.length]!;
    applyDelta({ index: leg.index.toLowerCase(), expiry: EXPIRIES[0]!, strike: leg.strike, option_type: leg.type, price: 200 + (round % 50) / 20, instrument_id: leg.id });
    if (round === 500) cpuStart = process.cpuUsage();
    let start = performance.now();
    engine.evaluate();
    if (round >= 500) oneDelta.push(performance.now() - start);
    // Worst case: every watched leg has a new price since the last pass.
    const ltp = chain.getState().ltpMap;
    for (const each of legs) ltp.set(each.id, 300 + (round % 40) / 20);
    start = performance.now();
    engine.evaluate();
    if (round >= 500) allMoved.push(performance.now() - start);
  }
  const cpu = process.cpuUsage(cpuStart);
  const cpuPerRound = (cpu.user + cpu.system) / 1000 / 2500;
  if (placed !== 0 || engine.getActiveCount() !== ROWS) throw new Error('a bench row left the armed set');
  const us = (ms: number) => `${(ms * 1000).toFixed(1)} µs`;
  console.log(`automations pass, ${ROWS} armed rows, full LTP map: after one delta median ${us(median(oneDelta))}, p99 ${us(percentile(oneDelta, 0.99))}; every watched price moved median ${us(median(allMoved))}, p99 ${us(percentile(allMoved, 0.99))}; CPU per round of both passes and the price writes ${us(cpuPerRound)} (target < 1 ms)`);
}
