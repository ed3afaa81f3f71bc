// The terminal window's live picture of the market: spots, every streamed expiry of both
// indices, the ATM strikes, the one long-lived LTP map and the market data status. Fed
// by the market data stream; read by every panel and strategy.
//
// Deltas arrive for every tick of every subscribed leg, so a delta touches one row list
// and writes the LTP map in place; the map is never rebuilt or copied outside a full
// update, and readers learn of its changes through `ltpVersion`.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { isRecord, readDecimal } from '../services/fieldReading';

export interface Greeks {
  iv?: number;
  delta?: number;
  gamma?: number;
  theta?: number;
  vega?: number;
  rho?: number;
}

export type InstrumentId = number;

export interface ChainRow {
  strike: number;
  ce_id?: InstrumentId;
  pe_id?: InstrumentId;
  ce_price?: number;
  pe_price?: number;
  straddle?: number;
  ce_oi?: number;
  pe_oi?: number;
  ce_oi_change?: number;
  pe_oi_change?: number;
  ce_greeks?: Greeks;
  pe_greeks?: Greeks;
}

export type OptionChains = Readonly<Record<string, readonly ChainRow[]>>;
export type LtpMap = Map<InstrumentId, number>;

export interface MarketStatus {
  connected: boolean;
  status: string;
}

export interface FullUpdate {
  nifty_spot?: number;
  sensex_spot?: number;
  nifty_option_chains?: OptionChains;
  sensex_option_chains?: OptionChains;
  timestamp?: string;
  marketdata_status?: string;
}

export interface ChainDelta {
  index: string;
  expiry: string;
  strike: number | string;
  option_type: string;
  price: number;
  instrument_id: InstrumentId;
  greeks?: Greeks;
}

export interface SpotUpdate {
  index: string;
  spot: number;
}

export interface OIUpdate {
  index: string;
  expiry: string;
  strike: number | string;
  option_type: string;
  open_interest: number;
  instrument_id: InstrumentId;
}

export interface OptionChainState {
  niftySpot: number;
  sensexSpot: number;
  niftyOptionChains: OptionChains;
  sensexOptionChains: OptionChains;
  atmNiftyStrike: number | null;
  atmSensexStrike: number | null;
  ltpMap: LtpMap;
  ltpVersion: number;
  marketStatus: MarketStatus;
  timestamp: string;
  handleFullUpdate(update: FullUpdate): void;
  applyDelta(delta: ChainDelta): void;
  /** The deltas of one message, in order, published as one change: the same state as applying each. */
  applyDeltas(deltas: readonly unknown[]): void;
  handleSpotUpdate(update: SpotUpdate): void;
  handleOIUpdate(update: OIUpdate): void;
  /** The OI updates of one message, in order, published as one change: the same state as handling each. */
  applyOIUpdates(updates: readonly unknown[]): void;
  setMarketStatus(status: MarketStatus): void;
}

export type OptionChainStore = StoreApi<OptionChainState>;

export const ATM_RECOMPUTE_DELAY_MS = 500;

const isPositive = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value) && value > 0;

/** A price delta written into a row the caller owns (a copy): its leg's price, id and greeks, and the straddle. */
function writeDelta(row: ChainRow, delta: ChainDelta): void {
  if (delta.option_type === 'CE') {
    row.ce_price = delta.price;
    row.ce_id = delta.instrument_id;
    if (delta.greeks) row.ce_greeks = delta.greeks;
  } else {
    row.pe_price = delta.price;
    row.pe_id = delta.instrument_id;
    if (delta.greeks) row.pe_greeks = delta.greeks;
  }
  row.straddle = (row.ce_price || 0) + (row.pe_price || 0);
}

/** An OI update written into a row the caller owns: the leg's OI and its change since the OI the row held. */
function writeOIUpdate(row: ChainRow, update: OIUpdate): void {
  const held = update.option_type === 'CE' ? row.ce_oi : row.pe_oi;
  const change = held === undefined || held === null ? 0 : update.open_interest - held;
  if (update.option_type === 'CE') {
    row.ce_oi_change = change;
    row.ce_oi = update.open_interest;
  } else {
    row.pe_oi_change = change;
    row.pe_oi = update.open_interest;
  }
}

