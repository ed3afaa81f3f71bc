import { describe, expect, it } from 'vitest';
import {
  areChainRowInputsEqual,
  getChainColumns,
  getChainMinWidths,
  getOiBarPercent,
  getOiScale,
  getStrikeText,
  ScrollMemory,
  type ChainRowDrawInputs,
} from './chainView';

describe('chain columns', () => {
  it('mirrors the greek columns around the strike, first greek next to the price', () => {
    const columns = getChainColumns('greek', ['iv', 'delta', 'theta']);
    expect(columns.map((c) => c.header)).toEqual([
      'CE Theta',
      'CE Delta',
      'CE IV',
      'CE LTP',
      'STRIKE',
      'PE LTP',
      'PE IV',
      'PE Delta',
      'PE Theta',
    ]);
    expect(columns.filter((c) => c.hoverActions).map((c) => c.header)).toEqual(['CE IV', 'PE IV']);
    expect(getChainMinWidths('greek', 3)).toEqual({ header: 730, body: 730 });
  });

  it('falls back to iv, delta, theta when no greek is selected', () => {
    expect(getChainColumns('greek', []).map((c) => c.header)[0]).toBe('CE Theta');
  });

  it('has seven equal LTP columns and five weighted OI columns', () => {
    const ltp = getChainColumns('ltp', ['iv']);
    expect(ltp.map((c) => c.header)).toEqual(['CE ACT', 'CE', 'STRIKE', 'PE', 'PE ACT', 'STR', 'STR ACT']);
    expect(new Set(ltp.map((c) => c.share))).toEqual(new Set([1]));
    expect(getChainColumns('oi', ['iv']).map((c) => [c.header, c.share])).toEqual([
      ['CE OI', 1.4],
      ['CE LTP', 0.7],
      ['STRIKE', 0.6],
      ['PE LTP', 0.7],
      ['PE OI', 1.4],
    ]);
  });
});

describe('OI bars', () => {
  it('scale both sides of every row against the largest OI', () => {
    const rows = [
      { ce_oi: 100, pe_oi: 400 },
      { ce_oi: 200, pe_oi: 50 },
    ];
    const scale = getOiScale(rows);
    expect(scale).toBe(400);
    expect(getOiBarPercent(200, scale)).toBe(50);
    expect(getOiBarPercent(400, scale)).toBe(100);
  });

  it('use scale 1 when no row has OI, and never overflow the track', () => {
    expect(getOiScale([{ ce_oi: 0 }, {}])).toBe(1);
    expect(getOiBarPercent(5, 1)).toBe(100);
    expect(getOiBarPercent(undefined, 10)).toBe(0);
  });
});

it('writes a missing strike as --', () => {
  expect(getStrikeText(undefined)).toBe('--');
  expect(getStrikeText(23500)).toBe('23500');
});

describe('row redraw test', () => {
  const handlers = {};
  const greeks = ['iv'] as const;
  const base: ChainRowDrawInputs = {
    row: { strike: 23500, ce_price: 100, pe_price: 90, straddle: 190, ce_oi: 10, ce_greeks: { iv: 0.1 } },
    isAtm: false,
    ordersDisabled: false,
    position: 3,
    view: 'ltp',
    oiScale: 10,
    selectedGreeks: greeks,
    handlers,
  };

  it('skips a new row object whose shown values are unchanged', () => {
    expect(areChainRowInputsEqual(base, { ...base, row: { ...base.row } })).toBe(true);
  });

  it.each<[string, Partial<ChainRowDrawInputs>]>([
    ['call price', { row: { ...base.row, ce_price: 101 } }],
    ['put OI change', { row: { ...base.row, pe_oi_change: 5 } }],
    ['call greeks record', { row: { ...base.row, ce_greeks: { iv: 0.1 } } }],
    ['ATM mark', { isAtm: true }],
    ['orders-disabled state', { ordersDisabled: true }],
    ['position', { position: 4 }],
    ['view', { view: 'oi' }],
    ['OI scale', { oiScale: 11 }],
    ['selected greeks', { selectedGreeks: ['iv'] }],
    ['handlers', { handlers: {} }],
  ])('redraws when the %s changes', (_name, change) => {
    expect(areChainRowInputsEqual(base, { ...base, ...change })).toBe(false);
  });
});

it('remembers the scroll offset of each index', () => {
  const memory = new ScrollMemory();
  memory.remember('NIFTY', 480);
  memory.remember('SENSEX', 120);
  expect([memory.getOffset('NIFTY'), memory.getOffset('SENSEX'), memory.getOffset('BANKEX')]).toEqual([480, 120, 0]);
});
