import { describe, expect, it, vi } from 'vitest';
import { createMemoryBackend } from '../../state/persistentStorage';
import type { ChainRow } from '../../state/optionChainStore';
import { createOIAnalysisStore, localDateKey, savedRecordKey, SERIES_LIMIT, type OIAnalysisDeps } from './oiAnalysisStore';
import { decodeDayRecord } from './savedRecord';

const EXPIRY = '2026-12-22';
const LATER = '2026-12-29';
const T0 = new Date(2026, 11, 15, 11, 0, 0).getTime();

function row(strike: number, ceOi: number, peOi: number, extra: Partial<ChainRow> = {}): ChainRow {
  return { strike, ce_id: strike * 10 + 1, pe_id: strike * 10 + 2, ce_price: 100, pe_price: 90, ce_oi: ceOi, pe_oi: peOi, ...extra };
}

function harness(initial: Record<string, string> = {}) {
  const clock = { now: T0 };
  const timers: Array<{ run: () => void; ms: number }> = [];
  const backend = createMemoryBackend(initial);
  const log = { log: vi.fn(), error: vi.fn() };
  const deps: Partial<OIAnalysisDeps> = {
    now: () => clock.now,
    setTimer: (run, ms) => void timers.push({ run, ms }),
    storage: {
      read: (key) => backend.getItem(key),
      write: (key, value) => {
        backend.setItem(key, JSON.stringify(value));
        return null;
      },
      remove: (key) => backend.removeItem(key),
    },
    log,
  };
  const store = createOIAnalysisStore(deps);
  const runTimers = () => timers.splice(0).forEach((t) => t.run());
  return { store, clock, timers, backend, log, runTimers, s: () => store.getState() };
}

const chain = [row(24000, 1000, 2000), row(24050, 3000, 1500)];

