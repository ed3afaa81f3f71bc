// Hot paths of the terminal's core: price deltas into the option chain store and the
// building of split order legs. Rates are medians of several rounds after a warm-up.
import { performance } from 'node:perf_hooks';
import { createOptionChainStore, type ChainDelta, type ChainRow, type OptionChains } from '../../ui/state/optionChainStore';
import { buildSplitLegs, getEffectiveLimit, getOrderDefaults } from '../../ui/services/orderRouting';
import { InteractiveClient } from '../../ui/services/interactiveClient';
import { createOrdersStore } from '../../ui/state/ordersStore';
import { createMemoryBackend, setStorageBackend } from '../../ui/state/persistentStorage';
import { createSettingsStore } from '../../ui/state/settingsStore';
import { getDefaultSettings } from '../../ui/state/tradingSettings';
import { RiskDesk } from '../../ui/terminal/positions/riskDesk';
import { storeRiskSources } from '../../ui/terminal/positions/riskSources';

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

// The risk monitors run on every price change, straight from the store's write. Their cost is
// the time a delta takes with the desk subscribed minus the time without it: 50 open positions,
// account SL and target armed, a target on every position, none of them reached.
function benchRiskMonitors(): void {
  setStorageBackend(createMemoryBackend());
  // The settings store and the monitors' switches log as the window does; not measured here.
  const log = console.log;
  console.log = () => {};
  const POSITIONS = 50;
  const nifty = INDICES[0];
  const expiry = EXPIRIES[0]!;
  const held = Array.from({ length: POSITIONS }, (_, k) => {
    const strike = nifty.base + (k >> 1) * nifty.step;
    const call = k % 2 === 0;
    return { id: nifty.idBase + (k >> 1) * 2 + (call ? 0 : 1), strike, call, long: k % 4 < 2 };
  });
  const deltas: ChainDelta[] = Array.from({ length: 100_000 }, (_, i) => {
    const leg = held[(i * 7919) % POSITIONS]!;
    // Prices wander within a band that reaches no stop and no target.
    return { index: 'nifty', expiry, strike: leg.strike, option_type: leg.call ? 'CE' : 'PE', price: 95 + ((i * 37) % 200) / 20, instrument_id: leg.id };
  });

  const timeDeltas = (withDesk: boolean): { wall: number; cpu: number } => {
    const chain = createOptionChainStore();
    chain.getState().handleFullUpdate({ nifty_option_chains: buildChains(nifty) });
    const orders = createOrdersStore({ autoPersist: false });
    orders.getState().mergeServerPositions(
      held.map((leg) => ({
        ExchangeInstrumentId: leg.id,
        TradingSymbol: `NIFTY 15DEC2026 ${leg.call ? 'CE' : 'PE'} ${leg.strike}`,
        Quantity: leg.long ? 65 : -65,
        OpenBuyQuantity: leg.long ? 65 : 0,
        OpenSellQuantity: leg.long ? 0 : 65,
        ActualBuyAveragePrice: leg.long ? 100 : 0,
        ActualSellAveragePrice: leg.long ? 0 : 100,
        ProductType: 'NRML',
      })),
    );
    const settings = createSettingsStore({ ...getDefaultSettings(), triggerTicks: 2 });
    let fired = 0;
    const desk = new RiskDesk({
      notify: () => {},
      exitAllPositions: async () => {
        fired += 1;
        return { success: true };
      },
      exitPosition: async () => {
        fired += 1;
        return null;
      },
      cancelOrder: async () => ({ success: true }),
      getOrderStatus: async () => null,
    });
    const stop = withDesk ? desk.start(storeRiskSources(chain, orders, settings)) : () => {};
    if (withDesk) {
      const monitors = desk.monitors.getState();
      monitors.setAccountText('sl', '-1000000');
      monitors.setAccountText('target', '1000000');
      desk.toggleAccount('sl', true);
      desk.toggleAccount('target', true);
      for (const leg of held) {
        monitors.setRowTarget(leg.id, { text: leg.long ? '500' : '1' });
        desk.toggleRowTarget(desk.openPositions().find((p) => Number(p.instrumentId) === leg.id)!, true);
      }
      const armed = desk.monitors.getState();
      if (!armed.slOn || !armed.targetOn || [...armed.rowTargets.values()].filter((t) => t.enabled).length !== POSITIONS) {
        throw new Error('the monitors did not arm');
      }
    }
    const { applyDelta } = chain.getState();
    for (let i = 0; i < 20_000; i += 1) applyDelta(deltas[i]!);
    const start = performance.now();
    const cpuStart = process.cpuUsage();
    for (const delta of deltas) applyDelta(delta);
    const wall = performance.now() - start;
    const cpu = process.cpuUsage(cpuStart);
    stop();
    if (fired !== 0) throw new Error('a monitor fired in a band that reaches nothing');
    return { wall: wall / deltas.length, cpu: (cpu.user + cpu.system) / 1000 / deltas.length };
  };

  const costs: number[] = [];
  const cpuCosts: number[] = [];
  try {
    for (let round = 0; round < 5; round += 1) {
      const bare = timeDeltas(false);
      const guarded = timeDeltas(true);
      costs.push(guarded.wall - bare.wall);
      cpuCosts.push(guarded.cpu - bare.cpu);
    }
  } finally {
    console.log = log;
  }
  const ms = median(costs);
  console.log(
    `risk monitors per price change, ${POSITIONS} open positions, account SL + target and ${POSITIONS} targets armed: ` +
      `${(ms * 1000).toFixed(1)} µs wall clock, ${(median(cpuCosts) * 1000).toFixed(1)} µs CPU ` +
      `(median of 5 rounds of ${deltas.length.toLocaleString("en-US")} deltas; target < 200 µs: ${(0.2 / ms).toFixed(0)}x under it by wall clock, ${(0.2 / median(cpuCosts)).toFixed(0)}x by CPU)`,
  );
}

export async function runBenchmarks(): Promise<void> {
  console.log(`Node ${process.version}, one thread`);
  benchApplyDelta();
  benchSplit();
  await benchPlaceOrderWithSplit();
  benchRiskMonitors();
}
