import { describe, expect, it } from 'vitest';
import { packColumns, unpackRows } from './packedColumns';

/** The table's columns, as the packer takes them. */
function columnsOf(rows: number[][], width: number): number[][] {
  return Array.from({ length: width }, (_, c) => rows.map((row) => row[c]));
}

const packRows = (rows: number[][], precisions: number[]) => packColumns(columnsOf(rows, precisions.length), precisions);

const T = 1_797_392_700_000;

describe('packed rows', () => {
  it.each([
    ['OI falling, standing and rising in whole lots', [0, 0], [[1, 6_261_190], [6, 6_261_060], [20, 6_261_060], [31, 6_262_000]]],
    ['prices in paise, back exactly as written', [0, 2], [[1, 24012.35], [2, 24011.95], [3, 0.05], [4, 80110.4]]],
    ['ids, times and changes beyond 32 bits', [0, -3], [[1_254_700_001, T], [1_254_700_002, T + 5_000], [1_254_700_001, T + 9_000_000_000_000]]],
    ['one row', [0, 0], [[-5, 7]]],
    ['no rows', [0, 0], []],
  ])('reads back %s', (_name, precisions, rows) => {
    const packed = packRows(rows, precisions);
    expect(unpackRows(JSON.parse(JSON.stringify(packed)), precisions)).toEqual(rows);
  });

  it('keeps times to the second', () => {
    const packed = packRows([[T + 400], [T + 5_600], [T + 11_499]], [-3]);
    expect(unpackRows(packed, [-3])).toEqual([[T], [T + 6_000], [T + 11_000]]);
  });

  it('takes one character for a point of a few lots and a few seconds', () => {
    const rows: number[][] = [];
    let oi = 4_000_000;
    let time = T;
    for (let i = 0; i < 500; i += 1) {
      oi += ((i * 7) % 31) * 65 - 15 * 65;
      time += 6_000 + ((i * 13) % 24) * 1_000;
      rows.push([time, oi]);
    }
    const [, steps, , changes] = packRows(rows, [-3, 0]) ?? [[], [], [], ''];
    expect(steps).toEqual([1, 65]);
    expect(changes.length).toBeLessThanOrEqual(2 * 499);
    expect(unpackRows(packRows(rows, [-3, 0]), [-3, 0])).toEqual(rows);
  });

  it.each([
    ['a value that is not a number', [[1], [Number.NaN]]],
    ['columns of different lengths', [[1, 2], [3]]],
    ['a value past exact integers', [[1], [2 ** 60]]],
    ['a column too few', [[1]]],
  ])('refuses %s', (_name, columns) => {
    expect(packColumns(columns, [0, 0])).toBeNull();
  });

  it.each([
    ['a cut-off change', [[1, 2], [1, 1], [0, 0], 'C']],
    ['a character outside the alphabet', [[1, 2], [1, 1], [0, 0], 'A*']],
    ['a first row of another width', [[1], [1], [0], 'AA']],
    ['not packed at all', [{ time: 1, oi: 2 }]],
  ])('reads nothing from %s', (_name, packed) => {
    expect(unpackRows(packed, [0, 0])).toBeNull();
  });
});