/** The strike whose call and put premiums are closest; the first row wins a tie. */
export function findAtmStrike(rows: unknown): number | null {
  if (!Array.isArray(rows) || rows.length === 0) return null;
  let best: ChainRow | null = null;
  let bestDiff = Number.POSITIVE_INFINITY;
  for (const row of rows as ChainRow[]) {
    if (!row || !isPositive(row.ce_price) || !isPositive(row.pe_price)) continue;
    const diff = Math.abs(row.ce_price - row.pe_price);
    if (diff < bestDiff) {
      best = row;
      bestDiff = diff;
    }
  }
  return best ? best.strike : null;
}

/** First expiry key in plain text order; ISO keys make that the nearest date. */
export function getFrontExpiry(chains: OptionChains | null | undefined): string | null {
  if (!chains) return null;
  let front: string | null = null;
  for (const key of Object.keys(chains)) if (front === null || key < front) front = key;
  return front;
}

const isChainMap = (value: unknown): value is OptionChains => isRecord(value);

function fillLtpMap(target: LtpMap, ...chainMaps: OptionChains[]): LtpMap {
  for (const chains of chainMaps) {
    for (const rows of Object.values(chains)) {
      if (!Array.isArray(rows)) continue;
      for (const row of rows as readonly (ChainRow | null)[]) {
        // One bad row must not abort the refill: the map was emptied just before.
        if (!row || typeof row !== 'object') continue;
        if (row.ce_id && row.ce_price) target.set(row.ce_id, row.ce_price);
        if (row.pe_id && row.pe_price) target.set(row.pe_id, row.pe_price);
      }
    }
  }
  return target;
}

export function buildLtpMap(niftyChains: OptionChains, sensexChains: OptionChains): LtpMap {
  return fillLtpMap(new Map(), niftyChains ?? {}, sensexChains ?? {});
}

// Events carry strikes as numbers or text; "23500" and 23500 are the same strike.
function sameStrike(held: unknown, sent: unknown): boolean {
  if (held === sent) return true;
  if (held === null || held === undefined || sent === null || sent === undefined) return false;
  return Number(held) === Number(sent);
}

function findRow(rows: readonly ChainRow[], optionType: string, instrumentId: unknown, strike: unknown): number {
  const byId = rows.findIndex((row) => isRecord(row) && (optionType === 'CE' ? row.ce_id : row.pe_id) === instrumentId);
  return byId >= 0 ? byId : rows.findIndex((row) => isRecord(row) && sameStrike(row.strike, strike));
}

/** Where each leg id first occurs in a list, as findRow would find it by id. */
function indexLegIds(rows: readonly ChainRow[], optionType: string): Map<unknown, number> {
  const at = new Map<unknown, number>();
  rows.forEach((row, i) => {
    if (!isRecord(row)) return;
    const id = optionType === 'CE' ? row.ce_id : row.pe_id;
    if (!at.has(id)) at.set(id, i);
  });
  return at;
}

function atmOfFront(chains: OptionChains): number | null | undefined {
  const front = getFrontExpiry(chains);
  return front === null ? undefined : findAtmStrike(chains[front]);
}

type ChainKey = 'niftyOptionChains' | 'sensexOptionChains';

/** What locates a leg's row: the fields every per-leg stream event carries. */
interface LegEvent {
  index: string;
  expiry: string;
  option_type: string;
  instrument_id: unknown;
  strike: unknown;
}

/**
 * Applies `edit` to the row of each event, in order, on copies, and returns the chains to
 * publish. A message of a tick's events touches most rows of every expiry; publishing each
 * would copy a list and wake every reader per event, so each touched list and row is copied
 * once here and the result published once. Events that are not records or find no row are
 * skipped, as one at a time they would change nothing.
 */
