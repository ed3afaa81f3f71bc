// The OI analysis store under a full subscription (4 expiries × 81 strikes): one OI update and
// one full chain update of NIFTY, and the size of the day's saved record after a whole session
// of OI updates of both indices at the paper market's rate. Medians after a warm-up; never a test.
import { performance } from 'node:perf_hooks';
import { createOIAnalysisStore, type OIAnalysisStore } from '../../ui/analysis/oi/oiAnalysisStore';
import type { ChainRow } from '../../ui/state/optionChainStore';

const EXPIRIES = ['2026-12-22', '2026-12-29', '2027-01-05', '2027-01-12'];
const STRIKES = 81;
const BASE = 24000;
const STEP = 50;
const DAY_START = new Date(2026, 11, 15, 9, 15).getTime();
const SESSION_SECONDS = 375 * 60;
/** One OI change per leg every 14 s on average: what the paper market streams. */
const OI_UPDATE_GAP_S = 14;

const greeks = { iv: 0.1194, delta: 0.5128, gamma: 0.000961, theta: -14.8935, vega: 13.8634, rho: 2.3647 };

type Index = 'nifty' | 'sensex';
const INDEX = {
  nifty: { base: BASE, step: STEP, lot: 65, firstId: 125_470_000, expiries: EXPIRIES },
  sensex: { base: 80_000, step: 100, lot: 20, firstId: 1_140_000, expiries: ['2026-12-17', '2026-12-24', '2026-12-31', '2027-01-07'] },
} as const;

function legId(e: number, s: number, call: boolean, index: Index = 'nifty'): number {
  return INDEX[index].firstId + e * 1000 + s * 2 + (call ? 0 : 1);
}

function indexChains(index: Index, oiShift: number): Record<string, ChainRow[]> {
  const { base, step, expiries } = INDEX[index];
  const chains: Record<string, ChainRow[]> = {};
  expiries.forEach((expiry, e) => {
    chains[expiry] = Array.from({ length: STRIKES }, (_, s) => ({
      strike: base + (s - 40) * step,
      ce_id: legId(e, s, true, index),
      pe_id: legId(e, s, false, index),
      ce_price: 100 + (STRIKES - s) * 4,
      pe_price: 100 + s * 4,
      straddle: 200 + STRIKES * 4,
      ce_oi: 4_000_000 + s * 1300 + oiShift,
      pe_oi: 6_000_000 - s * 1300 + oiShift,
      ce_oi_change: 0,
      pe_oi_change: 0,
      ce_greeks: greeks,
      pe_greeks: greeks,
    }));
  });
  return chains;
}

function chainRecord(oiShift = 0, withSensex = false): Record<string, unknown> {
  return { nifty_spot: 24012.35, sensex_spot: 80110.4, nifty_option_chains: indexChains('nifty', oiShift), ...(withSensex ? { sensex_option_chains: indexChains('sensex', oiShift) } : {}) };
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))]!;
}

interface Harness {
  store: OIAnalysisStore;
  clock: { now: number };
  saves: Array<() => void>;
  /** The last record written and how many writes there were. */
  written: { last: string; count: number };
}

function harness(): Harness {
  const clock = { now: DAY_START };
  const saves: Array<() => void> = [];
  const written = { last: '', count: 0 };
  const store = createOIAnalysisStore({
    now: () => clock.now,
    setTimer: (run) => void saves.push(run),
    storage: {
      read: () => null,
      write: (_key, value) => {
        written.last = JSON.stringify(value);
        written.count += 1;
        return null;
      },
      remove: () => {},
    },
    log: { log: () => {}, error: console.error },
  });
  // One subscribed reader, as the window has, so publishing costs what it costs live.
  store.subscribe(() => {});
  return { store, clock, saves, written };
}

let seed = 20251215;
const random = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);

function oiUpdate(e: number, s: number, call: boolean, oi: number, index: Index = 'nifty') {
  const { base, step, expiries } = INDEX[index];
  return { index, expiry: expiries[e], strike: base + (s - 40) * step, option_type: call ? 'CE' : 'PE', open_interest: oi, instrument_id: legId(e, s, call, index) };
}

function benchFullUpdate(): void {
  const first: number[] = [];
  for (let round = 0; round < 60; round += 1) {
    const { store } = harness();
    const record = chainRecord();
    const start = performance.now();
    store.getState().handleFullUpdate(record);
    if (round >= 10) first.push(performance.now() - start);
  }
  const { store, clock } = harness();
  store.getState().handleFullUpdate(chainRecord());
  const steady: number[] = [];
  for (let round = 0; round < 300; round += 1) {
    clock.now += 5000;
    const record = chainRecord(round * 65);
    const start = performance.now();
    store.getState().handleFullUpdate(record);
    if (round >= 50) steady.push(performance.now() - start);
  }
  console.log(
    `handleFullUpdate, ${EXPIRIES.length} expiries x ${STRIKES} strikes: first of the day median ${median(first).toFixed(2)} ms, ` +
      `later median ${median(steady).toFixed(2)} ms, p99 ${percentile(steady, 0.99).toFixed(2)} ms (target < 5 ms)`,
  );
}

