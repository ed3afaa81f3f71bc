// How the OI window fills its store: the start-up requests to the market data service, the
// "Refresh DB" request, the index switch and the stream's events. Requests and the stream
// are passed in, so tests drive all of it without a network.
import { isRecord } from '../../services/fieldReading';
import { globalFetch, requestJson, trimBase, type FetchLike } from '../../services/httpJson';
import { marketDataPaths, type SpotIndex } from '../../services/marketDataRequests';
import { getServiceAddresses } from '../../services/serviceAddresses';
import { getFirstExpiry, type OIAnalysisStore, type OIIndex } from './oiAnalysisStore';
import { expandChainRecord } from './oiStreamDigest';

/**
 * One GET. `answered` means a response came back (whatever its status); a service that
 * answers with an error status is skipped quietly, one that cannot be reached is logged.
 */
export type OIAnswer = { answered: true; httpOk: boolean; status: number; body: unknown } | { answered: false; error: unknown };
export type OIRequest = (path: string) => Promise<OIAnswer>;

export function createOIRequest(fetchImpl: FetchLike = globalFetch, baseUrl?: string): OIRequest {
  return async (path) => {
    const base = trimBase(baseUrl ?? getServiceAddresses().marketDataBaseUrl);
    const outcome = await requestJson(fetchImpl, `${base}${path}`, { method: 'GET', mapHttpErrors: true });
    if (outcome.kind === 'answer') return { answered: true, httpOk: true, status: 200, body: outcome.body };
    if (outcome.kind === 'http-error') return { answered: true, httpOk: false, status: outcome.status, body: null };
    return { answered: false, error: outcome.error };
  };
}

export interface OIStartupDeps {
  store: OIAnalysisStore;
  request: OIRequest;
  log?: Pick<Console, 'log' | 'error'>;
  /** The window's one loader, so an index switch does not ask again for what start-up got. */
  history?: HistoryLoader;
}

function lower(index: OIIndex): SpotIndex {
  return index === 'NIFTY' ? 'nifty' : 'sensex';
}

/** The map a baseline, snapshot or history answer carries, or null when it is to be skipped. */
function successMap(answer: OIAnswer, field: string): Record<string, unknown> | null {
  if (!answer.answered || !answer.httpOk || !isRecord(answer.body) || answer.body.success === false) return null;
  const map = answer.body[field];
  return isRecord(map) ? map : null;
}

async function seedBaselines({ store, request }: OIStartupDeps): Promise<void> {
  const indices: SpotIndex[] = ['nifty', 'sensex'];
  const answers = await Promise.all(indices.map((index) => request(marketDataPaths.oiBaseline(index))));
  answers.forEach((answer, at) => {
    const baseline = successMap(answer, 'baseline');
    if (!baseline) return;
    for (const [expiry, entries] of Object.entries(baseline)) store.getState().seedBaseline(indices[at], expiry, entries);
  });
}

async function mergeSnapshot({ store, request }: OIStartupDeps): Promise<number | null> {
  const index = store.getState().selectedIndex;
  const answer = await request(marketDataPaths.oiSnapshot(lower(index)));
  if (!answer.answered) throw answer.error;
  const data = successMap(answer, 'data');
  if (!data) return null;
  store.getState().mergeOISnapshot(index, data);
  return Object.keys(data).length;
}

/**
 * Start-up, one step after another; the stream is already connected, so its events keep
 * arriving in between. A step that fails is logged and the next one runs.
 */
export async function runOIStartup(deps: OIStartupDeps): Promise<void> {
  const { store, request } = deps;
  const log = deps.log ?? console;
  const restored = store.getState().hydrate();
  if (restored) log.log('[OIAnalysis] Hydrated from localStorage');
  else {
    try {
      await seedBaselines(deps);
    } catch (error) {
      log.error('[OIAnalysis] Failed to fetch baseline:', error);
    }
  }

  const data = await request(marketDataPaths.data());
  if (!data.answered) log.error('[OIAnalysis] Failed to fetch initial data:', data.error);
  else if (!data.httpOk) log.error('[OIAnalysis] Failed to fetch initial data:', new Error(`HTTP ${data.status}`));
  else store.getState().handleFullUpdate(data.body);

  try {
    const merged = await mergeSnapshot(deps);
    if (merged !== null) log.log(`[OIAnalysis] Merged OI snapshot: ${merged} instruments`);
  } catch (error) {
    log.error('[OIAnalysis] Failed to fetch OI snapshot:', error);
  }

  const { selectedIndex, selectedExpiry } = store.getState();
  if (selectedExpiry === null) return;
  await (deps.history ?? createHistoryLoader(deps)).load(selectedIndex, selectedExpiry);
}

