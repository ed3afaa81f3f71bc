// The OI window's digest of the market data stream, made in the worker that holds its socket
// (oiSocketWorker.ts) so the page parses only what the window's store reads.
//
// Under a full subscription the stream brings a price delta per leg per tick (thousands a
// second, each with its greeks), touchlines the window never shows, and every few seconds a
// full chain of both indices and every expiry with greeks, a quarter of a megabyte parsed in
// one go. In the worker:
//   * the full chain's rows become lists of the fields the window reads (strike, ids, prices,
//     OI); the page turns them back into rows (expandChainRecord) before the store takes them;
//   * a run of price deltas travels as one list without greeks, and a leg that moved twice in
//     the run keeps only its last price (the store's outcome is the same: the last one wins);
//   * events the window does not listen to are dropped.
// Everything else goes through as it came, in the order it came.

import { isRecord } from '../../services/fieldReading';
import { parseStreamMessage } from '../../services/streamMessage';

/** The events the window listens to; any other named event is dropped in the worker. */
const WANTED = new Set(['ping', 'status', 'option_chain_update', 'option_chain_delta', 'option_chain_deltas', 'spot_update', 'oi_update', 'oi_updates']);
/** Passed on as they came, without parsing (a batched client gets a tick's OI as one oi_updates list). */
const UNTOUCHED = new Set(['ping', 'status', 'spot_update', 'oi_update', 'oi_updates']);

/** A chain row's fields the window reads, in the order a digested row lists them. */
export const DIGEST_ROW_FIELDS = ['strike', 'ce_id', 'pe_id', 'ce_price', 'pe_price', 'straddle', 'ce_oi', 'pe_oi', 'ce_oi_change', 'pe_oi_change'] as const;
const DELTA_FIELDS = ['index', 'expiry', 'strike', 'option_type', 'price', 'instrument_id'] as const;
const CHAIN_FIELDS = ['nifty_option_chains', 'nifty_option_chain', 'sensex_option_chains', 'sensex_option_chain'] as const;
const SPOT_FIELDS = ['nifty_spot', 'sensex_spot'] as const;
/** Names the field list a digested full chain carries; its presence marks the digested form. */
const ROW_FIELDS_KEY = 'row_fields';

// The services write the event name first; reading it from the text spares parsing messages
// that are dropped or passed on whole.
const LEADING_EVENT = /^\s*\{\s*"event"\s*:\s*"([^"\\]*)"/;

function rowAsList(row: Record<string, unknown>): unknown[] {
  return DIGEST_ROW_FIELDS.map((field) => row[field] ?? null);
}

function rowsAsLists(rows: unknown[]): unknown[][] {
  return rows.filter(isRecord).map(rowAsList);
}

/** A full chain with each row cut to the window's fields, written as a list in DIGEST_ROW_FIELDS order. */
function digestFullChain(data: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = { [ROW_FIELDS_KEY]: DIGEST_ROW_FIELDS };
  for (const field of SPOT_FIELDS) if (data[field] !== undefined) out[field] = data[field];
  for (const field of CHAIN_FIELDS) {
    const chains = data[field];
    if (Array.isArray(chains)) out[field] = rowsAsLists(chains);
    else if (isRecord(chains)) {
      const byExpiry: Record<string, unknown[][]> = {};
      for (const [expiry, rows] of Object.entries(chains)) if (Array.isArray(rows)) byExpiry[expiry] = rowsAsLists(rows);
      out[field] = byExpiry;
    }
  }
  return out;
}

function deltaOf(item: unknown): unknown {
  if (!isRecord(item)) return item;
  const kept: Record<string, unknown> = {};
  for (const field of DELTA_FIELDS) if (item[field] !== undefined) kept[field] = item[field];
  return kept;
}