function benchOIUpdate(): void {
  const { store, clock } = harness();
  store.getState().handleFullUpdate(chainRecord());
  const { handleOIUpdate } = store.getState();
  // Fill every series to its 500-point limit first, so every append also drops a point.
  for (let i = 0; i < 500; i += 1) {
    clock.now += 6000;
    for (let e = 0; e < EXPIRIES.length; e += 1) for (let s = 0; s < STRIKES; s += 1) handleOIUpdate(oiUpdate(e, s, true, 4_000_000 + i * 65));
  }
  const timings: number[] = [];
  for (let i = 0; i < 40_000; i += 1) {
    // Updates spread over every leg, the clock moving on as a live stream's does.
    clock.now += 25;
    const update = oiUpdate(Math.floor(random() * EXPIRIES.length), Math.floor(random() * STRIKES), random() < 0.5, 4_000_000 + Math.floor(random() * 1000) * 65);
    const start = performance.now();
    handleOIUpdate(update);
    if (i >= 5000) timings.push(performance.now() - start);
  }
  console.log(
    `handleOIUpdate, ${EXPIRIES.length} expiries x ${STRIKES} strikes, full series: median ${(median(timings) * 1000).toFixed(1)} µs, ` +
      `p99 ${(percentile(timings, 0.99) * 1000).toFixed(1)} µs per update (target < 200 µs)`,
  );
}

function benchDayRecord(): void {
  const { store, clock, saves, written } = harness();
  const state = () => store.getState();
  state().handleFullUpdate(chainRecord(0, true));
  // Every leg's next OI change, spread at random around the paper market's rate.
  const legs: Array<{ index: Index; e: number; s: number; call: boolean; oi: number; next: number }> = [];
  for (const index of ['nifty', 'sensex'] as const)
    for (let e = 0; e < EXPIRIES.length; e += 1)
      for (let s = 0; s < STRIKES; s += 1)
        for (const call of [true, false]) legs.push({ index, e, s, call, oi: 4_000_000 + s * 1300, next: DAY_START + random() * OI_UPDATE_GAP_S * 2000 });
  let updates = 0;
  const started = performance.now();
  for (let second = 0; second < SESSION_SECONDS; second += 1) {
    clock.now = DAY_START + second * 1000;
    if (second % 2 === 0) {
      state().handleSpotUpdate({ index: 'nifty', spot: 24000 + Math.sin(second / 600) * 120 });
      state().handleSpotUpdate({ index: 'sensex', spot: 80000 + Math.sin(second / 600) * 400 });
    }
    for (const leg of legs) {
      if (leg.next > clock.now) continue;
      leg.oi = Math.max(0, leg.oi + Math.round((random() - 0.45) * 30) * INDEX[leg.index].lot);
      state().handleOIUpdate(oiUpdate(leg.e, leg.s, leg.call, leg.oi, leg.index));
      leg.next = clock.now + random() * OI_UPDATE_GAP_S * 2000;
      updates += 1;
    }
    // The saves themselves are left out of the replay (a write every 2 s of a whole day would
    // only repeat the last one below); the session's state is what the record is made from.
    if (saves.length > 0 && second % 600 === 0) saves.splice(0).forEach((save) => save());
  }
  const simulated = performance.now() - started;
  state().persist();
  const saveStart = performance.now();
  saves.splice(0).forEach((save) => save());
  const saveMs = performance.now() - saveStart;
  const saved = written.last;
  const parts = JSON.parse(saved) as Record<string, unknown>;
  const share = Object.entries(parts)
    .map(([field, value]) => [field, Buffer.byteLength(JSON.stringify(value))] as const)
    .filter(([, bytes]) => bytes > 10_000)
    .sort((a, b) => b[1] - a[1])
    .map(([field, bytes]) => `${field} ${(bytes / 1_000_000).toFixed(2)} MB`)
    .join(', ');
  const s = state();
  const pointRecords = JSON.stringify({ ...s, oiTimeSeries: s.oiTimeSeries });
  const allSeries = [...Object.values(s.oiTimeSeries.NIFTY), ...Object.values(s.oiTimeSeries.SENSEX)];
  const seriesCount = allSeries.reduce((n, m) => n + Object.keys(m).length, 0);
  const points = allSeries.reduce((n, m) => n + Object.values(m).reduce((k, list) => k + list.length, 0), 0);
  const mb = (text: string) => (Buffer.byteLength(text) / 1_000_000).toFixed(2);
  console.log(
    `saved day record after a ${SESSION_SECONDS / 3600} h session of both indices, NIFTY shown (${updates.toLocaleString('en-US')} OI updates, ${seriesCount} series, ${points.toLocaleString('en-US')} points): ` +
      `${mb(saved)} MB as saved; ${mb(pointRecords)} MB with the series as {time, oi} records (target < 1 MB; a web view keeps about 5 MB per origin)`,
  );
  console.log(`  of which ${share}; one save (record built and written as text) ${saveMs.toFixed(1)} ms; session replayed in ${(simulated / 1000).toFixed(1)} s`);
}

export async function runBenchmarks(): Promise<void> {
  console.log(`Node ${process.version}, one thread`);
  benchFullUpdate();
  benchOIUpdate();
  benchDayRecord();
}