export interface HistoryLoader {
  /**
   * The index's OI history from the service, once per window: the answer covers every
   * expiry of the index, so each expiry the window holds gets its series from it, `first`
   * (the shown one) before the others.
   */
  load(index: OIIndex, first?: string): Promise<void>;
}

export function createHistoryLoader(deps: OIStartupDeps): HistoryLoader {
  const { store, request } = deps;
  const log = deps.log ?? console;
  const asked = new Set<OIIndex>();
  return {
    async load(index, first) {
      if (asked.has(index)) return;
      asked.add(index);
      const history = await request(marketDataPaths.oiHistory(lower(index)));
      if (!history.answered) {
        asked.delete(index);
        log.error('[OIAnalysis] Failed to fetch OI history:', history.error);
        return;
      }
      const points = successMap(history, 'data');
      if (!points) return;
      const body = history.body as Record<string, unknown>;
      const instruments = isRecord(body.instruments) ? body.instruments : {};
      log.log(`[OIAnalysis] OI history API: ${Object.keys(points).length} instruments, ${Object.keys(instruments).length} mapped from master.db`);
      const held = Object.keys(index === 'NIFTY' ? store.getState().niftyOptionChains : store.getState().sensexOptionChains).sort();
      const expiries = first !== undefined ? [first, ...held.filter((e) => e !== first)] : held;
      for (const expiry of expiries) store.getState().seedOITimeSeriesFromHistory(index, expiry, points, instruments);
    },
  };
}

/** "Refresh DB": the selected index's OI as the service last stored it. */
export async function refreshFromDb(deps: OIStartupDeps): Promise<void> {
  const log = deps.log ?? console;
  try {
    const merged = await mergeSnapshot(deps);
    if (merged !== null) log.log(`[OIAnalysis] Refreshed from DB: ${merged} instruments`);
  } catch (error) {
    log.error('[OIAnalysis] Refresh from DB failed:', error);
  }
}

/** The index toggle: that index's first expiry comes with it when it has chains. */
export function switchIndex(store: OIAnalysisStore, index: OIIndex): void {
  const state = store.getState();
  state.setSelectedIndex(index);
  const first = getFirstExpiry(index === 'NIFTY' ? state.niftyOptionChains : state.sensexOptionChains);
  if (first !== null) state.setSelectedExpiry(first);
}

export interface OIStream {
  subscribe(event: string, listener: (payload: unknown) => void): () => void;
}

/**
 * The window's market data events, each handed to its store operation; returns the unwiring.
 * Price deltas are held until the stream's current batch is handled (a tick's deltas arrive
 * as one list, handed over one by one) and applied together; any other event applies what is
 * held first, so the store sees everything in the order it came.
 */
export function wireOIStream(stream: OIStream, store: OIAnalysisStore, later: (run: () => void) => void = queueMicrotask): () => void {
  const s = () => store.getState();
  let held: unknown[] = [];
  const applyHeld = () => {
    if (held.length === 0) return;
    const deltas = held;
    held = [];
    s().applyDeltas(deltas);
  };
  const after = (apply: (payload: unknown) => void) => (payload: unknown) => {
    applyHeld();
    apply(payload);
  };
  const offs = [
    stream.subscribe(
      'status',
      after((payload) => {
        if (isRecord(payload)) s().setConnected(payload.connected === true);
      }),
    ),
    stream.subscribe(
      'option_chain_update',
      after((payload) => {
        s().setConnected(true);
        // The window's worker sends the chain digested; a socket on the page, as the service sent it.
        s().handleFullUpdate(expandChainRecord(payload));
      }),
    ),
    stream.subscribe('option_chain_delta', (payload) => {
      held.push(payload);
      if (held.length === 1) later(applyHeld);
    }),
    stream.subscribe('spot_update', after((payload) => s().handleSpotUpdate(payload))),
    stream.subscribe('oi_update', after((payload) => s().handleOIUpdate(payload))),
  ];
  return () => {
    offs.forEach((off) => off());
    held = [];
  };
}