describe('full updates', () => {
  it('keeps a baseline seeded from the service and makes one for an expiry without it', () => {
    const h = harness();
    h.s().seedBaseline('nifty', EXPIRY, { '240001': { oi: 400, ltp: 80, timestamp: 1 } });
    h.s().handleFullUpdate({ nifty_spot: 24012, nifty_option_chains: { [EXPIRY]: chain, [LATER]: [row(24000, 500, 700)] } });
    const s = h.s();
    expect(s.baselineSnapshots[EXPIRY]).toEqual({ '240001': { oi: 400, ltp: 80, timestamp: 1 } });
    expect(s.niftyOptionChains[EXPIRY][0].ce_oi_change).toBe(600);
    // No baseline entry for the put: no change rather than a guess.
    expect(s.niftyOptionChains[EXPIRY][0].pe_oi_change).toBe(0);
    // The later expiry's baseline comes from this record, so its changes start at 0.
    expect(s.baselineSnapshots[LATER]['240001']).toEqual({ oi: 500, ltp: 100, timestamp: T0 });
    expect(s.niftyOptionChains[LATER][0]).toMatchObject({ ce_oi_change: 0, pe_oi_change: 0 });
    expect(s.prevSnapshots[EXPIRY]['240502']).toEqual({ oi: 1500, ltp: 90, timestamp: T0 });
  });

  it('replaces the change the service sent with the change against the baseline', () => {
    const h = harness();
    h.s().handleFullUpdate({ nifty_option_chains: { [EXPIRY]: chain } });
    h.s().handleFullUpdate({ nifty_option_chains: { [EXPIRY]: [row(24000, 1600, 2000, { ce_oi_change: 99 }), chain[1]] } });
    expect(h.s().niftyOptionChains[EXPIRY][0].ce_oi_change).toBe(600);
  });

  it('starts series, spot history and PCR once and selects the first dated expiry', () => {
    const h = harness();
    h.s().handleFullUpdate({ nifty_spot: 24012, nifty_option_chains: { [LATER]: chain, [EXPIRY]: [row(24000, 0, 10)] } });
    h.clock.now += 60_000;
    h.s().handleFullUpdate({ nifty_spot: 24030, nifty_option_chains: { [LATER]: [row(24000, 1200, 2000), chain[1]], [EXPIRY]: [row(24000, 0, 10)] } });
    const s = h.s();
    expect(s.selectedExpiry).toBe(EXPIRY);
    expect(s.oiTimeSeries.NIFTY[LATER]['24000_CE']).toEqual([{ time: T0, oi: 1000 }]);
    // A leg with no OI gets no series.
    expect(s.oiTimeSeries.NIFTY[EXPIRY]['24000_CE']).toBeUndefined();
    expect(s.niftySpotHistory).toEqual([{ time: T0, spot: 24012 }]);
    expect(s.niftySpot).toBe(24030);
    expect(s.niftyPCRHistory[LATER]).toEqual([{ time: T0, pcr: 0.875, totalCeOI: 4000, totalPeOI: 3500 }]);
    expect(s.niftyPCRHistory[EXPIRY]).toBeUndefined();
  });

  it.each([
    ['an empty map', { nifty_option_chains: {} }],
    ['an empty list', { nifty_option_chain: [] }],
    ['expiries without rows', { nifty_option_chains: { [LATER]: [] } }],
  ])('leaves the held chains unchanged for %s', (_name, record) => {
    const h = harness();
    h.s().handleFullUpdate({ nifty_option_chains: { [EXPIRY]: chain } });
    const held = h.s().niftyOptionChains;
    h.s().handleFullUpdate({ nifty_spot: 0, ...record });
    expect(h.s().niftyOptionChains).toBe(held);
  });

  it('holds a single list as the "default" expiry and selects it', () => {
    const h = harness();
    h.s().handleFullUpdate({ nifty_option_chain: chain, nifty_option_chains: { [EXPIRY]: chain } });
    expect(Object.keys(h.s().niftyOptionChains)).toEqual(['default']);
    expect(h.s().selectedExpiry).toBe('default');
  });

  it('takes the selection from the selected index only', () => {
    const h = harness();
    h.s().setSelectedIndex('SENSEX');
    h.s().handleFullUpdate({ nifty_option_chains: { [EXPIRY]: chain } });
    expect(h.s().selectedExpiry).toBeNull();
    h.s().handleFullUpdate({ sensex_option_chains: { [LATER]: chain } });
    expect(h.s().selectedExpiry).toBe(LATER);
  });
});

