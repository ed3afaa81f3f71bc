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

function toUnits(value: number, decimals: Precision): number {
  return decimals >= 0 ? Math.round(value * 10 ** decimals) : Math.round(value / 10 ** -decimals);
}

function fromUnits(units: number, decimals: Precision): number {
  return decimals >= 0 ? units / 10 ** decimals : units * 10 ** -decimals;
}

function gcd(a: number, b: number): number {
  let x = Math.abs(a);
  let y = Math.abs(b);
  while (y !== 0) [x, y] = [y, x % y];
  return x;
}

// Written with division rather than bit operations: ids, times and OI outgrow 32 bits.
function writeSigned(value: number, out: string[]): void {
  let rest = value < 0 ? -value * 2 + 1 : value * 2;
  do {
    let digit = rest % PAYLOAD;
    rest = Math.floor(rest / PAYLOAD);
    if (rest > 0) digit += CONTINUE;
    out.push(DIGITS[digit]);
  } while (rest > 0);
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
 * Packs rows of numbers, each column at its precision. Returns null when a value is not a
 * finite number or outgrows exact integers at that precision; the caller keeps those as they are.
 */
export function packRows(rows: readonly (readonly number[])[], precisions: readonly Precision[]): PackedRows | null {
  const width = precisions.length;
  const whole: number[][] = [];
  for (const row of rows) {
    if (row.length !== width) return null;
    const units = row.map((value, c) => toUnits(value, precisions[c]));
    if (units.some((u) => !Number.isSafeInteger(u))) return null;
    whole.push(units);
  }
  if (whole.length === 0) return [[], precisions.map(() => 1), precisions.map(() => 0), ''];
  const steps = precisions.map(() => 0);
  for (let r = 1; r < whole.length; r += 1) for (let c = 0; c < width; c += 1) steps[c] = gcd(steps[c], whole[r][c] - whole[r - 1][c]);
  for (let c = 0; c < width; c += 1) if (steps[c] === 0) steps[c] = 1;
  const usual = precisions.map((_, c) => {
    const changes = whole.slice(1).map((row, r) => (row[c] - whole[r][c]) / steps[c]);
    return changes.length > 0 ? changes.sort((a, b) => a - b)[Math.floor(changes.length / 2)] : 0;
  });
  const out: string[] = [];
  for (let r = 1; r < whole.length; r += 1) for (let c = 0; c < width; c += 1) writeSigned((whole[r][c] - whole[r - 1][c]) / steps[c] - usual[c], out);
  return [whole[0], steps, usual, out.join('')];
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