function editRowsInOrder<E extends LegEvent>(
  state: OptionChainState,
  events: readonly unknown[],
  edit: (row: ChainRow, event: E) => void,
): { touched: Partial<Record<ChainKey, OptionChains>>; applied: number } {
  interface Touched {
    key: ChainKey;
    expiry: string;
    rows: ChainRow[];
    copied: Set<number>;
    // Built on the list's second event; a tick's events would otherwise scan it once each.
    ids: Partial<Record<'CE' | 'PE', Map<unknown, number>>>;
    seen: number;
  }
  const lists = new Map<string, Touched>();
  let applied = 0;
  for (const item of events) {
    if (!isRecord(item)) continue;
    const event = item as unknown as E;
    const key: ChainKey = event.index === 'nifty' ? 'niftyOptionChains' : 'sensexOptionChains';
    const chains = state[key];
    const listKey = `${key}|${event.expiry}`;
    let list = lists.get(listKey);
    if (!list) {
      const rows = Object.prototype.hasOwnProperty.call(chains, event.expiry) ? chains[event.expiry] : undefined;
      if (!Array.isArray(rows)) continue;
      list = { key, expiry: event.expiry, rows: rows.slice(), copied: new Set(), ids: {}, seen: 0 };
      lists.set(listKey, list);
    }
    const side = event.option_type === 'CE' ? 'CE' : 'PE';
    // A lone event scans as it always did; an index pays only for a list seen again.
    const ids = list.seen > 0 ? (list.ids[side] ??= indexLegIds(list.rows, side)) : undefined;
    list.seen += 1;
    const at = ids?.get(event.instrument_id) ?? findRow(list.rows, side, event.instrument_id, event.strike);
    if (at < 0) continue;
    if (!list.copied.has(at)) {
      list.rows[at] = { ...list.rows[at]! };
      list.copied.add(at);
    }
    const row = list.rows[at]!;
    // A row found by strike holds another leg id, which the edit may replace: ids may have
    // moved, so the list is indexed again when next needed.
    if ((side === 'CE' ? row.ce_id : row.pe_id) !== event.instrument_id) delete list.ids[side];
    edit(row, event);
    applied += 1;
  }
  const touched: Partial<Record<ChainKey, OptionChains>> = {};
  for (const { key, expiry, rows } of lists.values()) {
    touched[key] = { ...(touched[key] ?? state[key]), [expiry]: rows };
  }
  return { touched, applied };
}