describe('OI updates', () => {
  const update = (open_interest: number, extra: Record<string, unknown> = {}) => ({
    index: 'nifty',
    expiry: EXPIRY,
    strike: 24000,
    option_type: 'CE',
    open_interest,
    instrument_id: 240001,
    ...extra,
  });

  it('changes the row every time but samples series and PCR only 5 s apart', () => {
    const h = harness();
    h.s().handleFullUpdate({ nifty_option_chains: { [EXPIRY]: chain } });
    h.clock.now += 6_000;
    h.s().handleOIUpdate(update(1500));
    h.clock.now += 3_000;
    h.s().handleOIUpdate(update(1800));
    const s = h.s();
    expect(s.niftyOptionChains[EXPIRY][0]).toMatchObject({ ce_oi: 1800, ce_oi_change: 800 });
    expect(s.oiTimeSeries.NIFTY[EXPIRY]['24000_CE'].map((p) => p.oi)).toEqual([1000, 1500]);
    expect(s.niftyPCRHistory[EXPIRY].map((p) => p.totalCeOI)).toEqual([4000, 4500]);
    h.runTimers();
    expect(h.s().prevSnapshots[EXPIRY]['240001']).toEqual({ oi: 1800, ltp: 100, timestamp: T0 + 9_000 });
    // Exactly 5 s after the last point is not "more than" 5 s.
    h.clock.now = T0 + 11_000;
    h.s().handleOIUpdate(update(1900));
    expect(h.s().oiTimeSeries.NIFTY[EXPIRY]['24000_CE']).toHaveLength(2);
  });

  it('shows the change since the previous value for a leg the baseline does not know', () => {
    const h = harness();
    h.s().seedBaseline('nifty', EXPIRY, {});
    h.s().handleFullUpdate({ nifty_option_chains: { [EXPIRY]: chain } });
    h.s().handleOIUpdate(update(1250));
    expect(h.s().niftyOptionChains[EXPIRY][0].ce_oi_change).toBe(250);
    h.s().handleOIUpdate(update(1300));
    expect(h.s().niftyOptionChains[EXPIRY][0].ce_oi_change).toBe(50);
  });

  it.each([
    ['by strike text when the id is unknown', { instrument_id: 999, strike: '24050.0', option_type: 'PE' }, 1, 'pe_oi'],
    ['in the first expiry holding the leg when none is named', { expiry: undefined, instrument_id: 240502, strike: 1, option_type: 'PE' }, 1, 'pe_oi'],
  ] as const)('finds the leg %s', (_name, extra, at, field) => {
    const h = harness();
    h.s().handleFullUpdate({ nifty_option_chains: { [EXPIRY]: chain } });
    h.s().handleOIUpdate(update(7777, extra));
    expect(h.s().niftyOptionChains[EXPIRY][at][field]).toBe(7777);
  });

  it('ignores an update for an expiry or leg it does not hold, and replaces what it changes', () => {
    const h = harness();
    h.s().handleFullUpdate({ nifty_option_chains: { [EXPIRY]: chain } });
    const before = h.s();
    h.s().handleOIUpdate(update(5, { expiry: LATER }));
    h.s().handleOIUpdate(update(5, { instrument_id: 1, strike: 99 }));
    h.s().handleOIUpdate(update(5, { index: 'sensex' }));
    expect(h.s().niftyOptionChains).toBe(before.niftyOptionChains);
    h.s().handleOIUpdate(update(1100));
    expect(before.niftyOptionChains[EXPIRY][0].ce_oi).toBe(1000);
    expect(before.baselineSnapshots).toBe(h.s().baselineSnapshots);
  });

  it('drops the oldest point of a full series', () => {
    const h = harness();
    h.s().handleFullUpdate({ nifty_option_chains: { [EXPIRY]: chain } });
    const history = Array.from({ length: SERIES_LIMIT }, (_, i) => ({ time: T0 + i * 1000, oi: i }));
    h.s().seedOITimeSeriesFromHistory('NIFTY', EXPIRY, { '240001': history }, { '240001': { strike: 24000, option_type: 'CE', expiry: EXPIRY } });
    const full = h.s().oiTimeSeries.NIFTY[EXPIRY]['24000_CE'];
    expect(full).toHaveLength(SERIES_LIMIT);
    h.clock.now = T0 + SERIES_LIMIT * 1000 + 10_000;
    h.s().handleOIUpdate(update(123));
    const after = h.s().oiTimeSeries.NIFTY[EXPIRY]['24000_CE'];
    expect(after).toHaveLength(SERIES_LIMIT);
    expect(after[0]).toEqual(full[1]);
    expect(after[SERIES_LIMIT - 1].oi).toBe(123);
  });
});