/** The leg a delta moves; null for one without an instrument id, which is found by its strike and keeps its own place. */
function legKey(delta: unknown): string | null {
  if (!isRecord(delta)) return null;
  const id = delta.instrument_id;
  if (typeof id !== 'number' && (typeof id !== 'string' || id === '')) return null;
  return `${String(delta.index)}|${String(delta.expiry)}|${String(id)}`;
}

/** Deltas of one run; a leg named again replaces its earlier delta and moves to the end. */
class DeltaRun {
  private readonly byLeg = new Map<string, unknown>();
  private unnamed = 0;

  add(item: unknown): void {
    const delta = deltaOf(item);
    const key = legKey(delta) ?? `#${this.unnamed++}`;
    this.byLeg.delete(key);
    this.byLeg.set(key, delta);
  }

  get size(): number {
    return this.byLeg.size;
  }

  text(): string {
    return JSON.stringify({ event: 'option_chain_deltas', data: [...this.byLeg.values()] });
  }
}

/**
 * One batch of stream texts as the page should get them: in order, wanted events only, price
 * deltas gathered into one list per run, full chains digested. A text that is not a JSON
 * record with an event name goes through unchanged, so the stream client reports it.
 */
export function digestOIStream(texts: readonly string[]): string[] {
  const out: string[] = [];
  let run: DeltaRun | null = null;
  const endRun = () => {
    if (run && run.size > 0) out.push(run.text());
    run = null;
  };
  for (const text of texts) {
    const leading = LEADING_EVENT.exec(text)?.[1];
    if (leading !== undefined && !WANTED.has(leading)) continue;
    if (leading !== undefined && UNTOUCHED.has(leading)) {
      endRun();
      out.push(text);
      continue;
    }
    const message = parseStreamMessage(text);
    if (message === null) {
      endRun();
      out.push(text);
      continue;
    }
    const { event, data } = message;
    if (event === 'option_chain_delta' || (event === 'option_chain_deltas' && Array.isArray(data))) {
      run ??= new DeltaRun();
      if (event === 'option_chain_delta') run.add(data);
      else for (const item of data as unknown[]) run.add(item);
      continue;
    }
    if (!WANTED.has(event)) continue;
    endRun();
    if (event === 'option_chain_update' && isRecord(data)) out.push(JSON.stringify({ event, data: digestFullChain(data) }));
    else out.push(text);
  }
  endRun();
  return out;
}

function rowOfList(fields: readonly unknown[], list: unknown): Record<string, unknown> | null {
  if (!Array.isArray(list)) return null;
  const row: Record<string, unknown> = {};
  fields.forEach((field, at) => {
    const value: unknown = list[at];
    if (typeof field === 'string' && value !== null && value !== undefined) row[field] = value;
  });
  return row;
}

function rowsOfLists(fields: readonly unknown[], lists: unknown[]): Record<string, unknown>[] {
  const rows: Record<string, unknown>[] = [];
  for (const list of lists) {
    const row = rowOfList(fields, list);
    if (row) rows.push(row);
  }
  return rows;
}

/**
 * A full chain update as the store takes it: a digested one gets its rows back as records
 * (fields the worker found empty stay absent); any other payload is returned as it is, so a
 * window whose socket could not go into a worker works on the service's own form.
 */
export function expandChainRecord(data: unknown): unknown {
  if (!isRecord(data) || !Array.isArray(data[ROW_FIELDS_KEY])) return data;
  const fields = data[ROW_FIELDS_KEY] as unknown[];
  const out: Record<string, unknown> = {};
  for (const field of SPOT_FIELDS) if (data[field] !== undefined) out[field] = data[field];
  for (const field of CHAIN_FIELDS) {
    const chains = data[field];
    if (Array.isArray(chains)) out[field] = rowsOfLists(fields, chains);
    else if (isRecord(chains)) {
      const byExpiry: Record<string, unknown> = {};
      for (const [expiry, lists] of Object.entries(chains)) if (Array.isArray(lists)) byExpiry[expiry] = rowsOfLists(fields, lists);
      out[field] = byExpiry;
    }
  }
  return out;
}
