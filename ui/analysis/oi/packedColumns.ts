// Tables of numbers in a few characters per row, for the OI window's saved day record: a whole
// day of every leg's OI has to fit the web view's small per-site storage.
//
// Each column is brought to whole numbers at a stated precision (prices in paise, times in
// seconds), and every row after the first is written as its change from the row before,
// divided by the column's largest common step (OI moves in whole lots) and less the column's
// usual change (times move on by about the same gap every row). What is left is small, and
// each is written as a base-64 variable-length number: one character for up to 15 either
// way, one more for every further five bits.
//
// Packed form: [first row, steps, usual changes, changes]. The numbers stay plain JSON so
// that a saved record still shows where each table starts.

export type PackedRows = [first: number[], steps: number[], usual: number[], changes: string];

const DIGITS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const DIGIT_VALUE = new Map([...DIGITS].map((c, i) => [c, i] as const));
const CONTINUE = 32;
const PAYLOAD = 32;

/**
 * A column's precision in decimal places: 2 keeps paise, 0 whole numbers, -3 turns epoch
 * milliseconds into whole seconds. Reading back divides (or multiplies) by a power of ten, so
 * 24012.35 comes back as exactly that number.
 */
export type Precision = number;

const POWERS = [1, 10, 100, 1_000, 10_000, 100_000, 1_000_000];

function power(decimals: number): number {
  return POWERS[Math.abs(decimals)] ?? 10 ** Math.abs(decimals);
}

function toUnits(value: number, decimals: Precision): number {
  return decimals >= 0 ? Math.round(value * power(decimals)) : Math.round(value / power(decimals));
}

function fromUnits(units: number, decimals: Precision): number {
  return decimals >= 0 ? units / power(decimals) : units * power(decimals);
}

function gcd(a: number, b: number): number {
  let x = Math.abs(a);
  let y = Math.abs(b);
  while (y !== 0) {
    const rest = x % y;
    x = y;
    y = rest;
  }
  return x;
}

const DIGIT_CODES = Uint8Array.from([...DIGITS].map((c) => c.charCodeAt(0)));

/** Characters of the changes, gathered as codes and turned into text once. */
class ChangeWriter {
  private codes = new Uint8Array(1024);
  private length = 0;

  // Written with division rather than bit operations: ids, times and OI outgrow 32 bits.
  writeSigned(value: number): void {
    let rest = value < 0 ? -value * 2 + 1 : value * 2;
    do {
      let digit = rest % PAYLOAD;
      rest = Math.floor(rest / PAYLOAD);
      if (rest > 0) digit += CONTINUE;
      if (this.length === this.codes.length) {
        const grown = new Uint8Array(this.codes.length * 2);
        grown.set(this.codes);
        this.codes = grown;
      }
      this.codes[this.length++] = DIGIT_CODES[digit];
    } while (rest > 0);
  }

  text(): string {
    let out = '';
    for (let at = 0; at < this.length; at += 8192) out += String.fromCharCode(...this.codes.subarray(at, Math.min(this.length, at + 8192)));
    return out;
  }
}

function readSigned(text: string, at: { i: number }): number | null {
  let value = 0;
  let scale = 1;
  for (;;) {
    const digit = DIGIT_VALUE.get(text[at.i]);
    if (digit === undefined) return null;
    at.i += 1;
    value += (digit % PAYLOAD) * scale;
    scale *= PAYLOAD;
    if (digit < CONTINUE) break;
  }
  return value % 2 === 1 ? -(value - 1) / 2 : value / 2;
}

/**
 * Packs a table given as its columns (all of one length), each at its precision. Returns null
 * when a value is not a finite number or outgrows exact integers at that precision; the
 * caller keeps those as they are.
 */
export function packColumns(columns: readonly ArrayLike<number>[], precisions: readonly Precision[]): PackedRows | null {
  const width = precisions.length;
  if (columns.length !== width) return null;
  const count = width > 0 ? columns[0].length : 0;
  const units: Float64Array[] = [];
  for (let c = 0; c < width; c += 1) {
    const column = columns[c];
    if (column.length !== count) return null;
    const whole = new Float64Array(count);
    const decimals = precisions[c];
    for (let r = 0; r < count; r += 1) {
      const u = toUnits(column[r], decimals);
      if (!(Math.abs(u) <= Number.MAX_SAFE_INTEGER)) return null;
      whole[r] = u;
    }
    units.push(whole);
  }
  if (count === 0) return [[], precisions.map(() => 1), precisions.map(() => 0), ''];
  const steps: number[] = [];
  const usual: number[] = [];
  for (const whole of units) {
    let step = 0;
    for (let r = 1; r < count; r += 1) step = gcd(step, whole[r] - whole[r - 1]);
    if (step === 0) step = 1;
    const changes = new Float64Array(count - 1);
    for (let r = 1; r < count; r += 1) changes[r - 1] = (whole[r] - whole[r - 1]) / step;
    changes.sort();
    steps.push(step);
    usual.push(count > 1 ? changes[Math.floor((count - 1) / 2)] : 0);
  }
  const out = new ChangeWriter();
  for (let r = 1; r < count; r += 1) for (let c = 0; c < width; c += 1) out.writeSigned((units[c][r] - units[c][r - 1]) / steps[c] - usual[c]);
  return [units.map((whole) => whole[0]), steps, usual, out.text()];
}

function isNumberList(value: unknown): value is number[] {
  return Array.isArray(value) && value.every((v) => typeof v === 'number' && Number.isFinite(v));
}

export function isPackedRows(value: unknown): value is PackedRows {
  return Array.isArray(value) && value.length === 4 && isNumberList(value[0]) && isNumberList(value[1]) && isNumberList(value[2]) && typeof value[3] === 'string';
}

/** Reads packed rows back at the same precisions; null when the text is damaged or does not fit them. */
export function unpackRows(packed: unknown, precisions: readonly Precision[]): number[][] | null {
  if (!isPackedRows(packed)) return null;
  const [first, steps, usual, changes] = packed;
  const width = precisions.length;
  if (first.length === 0) return changes === '' ? [] : null;
  if (first.length !== width || steps.length !== width || usual.length !== width) return null;
  const units = first.slice();
  const rows = [units.map((u, c) => fromUnits(u, precisions[c]))];
  const at = { i: 0 };
  while (at.i < changes.length) {
    for (let c = 0; c < width; c += 1) {
      const change = readSigned(changes, at);
      if (change === null) return null;
      units[c] += (change + usual[c]) * steps[c];
    }
    rows.push(units.map((u, c) => fromUnits(u, precisions[c])));
  }
  return rows;
}