describe('deltas and spots', () => {
  it('sets the price, the straddle and the previous snapshot of the leg', () => {
    const h = harness();
    h.s().handleFullUpdate({ nifty_option_chains: { [EXPIRY]: chain } });
    h.clock.now += 1000;
    h.s().applyDelta({ index: 'nifty', expiry: EXPIRY, strike: 24000, option_type: 'PE', price: 95.5, instrument_id: 240002 });
    expect(h.s().niftyOptionChains[EXPIRY][0]).toMatchObject({ pe_price: 95.5, straddle: 195.5 });
    // The previous-value map takes the price within a second, in one copy for many deltas.
    const held = h.s().prevSnapshots;
    h.s().applyDelta({ index: 'nifty', expiry: EXPIRY, strike: 24050, option_type: 'CE', price: 7, instrument_id: 240501 });
    expect(h.s().prevSnapshots).toBe(held);
    expect(h.timers.map((t) => t.ms)).toEqual([2000, 1000]);
    h.runTimers();
    expect(h.s().prevSnapshots[EXPIRY]['240002']).toEqual({ oi: 2000, ltp: 95.5, timestamp: T0 + 1000 });
    expect(h.s().prevSnapshots[EXPIRY]['240501']).toEqual({ oi: 3000, ltp: 7, timestamp: T0 + 1000 });
    expect(held[EXPIRY]['240002'].ltp).toBe(90);
  });

  it('applies a tick\'s deltas as one change with the outcome of applying them in turn', () => {
    const deltas = [
      { index: 'nifty', expiry: EXPIRY, strike: 24000, option_type: 'CE', price: 101, instrument_id: 240001 },
      { index: 'nifty', strike: 24000, option_type: 'CE', price: 102, instrument_id: 240001 },
      { index: 'nifty', expiry: LATER, strike: 24050, option_type: 'PE', price: 3, instrument_id: 240502 },
      { index: 'nifty', expiry: EXPIRY, strike: 99999, option_type: 'PE', price: 1, instrument_id: 1 },
      { index: 'sensex', strike: 24000, option_type: 'CE', price: 9, instrument_id: 240001 },
      'not a delta',
    ];
    const start = { nifty_option_chains: { [EXPIRY]: chain, [LATER]: chain } };
    const oneByOne = harness();
    oneByOne.s().handleFullUpdate(start);
    deltas.forEach((d) => oneByOne.s().applyDelta(d));
    const together = harness();
    together.s().handleFullUpdate(start);
    const before = together.s();
    const published = vi.fn();
    together.store.subscribe(published);
    together.s().applyDeltas(deltas);
    expect(published).toHaveBeenCalledTimes(1);
    expect(together.s().niftyOptionChains).toEqual(oneByOne.s().niftyOptionChains);
    expect(together.s().niftyOptionChains[EXPIRY][0]).toMatchObject({ ce_price: 102, straddle: 192 });
    oneByOne.runTimers();
    together.runTimers();
    expect(together.s().prevSnapshots).toEqual(oneByOne.s().prevSnapshots);
    // What was held before is left as it was.
    expect(before.niftyOptionChains[EXPIRY][0].ce_price).toBe(100);
    expect(together.s().sensexOptionChains).toBe(before.sensexOptionChains);
  });

  it('samples the spot history 5 s apart and ignores other indices', () => {
    const h = harness();
    for (const [dt, spot] of [[0, 1], [3000, 2], [6000, 3]]) {
      h.clock.now = T0 + dt;
      h.s().handleSpotUpdate({ index: 'sensex', spot });
    }
    h.s().handleSpotUpdate({ index: 'banknifty', spot: 5 });
    expect(h.s().sensexSpot).toBe(3);
    expect(h.s().sensexSpotHistory.map((p) => p.spot)).toEqual([1, 3]);
    expect(h.s().niftySpotHistory).toEqual([]);
  });
});

