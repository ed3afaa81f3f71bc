import { describe, expect, it, vi } from 'vitest';
import { createDashboardStore, DASHBOARD_KEY, loadDashboard, readStrikeList, type DashboardStorage } from './dashboardStore';

function memory(initial?: string, failWrite = false): DashboardStorage & { data: Map<string, string> } {
  const data = new Map<string, string>();
  if (initial !== undefined) data.set(DASHBOARD_KEY, initial);
  return {
    data,
    readText: (key) => data.get(key) ?? null,
    write: (key, value) => {
      if (failWrite) return new Error('quota exceeded');
      data.set(key, JSON.stringify(value));
      return null;
    },
  };
}

const rows = [
  { strike: 24000, ce_id: 111, pe_id: 112 },
  { strike: 24050, ce_id: 121, pe_id: 122 },
];

describe('the saved chart list', () => {
  const entry = (id: number) => ({ id, instrumentId: 26000, underlying: 'NIFTY', optionType: 'SPOT', strike: 'SPOT' });

  it.each([
    { name: 'no saved list', text: undefined, charts: [], nextId: 1, logged: false },
    { name: 'unreadable text', text: '{not json', charts: [], nextId: 1, logged: true },
    { name: 'a record without a list', text: '{"nextId": 4}', charts: [], nextId: 1, logged: true },
    { name: 'a list restored in order with its next id', text: JSON.stringify({ charts: [entry(3), entry(1)], nextId: 5 }), charts: [3, 1], nextId: 5, logged: false },
    // A next id below one in use would give two charts one id.
    { name: 'a next id below the ids in use is raised', text: JSON.stringify({ charts: [entry(7)], nextId: 2 }), charts: [7], nextId: 8, logged: false },
    { name: 'entries that are not charts are dropped', text: JSON.stringify({ charts: [entry(2), { id: 'x' }, null], nextId: 3 }), charts: [2], nextId: 3, logged: false },
  ])('$name', ({ text, charts, nextId, logged }) => {
    const logError = vi.fn();
    const loaded = loadDashboard(memory(text), logError);
    expect(loaded.charts.map((c) => c.id)).toEqual(charts);
    expect(loaded.nextId).toBe(nextId);
    expect(logError.mock.calls.some(([message]) => message === 'Error loading saved charts:')).toBe(logged);
  });
});

describe('adding and removing charts', () => {
  const spot = { index: 'NIFTY', strike: 'SPOT', optionType: 'CE' } as const;

  it('never reuses an id, also after a restart', () => {
    const storage = memory();
    const store = createDashboardStore(storage);
    store.getState().addChart(spot);
    store.getState().addChart({ ...spot, index: 'SENSEX' });
    store.getState().removeChart(1);
    store.getState().addChart(spot);
    expect(store.getState().charts.map((c) => c.id)).toEqual([2, 3]);

    const reopened = createDashboardStore(storage);
    expect(reopened.getState().charts.map((c) => [c.id, c.instrumentId])).toEqual([
      [2, 26065],
      [3, 26000],
    ]);
    reopened.getState().addChart(spot);
    expect(reopened.getState().charts.map((c) => c.id)).toEqual([2, 3, 4]);
  });

  it('maps a strike to its call or put and refuses one it does not hold', () => {
    const error = vi.fn();
    const store = createDashboardStore(memory(), { error });
    store.getState().setStrikes('NIFTY', rows);
    expect(store.getState().addChart({ index: 'NIFTY', strike: '24050', optionType: 'PE' })).toBe(true);
    expect(store.getState().addChart({ index: 'NIFTY', strike: '24000', optionType: 'CE' })).toBe(true);
    expect(store.getState().addChart({ index: 'NIFTY', strike: '24100', optionType: 'CE' })).toBe(false);
    expect(store.getState().addChart({ index: 'SENSEX', strike: '24000', optionType: 'CE' })).toBe(false);
    expect(error).toHaveBeenCalledWith('Strike not found:', '24100');
    expect(store.getState().charts.map((c) => [c.instrumentId, c.optionType, c.strike])).toEqual([
      [122, 'PE', '24050'],
      [111, 'CE', '24000'],
    ]);
  });

  it('holds at most six charts; removing one makes room again', () => {
    const store = createDashboardStore(memory());
    for (let i = 0; i < 6; i++) expect(store.getState().addChart(spot)).toBe(true);
    expect(store.getState().addChart(spot)).toBe(false);
    store.getState().removeChart(3);
    expect(store.getState().addChart(spot)).toBe(true);
    expect(store.getState().charts.map((c) => c.id)).toEqual([1, 2, 4, 5, 6, 7]);
  });

  it('logs a failed save and keeps the change on screen', () => {
    const error = vi.fn();
    const store = createDashboardStore(memory(undefined, true), { error });
    store.getState().addChart(spot);
    expect(error).toHaveBeenCalledWith('Error saving charts:', expect.any(Error));
    expect(store.getState().charts).toHaveLength(1);
  });
});

describe('strike lists from the option chain answer', () => {
  it.each([
    { name: 'the list form wins', answer: { nifty_option_chain: rows.slice(0, 1), nifty_option_chains: { '2026-12-22': rows } }, strikes: [24000] },
    { name: 'the map form gives its front expiry', answer: { nifty_option_chains: { '2026-12-29': rows.slice(1), '2026-12-22': rows } }, strikes: [24000, 24050] },
    { name: 'nothing for the index', answer: { sensex_option_chain: rows }, strikes: [] },
  ])('$name', ({ answer, strikes }) => {
    expect(readStrikeList(answer, 'NIFTY').map((r) => r.strike)).toEqual(strikes);
  });

  it('an empty list leaves the held one', () => {
    const store = createDashboardStore(memory());
    store.getState().setStrikes('NIFTY', rows);
    store.getState().setStrikes('NIFTY', []);
    expect(store.getState().strikes.NIFTY).toEqual(rows);
  });
});
