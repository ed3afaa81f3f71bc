import { describe, expect, it, vi } from 'vitest';
import { createMemoryBackend } from '../../state/persistentStorage';
import { createOIAnalysisStore, localDateKey, savedRecordKey } from './oiAnalysisStore';
import { createHistoryLoader, refreshFromDb, runOIStartup, switchIndex, wireOIStream, type OIAnswer } from './oiStartup';

const NOW = new Date(2026, 11, 15, 11, 0).getTime();
const EXPIRY = '2026-12-22';

const chainRecord = {
  nifty_spot: 24012,
  sensex_spot: 80100,
  nifty_option_chains: { [EXPIRY]: [{ strike: 24000, ce_id: 11, pe_id: 12, ce_price: 100, pe_price: 90, ce_oi: 1000, pe_oi: 2000 }] },
  sensex_option_chains: { '2026-12-24': [{ strike: 80000, ce_id: 21, pe_id: 22, ce_price: 300, pe_price: 280, ce_oi: 50, pe_oi: 60 }] },
};

const ok = (body: unknown): OIAnswer => ({ answered: true, httpOk: true, status: 200, body });
const down = (): OIAnswer => ({ answered: false, error: new Error('connection refused') });

function setUp(answers: Record<string, () => OIAnswer>, saved: Record<string, string> = {}) {
  const backend = createMemoryBackend(saved);
  const store = createOIAnalysisStore({
    now: () => NOW,
    setTimer: () => undefined,
    storage: { read: (k) => backend.getItem(k), write: () => null, remove: (k) => backend.removeItem(k) },
    log: { log: () => {}, error: () => {} },
  });
  const asked: string[] = [];
  const request = vi.fn(async (path: string) => {
    asked.push(path);
    return (answers[path] ?? (() => ok({ success: false })))();
  });
  const log = { log: vi.fn(), error: vi.fn() };
  return { store, request, asked, log, deps: { store, request, log } };
}

const serviceAnswers = {
  '/oi_baseline/nifty': () => ok({ success: true, baseline: { [EXPIRY]: { '11': { oi: 600, ltp: 120, timestamp: 1 } } } }),
  '/oi_baseline/sensex': down,
  '/data': () => ok(chainRecord),
  '/oi_snapshot/nifty': () => ok({ success: true, data: { '11': { oi: 1300 }, '12': { oi: 2100 } } }),
  '/oi_history/nifty': () =>
    ok({ success: true, data: { '11': [{ time: NOW + 60_000, oi: 1250 }] }, instruments: { '11': { strike: 24000, option_type: 'CE', expiry: EXPIRY } } }),
};

describe('start-up', () => {
  it('seeds baselines, takes the chains, merges the snapshot and the day\'s history', async () => {
    const h = setUp(serviceAnswers);
    await runOIStartup(h.deps);
    const s = h.store.getState();
    expect(h.asked).toEqual(['/oi_baseline/nifty', '/oi_baseline/sensex', '/data', '/oi_snapshot/nifty', '/oi_history/nifty']);
    expect(s.niftyOptionChains[EXPIRY][0]).toMatchObject({ ce_oi: 1300, ce_oi_change: 700, pe_oi: 2100 });
    expect(s.oiTimeSeries.NIFTY[EXPIRY]['24000_CE']).toEqual([{ time: NOW, oi: 1000 }, { time: NOW + 60_000, oi: 1250 }]);
    expect(h.log.log.mock.calls.map((c) => c[0])).toEqual([
      '[OIAnalysis] Merged OI snapshot: 2 instruments',
      '[OIAnalysis] OI history API: 1 instruments, 1 mapped from master.db',
    ]);
    expect(h.log.error).not.toHaveBeenCalled();
  });

  it('skips the baselines when the day was restored', async () => {
    const date = localDateKey(NOW);
    const h = setUp(serviceAnswers, { [savedRecordKey(date)]: JSON.stringify({ date, selectedIndex: 'SENSEX' }) });
    await runOIStartup(h.deps);
    expect(h.asked).toEqual(['/data', '/oi_snapshot/sensex', '/oi_history/sensex']);
    expect(h.log.log).toHaveBeenCalledWith('[OIAnalysis] Hydrated from localStorage');
  });

  it('logs what cannot be reached, skips what the service refuses and carries on', async () => {
    const h = setUp({
      '/data': down,
      '/oi_snapshot/nifty': () => ({ answered: true, httpOk: false, status: 500, body: null }),
    });
    await runOIStartup(h.deps);
    expect(h.log.error.mock.calls.map((c) => c[0])).toEqual(['[OIAnalysis] Failed to fetch initial data:']);
    // No chain, so no expiry, so no history request.
    expect(h.asked).toEqual(['/oi_baseline/nifty', '/oi_baseline/sensex', '/data', '/oi_snapshot/nifty']);
    await refreshFromDb({ ...h.deps, request: async () => down() });
    expect(h.log.error).toHaveBeenLastCalledWith('[OIAnalysis] Refresh from DB failed:', new Error('connection refused'));
  });
});

