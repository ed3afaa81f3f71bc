import { describe, expect, it } from 'vitest';
import { getAtmScrollTop, isJumpToAtmKey } from './jumpToAtm';

const rows = Array.from({ length: 41 }, (_, k) => ({ strike: 22500 + 50 * k }));

describe('getAtmScrollTop', () => {
  it.each([
    // Row 20 spans 30 + 960 … 30 + 1008; its middle 1014 sits at 30 + (600 − 30) / 2 = 315.
    { name: 'a row deep in the list is centred', atm: 23500, top: 699 },
    { name: 'a row near the top leaves the list at the top', atm: 22550, top: 0 },
    { name: 'no ATM strike', atm: null, top: null },
    { name: 'an ATM strike that is not in the list', atm: 23525, top: null },
  ])('$name', ({ atm, top }) => {
    expect(getAtmScrollTop({ rows, atmStrike: atm, rowHeight: 48, headerHeight: 30, viewportHeight: 600 })).toBe(top);
  });
});

describe('isJumpToAtmKey', () => {
  const key = { altKey: true, ctrlKey: false, metaKey: false, shiftKey: false, code: 'KeyA' };
  it.each([
    { name: 'Alt+A', event: key, jumps: true },
    { name: 'A alone (typing)', event: { ...key, altKey: false }, jumps: false },
    { name: 'Ctrl+Alt+A', event: { ...key, ctrlKey: true }, jumps: false },
    { name: 'Alt+S', event: { ...key, code: 'KeyS' }, jumps: false },
  ])('$name jumps: $jumps', ({ event, jumps }) => {
    expect(isJumpToAtmKey(event)).toBe(jumps);
  });
});