export function createOptionChainStore(): OptionChainStore {
  let atmTimer: ReturnType<typeof setTimeout> | null = null;

  return createStore<OptionChainState>()((set, get) => {
    const recomputeAtm = () => {
      atmTimer = null;
      const state = get();
      const next: Partial<OptionChainState> = {};
      const nifty = atmOfFront(state.niftyOptionChains);
      const sensex = atmOfFront(state.sensexOptionChains);
      if (nifty !== undefined) next.atmNiftyStrike = nifty;
      if (sensex !== undefined) next.atmSensexStrike = sensex;
      set(next);
    };

    // Locates the row an event refers to and publishes a copy of its list with that row
    // replaced; other expiries and rows keep their identity.
    const replaceRow = (payload: { index: string; expiry: string; option_type: string; instrument_id: unknown; strike: unknown }, update: (row: ChainRow) => ChainRow): Partial<OptionChainState> | null => {
      const key: ChainKey = payload.index === 'nifty' ? 'niftyOptionChains' : 'sensexOptionChains';
      const chains = get()[key];
      const rows = Object.prototype.hasOwnProperty.call(chains, payload.expiry) ? chains[payload.expiry] : undefined;
      if (!Array.isArray(rows)) return null;
      const at = findRow(rows, payload.option_type, payload.instrument_id, payload.strike);
      if (at < 0) return null;
      const nextRows = rows.slice();
      nextRows[at] = update(rows[at]!);
      return { [key]: { ...chains, [payload.expiry]: nextRows } };
    };

    return {
      niftySpot: 0,
      sensexSpot: 0,
      niftyOptionChains: {},
      sensexOptionChains: {},
      atmNiftyStrike: null,
      atmSensexStrike: null,
      ltpMap: new Map(),
      ltpVersion: 0,
      marketStatus: { connected: false, status: 'Unknown' },
      timestamp: 'Waiting for data...',

      handleFullUpdate(update) {
        if (typeof update !== 'object' || update === null) return;
        const state = get();
        const next: Partial<OptionChainState> = {};
        if (update.nifty_spot) next.niftySpot = update.nifty_spot;
        if (update.sensex_spot) next.sensexSpot = update.sensex_spot;
        if (isChainMap(update.nifty_option_chains)) {
          next.niftyOptionChains = update.nifty_option_chains;
          const atm = atmOfFront(update.nifty_option_chains);
          if (atm !== undefined) next.atmNiftyStrike = atm;
        }
        if (isChainMap(update.sensex_option_chains)) {
          next.sensexOptionChains = update.sensex_option_chains;
          const atm = atmOfFront(update.sensex_option_chains);
          if (atm !== undefined) next.atmSensexStrike = atm;
        }
        if (update.timestamp !== undefined && update.timestamp !== null) next.timestamp = `Last Updated: ${update.timestamp}`;
        if (typeof update.marketdata_status === 'string') {
          next.marketStatus = { connected: update.marketdata_status === 'Connected', status: update.marketdata_status };
        }
        state.ltpMap.clear();
        fillLtpMap(state.ltpMap, next.niftyOptionChains ?? state.niftyOptionChains, next.sensexOptionChains ?? state.sensexOptionChains);
        next.ltpVersion = state.ltpVersion + 1;
        set(next);
      },

      applyDelta(delta) {
        if (!isRecord(delta)) return;
        const next = replaceRow(delta, (row) => {
          const copy: ChainRow = { ...row };
          writeDelta(copy, delta);
          return copy;
        });
        if (!next) return;
        const state = get();
        state.ltpMap.set(delta.instrument_id, delta.price);
        next.ltpVersion = state.ltpVersion + 1;
        set(next);
        if (atmTimer === null) atmTimer = setTimeout(recomputeAtm, ATM_RECOMPUTE_DELAY_MS);
      },

      applyDeltas(deltas) {
        if (deltas.length === 1) {
          get().applyDelta(deltas[0] as ChainDelta);
          return;
        }
        const state = get();
        const { touched, applied } = editRowsInOrder<ChainDelta>(state, deltas, (row, payload) => {
          writeDelta(row, payload);
          state.ltpMap.set(payload.instrument_id, payload.price);
        });
        if (applied === 0) return;
        set({ ...touched, ltpVersion: state.ltpVersion + applied });
        if (atmTimer === null) atmTimer = setTimeout(recomputeAtm, ATM_RECOMPUTE_DELAY_MS);
      },

      handleSpotUpdate(update) {
        if (!isRecord(update)) return;
        if (update.index === 'nifty') set({ niftySpot: readDecimal(update.spot) });
        else if (update.index === 'sensex') set({ sensexSpot: readDecimal(update.spot) });
      },

      handleOIUpdate(update) {
        if (!isRecord(update)) return;
        const next = replaceRow(update, (row) => {
          const copy: ChainRow = { ...row };
          writeOIUpdate(copy, update);
          return copy;
        });
        if (next) set(next);
      },

      applyOIUpdates(updates) {
        if (updates.length === 1) {
          get().handleOIUpdate(updates[0] as OIUpdate);
          return;
        }
        // Each against the row as the earlier updates of the same message left it.
        const { touched, applied } = editRowsInOrder<OIUpdate>(get(), updates, writeOIUpdate);
        if (applied > 0) set(touched);
      },

      setMarketStatus(status) {
        if (!isRecord(status)) return;
        set({ marketStatus: { connected: status.connected === true, status: String(status.status ?? '') } });
      },
    };
  });
}

/** The terminal window's one store. */
export const optionChainStore = createOptionChainStore();