describe('the day\'s OI history', () => {
  const LATER = '2026-12-29';
  const niftyHistory = () =>
    ok({
      success: true,
      data: { '11': [{ time: NOW - 60_000, oi: 900 }], '31': [{ time: NOW - 60_000, oi: 40 }] },
      instruments: { '11': { strike: 24000, option_type: 'CE', expiry: EXPIRY }, '31': { strike: 24100, option_type: 'CE', expiry: LATER } },
    });

  it('fills every expiry the window holds from one answer, and asks once per index', async () => {
    const h = setUp({ '/oi_history/nifty': niftyHistory, '/oi_history/sensex': down });
    h.store.getState().handleFullUpdate({ ...chainRecord, nifty_option_chains: { ...chainRecord.nifty_option_chains, [LATER]: [{ strike: 24100, ce_id: 31, ce_price: 5, ce_oi: 50 }] } });
    const history = createHistoryLoader(h.deps);
    await history.load('NIFTY', EXPIRY);
    await history.load('NIFTY', EXPIRY);
    const series = h.store.getState().oiTimeSeries.NIFTY;
    expect(series[EXPIRY]['24000_CE']).toEqual([{ time: NOW - 60_000, oi: 900 }, { time: NOW, oi: 1000 }]);
    expect(series[LATER]['24100_CE']).toEqual([{ time: NOW - 60_000, oi: 40 }, { time: NOW, oi: 50 }]);
    // A service that could not be reached is asked again at the next switch.
    await history.load('SENSEX');
    await history.load('SENSEX');
    expect(h.asked).toEqual(['/oi_history/nifty', '/oi_history/sensex', '/oi_history/sensex']);
    expect(h.log.error).toHaveBeenCalledWith('[OIAnalysis] Failed to fetch OI history:', new Error('connection refused'));
  });
});

describe('index switch and stream', () => {
  it('selects the other index\'s first expiry, or keeps the expiry when it has no chains', () => {
    const h = setUp({});
    h.store.getState().handleFullUpdate({ nifty_option_chains: chainRecord.nifty_option_chains });
    switchIndex(h.store, 'SENSEX');
    expect(h.store.getState()).toMatchObject({ selectedIndex: 'SENSEX', selectedExpiry: EXPIRY });
    h.store.getState().handleFullUpdate(chainRecord);
    switchIndex(h.store, 'NIFTY');
    switchIndex(h.store, 'SENSEX');
    expect(h.store.getState()).toMatchObject({ selectedIndex: 'SENSEX', selectedExpiry: '2026-12-24' });
  });

  it('hands each event to its operation and stops when unwired', () => {
    const h = setUp({});
    const listeners = new Map<string, (p: unknown) => void>();
    const unwire = wireOIStream({ subscribe: (e, l) => (listeners.set(e, l), () => listeners.delete(e)) }, h.store);
    listeners.get('option_chain_update')?.(chainRecord);
    expect(h.store.getState().isConnected).toBe(true);
    listeners.get('oi_update')?.({ index: 'nifty', expiry: EXPIRY, strike: 24000, option_type: 'PE', open_interest: 2500, instrument_id: 12 });
    listeners.get('spot_update')?.({ index: 'nifty', spot: 24100 });
    listeners.get('status')?.({ connected: false, status: 'Disconnected' });
    expect(h.store.getState()).toMatchObject({ isConnected: false, niftySpot: 24100 });
    expect(h.store.getState().niftyOptionChains[EXPIRY][0]).toMatchObject({ pe_oi: 2500, pe_oi_change: 500 });
    unwire();
    expect(listeners.size).toBe(0);
  });

  it('applies a tick\'s deltas together, before any event that came after them', () => {
    const h = setUp({});
    const listeners = new Map<string, (p: unknown) => void>();
    const later: Array<() => void> = [];
    wireOIStream({ subscribe: (e, l) => (listeners.set(e, l), () => listeners.delete(e)) }, h.store, (run) => void later.push(run));
    listeners.get('option_chain_update')?.(chainRecord);
    const applyDeltas = vi.spyOn(h.store.getState(), 'applyDeltas');
    const delta = (price: number) => ({ index: 'nifty', expiry: EXPIRY, strike: 24000, option_type: 'CE', price, instrument_id: 11 });
    listeners.get('option_chain_delta')?.(delta(101));
    listeners.get('option_chain_delta')?.(delta(102));
    expect(h.store.getState().niftyOptionChains[EXPIRY][0].ce_price).toBe(100);
    later.splice(0).forEach((run) => run());
    expect(applyDeltas).toHaveBeenCalledTimes(1);
    expect(h.store.getState().niftyOptionChains[EXPIRY][0].ce_price).toBe(102);
    // A full update right behind a delta replaces the row the delta changed, as it would in turn.
    listeners.get('option_chain_delta')?.(delta(103));
    listeners.get('option_chain_update')?.(chainRecord);
    later.splice(0).forEach((run) => run());
    expect(h.store.getState().niftyOptionChains[EXPIRY][0].ce_price).toBe(100);
  });
});
