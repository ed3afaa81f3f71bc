// What a window wants of the market data stream, applied where the socket lives (the worker),
// so a window that charts six instruments never parses the thousands of messages a second a
// full subscription brings. Messages pass through as text; only a list event (a tick's option
// deltas or OI updates) is written again, holding just the wanted legs.

import { parseStreamMessage } from './streamMessage';

export interface StreamFilter {
  /** Event names to forward; a list event ("option_chain_deltas") follows its item's name. */
  events: readonly string[];
  /** Instrument ids whose messages pass; a message that names no instrument passes by its event alone. */
  instruments: readonly number[];
}

/** Events that carry a list of another event's payloads, by the item's event name. */
const LIST_EVENTS: ReadonlyMap<string, string> = new Map([
  ['option_chain_deltas', 'option_chain_delta'],
  ['oi_updates', 'oi_update'],
]);

/** Always forwarded: the stream client answers pings, and the service drops a client that stays silent. */
const ALWAYS = new Set(['ping']);

export interface CompiledFilter {
  events: ReadonlySet<string>;
  instruments: ReadonlySet<number>;
}

export function compileFilter(filter: StreamFilter): CompiledFilter {
  return { events: new Set(filter.events), instruments: new Set(filter.instruments) };
}

// The services write the event name first; reading it from the text spares parsing a message
// (a full chain is hundreds of kilobytes) that is dropped anyway.
const LEADING_EVENT = /^\s*\{\s*"event"\s*:\s*"([^"\\]*)"/;

function instrumentOf(payload: unknown): number | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const record = payload as Record<string, unknown>;
  const id = record.instrument_id ?? record.exchange_instrument_id;
  if (id === undefined || id === null || id === '') return null;
  const value = Number(id);
  return Number.isFinite(value) ? value : null;
}

/**
 * The text to forward for one stream message under `filter`: the text itself, a shorter list
 * of option deltas, or null to drop it. A text that is not a JSON record with an event name
 * goes through unchanged, so the stream client reports it as it would without a filter.
 */
export function filterStreamText(text: string, filter: CompiledFilter): string | null {
  const leading = LEADING_EVENT.exec(text);
  if (leading) {
    const named = leading[1]!;
    if (ALWAYS.has(named)) return text;
    const item = LIST_EVENTS.get(named);
    if (!filter.events.has(item ?? named)) return null;
  }
  const message = parseStreamMessage(text);
  if (message === null) return text;
  const { event, data } = message;
  if (ALWAYS.has(event)) return text;
  const item = LIST_EVENTS.get(event);
  if (item !== undefined) {
    if (!filter.events.has(item)) return null;
    if (!Array.isArray(data)) return text;
    const kept = data.filter((entry) => {
      const id = instrumentOf(entry);
      return id === null || filter.instruments.has(id);
    });
    if (kept.length === 0) return null;
    return kept.length === data.length ? text : JSON.stringify({ event, data: kept });
  }
  if (!filter.events.has(event)) return null;
  const id = instrumentOf(data);
  return id === null || filter.instruments.has(id) ? text : null;
}