describe('snapshot and history from the service', () => {
  it('merges snapshot OI against the baseline, or against the held OI without one', () => {
    const h = harness();
    h.s().handleFullUpdate({ nifty_option_chains: { [EXPIRY]: chain } });
    h.s().seedBaseline('nifty', EXPIRY, { '240001': { oi: 900, ltp: 1, timestamp: 1 } });
    h.s().mergeOISnapshot('NIFTY', { '240001': { oi: 1400 }, '240502': { oi: 1700 } });
    const rows = h.s().niftyOptionChains[EXPIRY];
    expect(rows[0]).toMatchObject({ ce_oi: 1400, ce_oi_change: 500, pe_oi: 2000, pe_oi_change: 0 });
    expect(rows[1]).toMatchObject({ pe_oi: 1700, pe_oi_change: 200 });
  });

  it('adds only history the series does not cover yet, for the chosen expiry', () => {
    const h = harness();
    h.s().handleFullUpdate({ nifty_option_chains: { [EXPIRY]: chain } });
    h.s().seedOITimeSeriesFromHistory(
      'NIFTY',
      EXPIRY,
      {
        '240001': [{ time: T0 - 1000, oi: 1 }, { time: T0 + 1000, oi: 2, extra: 'x' }],
        '240002': [{ time: T0 + 1000, oi: 3 }],
        '555': [{ time: T0 + 1000, oi: 4 }],
      },
      { '240001': { strike: 24000, option_type: 'CE', expiry: EXPIRY }, '240002': { strike: 24000, option_type: 'PE', expiry: LATER } },
    );
    const series = h.s().oiTimeSeries.NIFTY[EXPIRY];
    // The day's earlier points go in front of the first live point, later ones after the last.
    expect(series['24000_CE']).toEqual([{ time: T0 - 1000, oi: 1 }, { time: T0, oi: 1000 }, { time: T0 + 1000, oi: 2 }]);
    expect(series['24000_PE']).toEqual([{ time: T0, oi: 2000 }]);
    h.s().seedOITimeSeriesFromHistory('NIFTY', EXPIRY, { '240001': [{ time: T0 - 1000, oi: 1 }, { time: T0 + 500, oi: 9 }] }, { '240001': { strike: 24000, option_type: 'CE', expiry: EXPIRY } });
    expect(h.s().oiTimeSeries.NIFTY[EXPIRY]['24000_CE']).toHaveLength(3);
  });
});

