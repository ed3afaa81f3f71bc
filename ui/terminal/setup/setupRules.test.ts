import { describe, expect, it } from 'vitest';
import {
  buildSubscriptions,
  countInstruments,
  createEmptyRow,
  getSavedEntries,
  hasSavedSubscription,
  isExpiryInUse,
  settleStrike,
  sortExpiriesByDate,
  type SetupRow,
} from './setupRules';

function row(overrides: Partial<SetupRow>): SetupRow {
  return { ...createEmptyRow(1), ...overrides };
}

it('orders master expiries by date rather than by text', () => {
  expect(sortExpiriesByDate(['02:01:2027', '30:12:2026', '16:12:2026', '09:12:2026'])).toEqual([
    '09:12:2026',
    '16:12:2026',
    '30:12:2026',
    '02:01:2027',
  ]);
});

it('marks an expiry in use only by another row of the same underlying', () => {
  const rows = [
    row({ id: 1, underlying: 'NIFTY', expiry: '16:12:2026' }),
    row({ id: 2, underlying: 'SENSEX', expiry: '18:12:2026' }),
  ];
  expect(isExpiryInUse(rows, 2, 'NIFTY', '16:12:2026')).toBe(true);
  expect(isExpiryInUse(rows, 1, 'NIFTY', '16:12:2026')).toBe(false);
  expect(isExpiryInUse(rows, 1, 'SENSEX', '16:12:2026')).toBe(false);
});

describe('strike fields on leaving', () => {
  const range = { min: 22000, max: 24500 };

  it.each<[string, Partial<SetupRow>, 'strikeMin' | 'strikeMax', number | string]>([
    ['a minimum above the maximum is lowered to it', { strikeMin: '25000', strikeMax: 24500 }, 'strikeMin', 24500],
    ['a minimum below the range is raised into it', { strikeMin: '21000', strikeMax: 24000 }, 'strikeMin', 22000],
    ['a maximum below the minimum is raised to it', { strikeMin: 23000, strikeMax: '22500' }, 'strikeMax', 23000],
    ['a maximum above the range is capped', { strikeMin: 23000, strikeMax: '99999' }, 'strikeMax', 24500],
    ['text that is not a number becomes the range minimum', { strikeMin: 'abc', strikeMax: 24000 }, 'strikeMin', 22000],
    ['a value inside the range stays', { strikeMin: '23050', strikeMax: 24000 }, 'strikeMin', 23050],
  ])('%s', (_name, strikes, field, expected) => {
    expect(settleStrike(row({ range, ...strikes }), field)[field]).toBe(expected);
  });

  it('keeps typed text when the row has no range yet', () => {
    expect(settleStrike(row({ strikeMin: '123' }), 'strikeMin').strikeMin).toBe('123');
  });
});

describe('instrument count', () => {
  it('counts calls and puts per strike step and sums per underlying', () => {
    const count = countInstruments([
      row({ id: 1, underlying: 'NIFTY', expiry: 'a', strikeMin: 22000, strikeMax: 24000 }),
      row({ id: 2, underlying: 'SENSEX', expiry: 'b', strikeMin: 80000, strikeMax: 81000 }),
      row({ id: 3, underlying: 'NIFTY', expiry: 'c', strikeMin: '22000', strikeMax: '22040' }),
      row({ id: 4, underlying: 'NIFTY', expiry: '', strikeMin: 1, strikeMax: 2 }),
    ]);
    expect(count.perUnderlying).toEqual([
      { underlying: 'NIFTY', count: 82 + 2 },
      { underlying: 'SENSEX', count: 22 },
    ]);
    expect(count.total).toBe(106);
  });

  it('is 0 for rows without both strikes', () => {
    expect(countInstruments([row({ underlying: 'NIFTY', expiry: 'a', strikeMin: 22000 })]).total).toBe(0);
  });
});

it('sends configured rows with numeric strikes', () => {
  expect(
    buildSubscriptions([
      row({ underlying: 'NIFTY', expiry: '16:12:2026', strikeMin: '22000', strikeMax: 24000 }),
      row({ underlying: 'SENSEX' }),
    ]),
  ).toEqual([{ underlying: 'NIFTY', expiry: '16:12:2026', strike_min: 22000, strike_max: 24000 }]);
});

describe('saved subscription', () => {
  it('reads a list or a single saved entry', () => {
    const list = [{ underlying: 'NIFTY', expiry: 'x', strike_min: 1, strike_max: 2 }];
    expect(getSavedEntries({ success: true, subscriptions: list })).toBe(list);
    expect(
      getSavedEntries({ success: true, saved: true, underlying: 'SENSEX', expiry: 'y', strike_min: 3, strike_max: 4 }),
    ).toEqual([{ underlying: 'SENSEX', expiry: 'y', strike_min: 3, strike_max: 4 }]);
    expect(getSavedEntries({ success: true, saved: false })).toEqual([]);
  });

  it('exists only on a successful answer', () => {
    expect(hasSavedSubscription({ success: false, saved: true })).toBe(false);
    expect(hasSavedSubscription({ success: true, subscriptions: [] })).toBe(true);
  });
});
