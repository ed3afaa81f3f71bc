import { describe, expect, it } from 'vitest';
import { readTypedQuantity, settleQuantity, stepDown, stepUp } from './quantityStepper';
import { formatSpot, getChipTone, getReorderedLayout, getToggleBadge } from './topBarRules';

describe('quantity stepper', () => {
  it.each([
    ['100 settles to 130 with auto-adjust', 100, true, 130],
    ['0 settles to one lot', 0, true, 65],
    ['an empty field settles to one lot', '', true, 65],
    ['100 stays 100 without auto-adjust', 100, false, 100],
    ['20 rounds down to 0, then up to one lot', 20, true, 65],
  ] as const)('%s', (_name, typed, auto, settled) => {
    expect(settleQuantity(typed, 65, auto)).toBe(settled);
  });

  it('never steps below one lot, and steps a non-multiple by one lot', () => {
    expect(stepDown(65, 65, true)).toBe(65);
    expect(stepDown('', 65, true)).toBe(65);
    expect(stepUp(100, 65, false)).toBe(165);
    expect(stepUp(100, 65, true)).toBe(195);
  });

  it.each([
    ['', ''],
    ['-', ''],
    ['120', 120],
    ['0', 0],
    ['-5', null],
    ['1.5', null],
    ['abc', null],
  ] as const)('typing "%s" gives %s', (text, value) => {
    expect(readTypedQuantity(text)).toBe(value);
  });
});

describe('connection chip', () => {
  it.each([
    [{ connected: true, status: 'Connected' }, 'live'],
    [{ connected: false, status: 'Unknown' }, 'offline'],
    [{ connected: false, status: '' }, 'connecting'],
  ])('%o is %s', (status, tone) => {
    expect(getChipTone(status)).toBe(tone);
  });

  it.each([
    [{ connected: true, status: 'Connected' }, 7, 'stale'],
    [{ connected: true, status: 'Connected' }, null, 'live'],
    // A dropped link says more than a quiet one: red wins over stale.
    [{ connected: false, status: 'Disconnected' }, 7, 'offline'],
  ] as const)('%o with %s s without prices is %s', (status, seconds, tone) => {
    expect(getChipTone(status, seconds)).toBe(tone);
  });
});

it('badges a hidden toggle with its active count', () => {
  expect([getToggleBadge(false, 2), getToggleBadge(true, 2), getToggleBadge(false, 0)]).toEqual([2, null, null]);
});

it('shows a spot with two decimals, -- while it is 0', () => {
  expect([formatSpot(23512.4), formatSpot(0), formatSpot(undefined)]).toEqual(['23512.40', '--', '--']);
});

describe('reordering', () => {
  const layout = { left: ['indexToggle', 'expiry', 'quantity', 'basket'], right: ['settings', 'notifications', 'logs'] };

  it('moves basket to the front when dropped on indexToggle', () => {
    expect(getReorderedLayout(layout, 'basket', 'indexToggle')?.left).toEqual([
      'basket',
      'indexToggle',
      'expiry',
      'quantity',
    ]);
  });

  it('moves an item forward into the place of the target', () => {
    expect(getReorderedLayout(layout, 'settings', 'logs')?.right).toEqual(['notifications', 'logs', 'settings']);
  });

  it.each([
    ['logs', 'basket'],
    ['basket', 'basket'],
    ['basket', null],
  ])('dropping %s on %s changes nothing', (active, over) => {
    expect(getReorderedLayout(layout, active, over)).toBeNull();
  });
});