describe('saving and restoring the day', () => {
  it('writes once per 2 s with the state at the time of writing', () => {
    const h = harness();
    h.s().handleFullUpdate({ nifty_option_chains: { [EXPIRY]: chain } });
    h.s().handleOIUpdate({ index: 'nifty', expiry: EXPIRY, strike: 24000, option_type: 'CE', open_interest: 1111, instrument_id: 240001 });
    expect(h.timers.filter((t) => t.ms === 2000)).toHaveLength(1);
    h.s().setOiViewMode('intraday');
    h.timers.find((t) => t.ms === 2000)?.run();
    const saved = JSON.parse(h.backend.getItem(savedRecordKey(localDateKey(T0))) ?? '{}');
    expect(saved).toMatchObject({ date: localDateKey(T0), oiViewMode: 'intraday', selectedExpiry: EXPIRY });
    expect(saved.isConnected).toBeUndefined();
    const restored = decodeDayRecord(saved);
    // What waited to be folded into the previous values is in the record all the same.
    expect(restored.prevSnapshots[EXPIRY]['240001'].oi).toBe(1111);
    expect(restored.niftyOptionChains[EXPIRY][0].ce_oi).toBe(1111);
    h.timers.splice(0);
    h.s().persist();
    h.s().persist();
    expect(h.timers).toHaveLength(1);
  });

  it('restores today\'s record and continues its series, times to the second', () => {
    const first = harness();
    first.s().handleFullUpdate({ nifty_spot: 24000, nifty_option_chains: { [EXPIRY]: chain } });
    for (const [dt, oi] of [[6_000, 1200], [17_400, 900], [30_000, 905]]) {
      first.clock.now = T0 + dt;
      first.s().handleOIUpdate({ index: 'nifty', expiry: EXPIRY, strike: 24000, option_type: 'CE', open_interest: oi, instrument_id: 240001 });
    }
    expect(first.s().oiTimeSeries.NIFTY[EXPIRY]['24000_CE']).toHaveLength(4);
    first.runTimers();
    const second = harness(Object.fromEntries(first.backend.data));
    expect(second.s().hydrate()).toBe(true);
    expect(second.log.log).toHaveBeenCalledWith('[OIAnalysisStore] Hydrated from localStorage');
    expect(second.s().oiTimeSeries.NIFTY[EXPIRY]['24000_CE']).toEqual([
      { time: T0, oi: 1000 },
      { time: T0 + 6_000, oi: 1200 },
      { time: T0 + 17_000, oi: 900 },
      { time: T0 + 30_000, oi: 905 },
    ]);
    const ratios = (h: typeof first) => h.s().niftyPCRHistory[EXPIRY].map(({ pcr, totalCeOI, totalPeOI }) => [pcr, totalCeOI, totalPeOI]);
    expect(ratios(second)).toEqual(ratios(first));
    expect(second.s().baselineSnapshots).toEqual(first.s().baselineSnapshots);
    expect(second.s().selectedExpiry).toBe(EXPIRY);
    expect(second.s().sensexSpotHistory).toEqual([]);
    // The next live point keeps the 5 s spacing from the restored one.
    second.clock.now = T0 + 35_000;
    second.s().handleFullUpdate({ nifty_spot: 24000, nifty_option_chains: { [EXPIRY]: chain } });
    second.s().handleOIUpdate({ index: 'nifty', expiry: EXPIRY, strike: 24000, option_type: 'CE', open_interest: 950, instrument_id: 240001 });
    expect(second.s().oiTimeSeries.NIFTY[EXPIRY]['24000_CE']).toHaveLength(4);
  });

  it.each([
    ['a record of another day', JSON.stringify({ date: '2026-12-14', niftySpot: 5 }), false],
    ['text that is not JSON', '{oops', true],
    ['JSON that is not a record', '[1,2]', true],
  ])('removes %s and starts empty', (_name, text, logged) => {
    const key = savedRecordKey(localDateKey(T0));
    const h = harness({ [key]: text });
    expect(h.s().hydrate()).toBe(false);
    expect(h.backend.getItem(key)).toBeNull();
    expect(h.s().niftySpot).toBe(0);
    expect(h.log.error).toHaveBeenCalledTimes(logged ? 1 : 0);
  });

  it('falls back to the initial value for a field of the wrong shape', () => {
    const key = savedRecordKey(localDateKey(T0));
    const h = harness({ [key]: JSON.stringify({ date: localDateKey(T0), selectedIndex: 'BANKNIFTY', oiViewMode: 'intraday', niftySpotHistory: 'x' }) });
    expect(h.s().hydrate()).toBe(true);
    expect(h.s()).toMatchObject({ selectedIndex: 'NIFTY', oiViewMode: 'intraday', niftySpotHistory: [], oiTimeSeries: { NIFTY: {}, SENSEX: {} } });
  });

  it('keeps the shown expiry\'s series when the whole day no longer fits', () => {
    const written: Array<Record<string, unknown>> = [];
    const log = { log: vi.fn(), error: vi.fn() };
    const store = createOIAnalysisStore({
      now: () => T0,
      setTimer: (run) => void run(),
      storage: {
        read: () => null,
        write: (_key, value) => {
          const record = value as { oiTimeSeries: { NIFTY: Record<string, unknown> } };
          if (Object.keys(record.oiTimeSeries.NIFTY ?? {}).length > 1) return Object.assign(new Error('The quota has been exceeded.'), { name: 'QuotaExceededError' });
          written.push(record);
          return null;
        },
        remove: () => {},
      },
      log,
    });
    store.getState().handleFullUpdate({ nifty_option_chains: { [EXPIRY]: chain, [LATER]: chain } });
    expect(written).toHaveLength(1);
    expect(Object.keys((written[0].oiTimeSeries as { NIFTY: object }).NIFTY)).toEqual([EXPIRY]);
    expect(written[0].niftyOptionChains).toEqual(store.getState().niftyOptionChains);
    expect(log.error).toHaveBeenCalledTimes(1);
  });

  it('logs a failed write and keeps the state', () => {
    const h = harness();
    const store = createOIAnalysisStore({
      now: () => T0,
      setTimer: (run) => void run(),
      storage: { read: () => null, write: () => new Error('quota'), remove: () => {} },
      log: h.log,
    });
    store.getState().setSelectedExpiry(EXPIRY);
    store.getState().persist();
    expect(h.log.error).toHaveBeenCalledWith('[OIAnalysisStore] Persist failed:', new Error('quota'));
    expect(store.getState().selectedExpiry).toBe(EXPIRY);
  });
});
