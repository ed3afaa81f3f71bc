// A tick's option deltas in a form a worker can hand to the page without the page parsing
// them. Under the firehose a tick is one message of every subscribed leg's delta, a quarter
// of a megabyte of JSON; parsed on the page it is the largest task the window's thread runs
// between two frames. The worker that holds the socket parses it instead and sends the
// numbers as one typed array (moved, not copied) and the few distinct texts (index, expiry,
// option type) once each; the page builds the same records JSON.parse would have made.
//
// Only deltas of the exact shape the market data service writes are packed: the fields in
// its order, numbers where it writes numbers, greeks with all six values or none. Anything
// else (a strike written as text, a field more or less, a null) makes the whole list go
// through as text, so the page's records are always the ones it would have parsed.

/** Marks a packed list among the texts a socket worker hands over. */
export const PACKED_DELTAS_KIND = 'packed_option_chain_deltas';

const DELTA_KEYS = ['index', 'expiry', 'strike', 'option_type', 'price', 'instrument_id'] as const;
const GREEK_KEYS = ['iv', 'delta', 'gamma', 'theta', 'vega', 'rho'] as const;
const DELTA_WITH_GREEKS_KEYS = [...DELTA_KEYS, 'greeks'];

/** Numbers per delta: strike, price, instrument id, then the six greeks (zero when absent). */
const NUMBERS_PER_DELTA = 3 + GREEK_KEYS.length;
/** Text codes per delta: index, expiry, option type. */
const CODES_PER_DELTA = 3;

export interface PackedDeltas {
  kind: typeof PACKED_DELTAS_KIND;
  count: number;
  numbers: Float64Array;
  codes: Uint16Array;
  /** 1 where the delta carried greeks. */
  hasGreeks: Uint8Array;
  texts: string[];
}

/** A delta as the service writes it and JSON.parse reads it. */
export interface PackedDeltaRecord {
  index: string;
  expiry: string;
  strike: number;
  option_type: string;
  price: number;
  instrument_id: number;
  greeks?: { iv: number; delta: number; gamma: number; theta: number; vega: number; rho: number };
}

function isPlainRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function hasKeysInOrder(record: Record<string, unknown>, keys: readonly string[]): boolean {
  const own = Object.keys(record);
  if (own.length !== keys.length) return false;
  for (let i = 0; i < keys.length; i += 1) if (own[i] !== keys[i]) return false;
  return true;
}

/** The list packed, or null when any item is not of the service's own shape. */
export function packDeltaList(items: readonly unknown[]): PackedDeltas | null {
  const count = items.length;
  const numbers = new Float64Array(count * NUMBERS_PER_DELTA);
  const codes = new Uint16Array(count * CODES_PER_DELTA);
  const hasGreeks = new Uint8Array(count);
  const texts: string[] = [];
  const codeOf = new Map<string, number>();
  const code = (text: string): number => {
    let at = codeOf.get(text);
    if (at === undefined) {
      at = texts.length;
      texts.push(text);
      codeOf.set(text, at);
    }
    return at;
  };
  for (let i = 0; i < count; i += 1) {
    const item = items[i];
    if (!isPlainRecord(item)) return null;
    const greeks = item.greeks;
    if (greeks === undefined ? !hasKeysInOrder(item, DELTA_KEYS) : !hasKeysInOrder(item, DELTA_WITH_GREEKS_KEYS)) return null;
    const { index, expiry, strike, option_type: optionType, price, instrument_id: id } = item;
    if (typeof index !== 'string' || typeof expiry !== 'string' || typeof optionType !== 'string') return null;
    if (typeof strike !== 'number' || typeof price !== 'number' || typeof id !== 'number') return null;
    const n = i * NUMBERS_PER_DELTA;
    numbers[n] = strike;
    numbers[n + 1] = price;
    numbers[n + 2] = id;
    if (greeks !== undefined) {
      if (!isPlainRecord(greeks) || !hasKeysInOrder(greeks, GREEK_KEYS)) return null;
      for (let g = 0; g < GREEK_KEYS.length; g += 1) {
        const value = greeks[GREEK_KEYS[g]!];
        if (typeof value !== 'number') return null;
        numbers[n + 3 + g] = value;
      }
      hasGreeks[i] = 1;
    }
    const c = i * CODES_PER_DELTA;
    codes[c] = code(index);
    codes[c + 1] = code(expiry);
    codes[c + 2] = code(optionType);
    // A tick names a handful of texts; a list naming more than a code can hold is left as text.
    if (texts.length > 0xffff) return null;
  }
  return { kind: PACKED_DELTAS_KIND, count, numbers, codes, hasGreeks, texts };
}

export function isPackedDeltas(value: unknown): value is PackedDeltas {
  return isPlainRecord(value) && value.kind === PACKED_DELTAS_KIND && value.numbers instanceof Float64Array;
}

/** The records JSON.parse would have made of the list, field for field and in the same order. */
export function unpackDeltas(packed: PackedDeltas): PackedDeltaRecord[] {
  const { count, numbers, codes, hasGreeks, texts } = packed;
  const out = new Array<PackedDeltaRecord>(count);
  for (let i = 0; i < count; i += 1) {
    const n = i * NUMBERS_PER_DELTA;
    const c = i * CODES_PER_DELTA;
    const delta: PackedDeltaRecord = {
      index: texts[codes[c]!]!,
      expiry: texts[codes[c + 1]!]!,
      strike: numbers[n]!,
      option_type: texts[codes[c + 2]!]!,
      price: numbers[n + 1]!,
      instrument_id: numbers[n + 2]!,
    };
    if (hasGreeks[i] === 1) {
      delta.greeks = {
        iv: numbers[n + 3]!,
        delta: numbers[n + 4]!,
        gamma: numbers[n + 5]!,
        theta: numbers[n + 6]!,
        vega: numbers[n + 7]!,
        rho: numbers[n + 8]!,
      };
    }
    out[i] = delta;
  }
  return out;
}

/** The buffers a post may move to the page instead of copying. */
export function transferablesOf(packed: PackedDeltas): ArrayBuffer[] {
  return [packed.numbers.buffer as ArrayBuffer, packed.codes.buffer as ArrayBuffer, packed.hasGreeks.buffer as ArrayBuffer];
}
