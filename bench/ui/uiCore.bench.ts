// Hot paths of the terminal's core: price deltas into the option chain store and the
// building of split order legs. Rates are medians of several rounds after a warm-up.
import { performance } from 'node:perf_hooks';
import { createOptionChainStore, type ChainDelta, type ChainRow, type OptionChains } from '../../ui/state/optionChainStore';
import { buildSplitLegs, getEffectiveLimit, getOrderDefaults } from '../../ui/services/orderRouting';
import { InteractiveClient } from '../../ui/services/interactiveClient';

const INDICES = [
  { name: 'nifty', base: 24000, step: 50, idBase: 40000 },
  { name: 'sensex', base: 80000, step: 100, idBase: 80000 },
] as const;
const EXPIRIES = ['2026-12-15', '2026-12-22', '2026-12-29', '2027-01-05'];
const STRIKES = 80;

function buildChains(index: (typeof INDICES)[number]): OptionChains {
  const chains: Record<string, ChainRow[]> = {};
  EXPIRIES.forEach((expiry, e) => {
    chains[expiry] = Array.from({ length: STRIKES }, (_, s) => {
      const id = index.idBase + e * 1000 + s * 2;
      return { strike: index.base + s * index.step, ce_id: id, pe_id: id + 1, ce_price: 100 + s, pe_price: 180 - s, straddle: 280, ce_oi: 1000, pe_oi: 1000 };
    });
  });
  return chains;
}

function buildDeltas(count: number): ChainDelta[] {
  // A deterministic spread over every leg of the subscription, as a live feed delivers.
  const deltas: ChainDelta[] = [];
  let seed = 12345;
  const next = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff);
  for (let i = 0; i < count; i += 1) {
    const index = INDICES[next() % 2]!;
    const e = next() % EXPIRIES.length;
    const s = next() % STRIKES;
    const call = next() % 2 === 0;
    const id = index.idBase + e * 1000 + s * 2 + (call ? 0 : 1);
    deltas.push({ index: index.name, expiry: EXPIRIES[e]!, strike: index.base + s * index.step, option_type: call ? 'CE' : 'PE', price: 50 + (next() % 10000) / 20, instrument_id: id });
  }
  return deltas;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

function benchApplyDelta(): void {
  const store = createOptionChainStore();
  store.getState().handleFullUpdate({ nifty_option_chains: buildChains(INDICES[0]), sensex_option_chains: buildChains(INDICES[1]) });
  // One subscribed reader, as a panel would be, so publishing costs what it costs live.
  let seenVersion = 0;
  store.subscribe((state) => {
    seenVersion = state.ltpVersion;
  });
  const deltas = buildDeltas(200_000);
  const { applyDelta } = store.getState();
  for (let i = 0; i < 50_000; i += 1) applyDelta(deltas[i]!);
  const rates: number[] = [];
  const cpuRates: number[] = [];
  for (let round = 0; round < 5; round += 1) {
    const start = performance.now();
    const cpuStart = process.cpuUsage();
    for (const delta of deltas) applyDelta(delta);
    const seconds = (performance.now() - start) / 1000;
    const cpu = process.cpuUsage(cpuStart);
    rates.push(deltas.length / seconds);
    // CPU time stays honest when other work shares the machine; wall time does not.
    cpuRates.push(deltas.length / ((cpu.user + cpu.system) / 1e6));
  }
  if (seenVersion !== store.getState().ltpVersion) throw new Error('subscriber missed an update');
  console.log(`applyDelta: ${Math.round(median(rates)).toLocaleString('en-US')} deltas/s wall clock, ${Math.round(median(cpuRates)).toLocaleString('en-US')} per CPU-second (2 indices x ${EXPIRIES.length} expiries x ${STRIKES} strikes, median of 5 rounds of ${deltas.length.toLocaleString('en-US')}; target >= 200,000)`);
  // The ATM timer would keep Node alive for half a second; nothing else to wait for.
}

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))]!;
}

function benchSplit(): void {
  const settings = { freezeLimits: { NIFTY: 1755, SENSEX: 1000 }, maxQuantityPerOrder: 10000 };
  const limit = getEffectiveLimit('NIFTY', settings);
  const total = limit * 99 + 490; // 100 chunks
  const defaults = getOrderDefaults(settings);
  let legs = 0;
  for (let i = 0; i < 2000; i += 1) legs += buildSplitLegs({ instrumentId: 43512, side: 'BUY', total, index: 'NIFTY', limit, defaults }).length;
  const timings: number[] = [];
  for (let round = 0; round < 2000; round += 1) {
    const start = performance.now();
    legs += buildSplitLegs({ instrumentId: 43512, side: 'BUY', total, index: 'NIFTY', limit, defaults }).length;
    timings.push(performance.now() - start);
  }
  if (legs !== 4000 * 100) throw new Error(`expected 100 legs per split, got ${legs / 4000}`);
  console.log(`split leg building, 100 chunks: median ${(median(timings) * 1000).toFixed(1)} µs, p99 ${(percentile(timings, 0.99) * 1000).toFixed(1)} µs per order`);
}

// The whole call up to the moment the batch request leaves: settings, split, the chunk
// log lines (silenced here, as a closed console costs nothing), normalisation, JSON body.
async function benchPlaceOrderWithSplit(): Promise<void> {
  let sentAt = 0;
  let legsSent = 0;
  const client = new InteractiveClient({
    baseUrl: 'http://127.0.0.1:9',
    fetch: async (_url, init) => {
      sentAt = performance.now();
      legsSent = (JSON.parse(String(init?.body)) as { orders: unknown[] }).orders.length;
      return new Response('{"success":true}');
    },
  });
  const settings = { freezeLimits: { NIFTY: 1755, SENSEX: 1000 }, maxQuantityPerOrder: 10000 };
  const total = 1755 * 99 + 490;
  const log = console.log;
  console.log = () => {};
  const timings: number[] = [];
  try {
    for (let round = 0; round < 3000; round += 1) {
      const start = performance.now();
      await client.placeOrderWithSplit(43512, 'BUY', total, 'NIFTY', settings);
      if (round >= 500) timings.push(sentAt - start);
    }
  } finally {
    console.log = log;
  }
  if (legsSent !== 100) throw new Error(`expected 100 legs, sent ${legsSent}`);
  console.log(`placeOrderWithSplit to request, 100 chunks: median ${(median(timings) * 1000).toFixed(1)} µs, p99 ${(percentile(timings, 0.99) * 1000).toFixed(1)} µs per order (target well under 1 ms)`);
}

export async function runBenchmarks(): Promise<void> {
  console.log(`Node ${process.version}, one thread`);
  benchApplyDelta();
  benchSplit();
  await benchPlaceOrderWithSplit();
}
