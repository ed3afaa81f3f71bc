// The dashboard's chart list: which charts it shows, the id the next one gets, the strike
// lists the add-chart dialog offers, and the list's saved form across restarts.
import { createStore } from 'zustand/vanilla';
import { isRecord, readDecimalOrNull } from '../../services/fieldReading';
import { SPOT_IDS } from '../chart/liveTicks';

export const DASHBOARD_KEY = 'chartDashboard_charts';
export const MAX_CHARTS = 6;

export type DashboardIndex = 'NIFTY' | 'SENSEX';

export interface ChartEntry {
  /** Given once and never reused, also across restarts. */
  id: number;
  instrumentId: number;
  underlying: DashboardIndex;
  optionType: 'CE' | 'PE' | 'SPOT';
  strike: string;
}

export interface StrikeRow {
  strike: number;
  ce_id: number;
  pe_id: number;
}

export interface SavedDashboard {
  charts: ChartEntry[];
  nextId: number;
}

export interface DashboardStorage {
  readText(key: string, onError: (error: unknown) => void): string | null;
  write(key: string, value: unknown): Error | null;
}

function readEntry(value: unknown): ChartEntry | null {
  if (!isRecord(value)) return null;
  const id = readDecimalOrNull(value.id);
  const instrumentId = readDecimalOrNull(value.instrumentId);
  if (id === null || instrumentId === null || !Number.isInteger(id) || !Number.isFinite(instrumentId)) return null;
  const underlying = value.underlying === 'SENSEX' ? 'SENSEX' : 'NIFTY';
  const optionType = value.optionType === 'CE' || value.optionType === 'PE' ? value.optionType : 'SPOT';
  return { id, instrumentId, underlying, optionType, strike: String(value.strike ?? 'SPOT') };
}

/**
 * The saved list, or an empty one. Entries that are not chart records are dropped, at most
 * six are kept, and `nextId` never falls to an id already in use, so a hand-edited or older
 * record cannot make two charts share an id.
 */
export function loadDashboard(storage: DashboardStorage, logError: (...parts: unknown[]) => void = console.error): SavedDashboard {
  const empty = { charts: [], nextId: 1 };
  const text = storage.readText(DASHBOARD_KEY, (error) => logError('Error loading saved charts:', error));
  if (text === null) return empty;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (error) {
    logError('Error loading saved charts:', error);
    return empty;
  }
  if (!isRecord(parsed) || !Array.isArray(parsed.charts)) {
    logError('Error loading saved charts:', new Error('saved record has no chart list'));
    return empty;
  }
  const charts = parsed.charts.map(readEntry).filter((entry): entry is ChartEntry => entry !== null).slice(0, MAX_CHARTS);
  const highest = charts.reduce((max, entry) => Math.max(max, entry.id), 0);
  const saved = readDecimalOrNull(parsed.nextId);
  const nextId = Math.max(saved !== null && Number.isInteger(saved) && saved > 0 ? saved : 1, highest + 1);
  return { charts, nextId };
}

/** The front expiry's rows of one index from the `/data` answer; the list form wins. */
export function readStrikeList(answer: unknown, index: DashboardIndex): StrikeRow[] {
  if (!isRecord(answer)) return [];
  const prefix = index === 'SENSEX' ? 'sensex' : 'nifty';
  let rows: unknown = answer[`${prefix}_option_chain`];
  if (!Array.isArray(rows)) {
    const chains = answer[`${prefix}_option_chains`];
    if (isRecord(chains)) {
      const front = Object.keys(chains).sort()[0];
      rows = front === undefined ? [] : chains[front];
    }
  }
  if (!Array.isArray(rows)) return [];
  const list: StrikeRow[] = [];
  for (const row of rows) {
    if (!isRecord(row)) continue;
    const strike = readDecimalOrNull(row.strike);
    if (strike === null) continue;
    list.push({ strike, ce_id: readDecimalOrNull(row.ce_id) ?? 0, pe_id: readDecimalOrNull(row.pe_id) ?? 0 });
  }
  return list;
}

export interface ChartChoice {
  index: DashboardIndex;
  /** "SPOT" or the strike as listed in the dialog. */
  strike: string;
  optionType: 'CE' | 'PE';
}

/** The entry a dialog choice makes (without its id), or null when the strike is not held. */
export function entryForChoice(choice: ChartChoice, strikes: readonly StrikeRow[]): Omit<ChartEntry, 'id'> | null {
  if (choice.strike === 'SPOT') {
    return { instrumentId: SPOT_IDS[choice.index], underlying: choice.index, optionType: 'SPOT', strike: 'SPOT' };
  }
  const wanted = Number(choice.strike);
  const row = strikes.find((candidate) => candidate.strike === wanted);
  if (!row) return null;
  return { instrumentId: choice.optionType === 'CE' ? row.ce_id : row.pe_id, underlying: choice.index, optionType: choice.optionType, strike: choice.strike };
}

export interface DashboardState extends SavedDashboard {
  strikes: Record<DashboardIndex, StrikeRow[]>;
  /** Adds the chosen chart; false (and nothing added) when it cannot be made. */
  addChart(choice: ChartChoice): boolean;
  removeChart(id: number): void;
  setStrikes(index: DashboardIndex, rows: StrikeRow[]): void;
}

export function createDashboardStore(storage: DashboardStorage, log: { error: (...parts: unknown[]) => void } = console) {
  const initial = loadDashboard(storage, log.error);
  const store = createStore<DashboardState>()((set, get) => ({
    ...initial,
    strikes: { NIFTY: [], SENSEX: [] },
    addChart(choice) {
      const { charts, nextId, strikes } = get();
      if (charts.length >= MAX_CHARTS) return false;
      const entry = entryForChoice(choice, strikes[choice.index]);
      if (!entry) {
        log.error('Strike not found:', choice.strike);
        return false;
      }
      set({ charts: [...charts, { ...entry, id: nextId }], nextId: nextId + 1 });
      return true;
    },
    removeChart(id) {
      set({ charts: get().charts.filter((entry) => entry.id !== id) });
    },
    setStrikes(index, rows) {
      // An empty answer leaves what is held.
      if (rows.length === 0) return;
      set({ strikes: { ...get().strikes, [index]: rows } });
    },
  }));
  store.subscribe((state, previous) => {
    if (state.charts === previous.charts && state.nextId === previous.nextId) return;
    const failed = storage.write(DASHBOARD_KEY, { charts: state.charts, nextId: state.nextId });
    if (failed) log.error('Error saving charts:', failed);
  });
  return store;
}

export type DashboardStore = ReturnType<typeof createDashboardStore>;
