import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildLtpMap, createOptionChainStore, findAtmStrike, getFrontExpiry, type ChainRow, type OptionChainStore } from './optionChainStore';

const row = (strike: number, ce: number | undefined, pe: number | undefined, ceId = strike * 10 + 1, peId = strike * 10 + 2): ChainRow => ({
  strike,
  ce_id: ceId,
  pe_id: peId,
  ce_price: ce,
  pe_price: pe,
  straddle: (ce ?? 0) + (pe ?? 0),
});

function niftyChains() {
  return {
    '2026-12-22': [row(26000, 120, 80), row(26050, 90, 100), row(26100, 60, 140)],
    '2026-12-15': [row(26000, 100, 95), row(26050, 70, 120)],
  };
}

function sensexChains() {
  return { '2026-12-17': [row(85000, 300, 310, 901, 902)] };
}

let store: OptionChainStore;

beforeEach(() => {
  vi.useFakeTimers();
  store = createOptionChainStore();
});

afterEach(() => vi.useRealTimers());

describe('findAtmStrike', () => {
  it.each([
    { name: 'closest premiums', rows: [row(100, 50, 10), row(150, 30, 28), row(200, 10, 50)], atm: 150 },
    { name: 'first row wins a tie', rows: [row(100, 30, 32), row(150, 32, 30)], atm: 100 },
    { name: 'rows without both premiums are skipped', rows: [row(100, 30, 30.5), row(150, 30, 0), row(200, undefined, 30)].reverse(), atm: 100 },
    { name: 'no row qualifies', rows: [row(100, 0, 10), row(150, 10, undefined)], atm: null },
    { name: 'empty list', rows: [], atm: null },
    { name: 'not a list', rows: undefined, atm: null },
    { name: 'NaN premiums do not qualify', rows: [row(100, Number.NaN, 10), row(150, 9, 10)], atm: 150 },
  ])('$name', ({ rows, atm }) => {
    expect(findAtmStrike(rows)).toBe(atm);
  });
});

describe('buildLtpMap and front expiry', () => {
  it('keeps priced legs only, SENSEX after NIFTY', () => {
    const map = buildLtpMap({ a: [row(1, 5, 0, 11, 12)] }, { b: [row(2, 7, undefined, 11, 22)] });
    expect([...map.entries()]).toEqual([[11, 7]]);
  });

  it('takes the first key in text order', () => {
    expect(getFrontExpiry(niftyChains())).toBe('2026-12-15');
    expect(getFrontExpiry({})).toBeNull();
  });
});

describe('full update', () => {
  it('fills the store and the LTP map in place', () => {
    const ltpMap = store.getState().ltpMap;
    store.getState().handleFullUpdate({
      nifty_spot: 26010,
      sensex_spot: 85020,
      nifty_option_chains: niftyChains(),
      sensex_option_chains: sensexChains(),
      timestamp: '11:30:00',
      marketdata_status: 'Connected',
    });
    const state = store.getState();
    expect(state.ltpMap).toBe(ltpMap);
    expect(state).toMatchObject({
      niftySpot: 26010,
      sensexSpot: 85020,
      atmNiftyStrike: 26000,
      atmSensexStrike: 85000,
      ltpVersion: 1,
      timestamp: 'Last Updated: 11:30:00',
      marketStatus: { connected: true, status: 'Connected' },
    });
    expect(ltpMap.get(260001)).toBe(100);
    expect(ltpMap.get(901)).toBe(300);
  });

  it('an update with only SENSEX chains and a zero NIFTY spot keeps the NIFTY side', () => {
    store.getState().handleFullUpdate({ nifty_spot: 26010, nifty_option_chains: niftyChains() });
    const before = store.getState();
    store.getState().handleFullUpdate({ nifty_spot: 0, sensex_option_chains: sensexChains(), marketdata_status: 'Disconnected' });
    const after = store.getState();
    expect(after.niftySpot).toBe(26010);
    expect(after.niftyOptionChains).toBe(before.niftyOptionChains);
    expect(after.atmNiftyStrike).toBe(26000);
    expect(after.ltpMap.get(260001)).toBe(100);
    expect(after.ltpMap.get(901)).toBe(300);
    expect(after.marketStatus).toEqual({ connected: false, status: 'Disconnected' });
  });

  it('a row that is not a record costs neither the other prices nor later deltas', () => {
    store.getState().handleFullUpdate({ nifty_option_chains: niftyChains() });
    const rows = [null, row(26000, 101, 96)] as unknown as ChainRow[];
    store.getState().handleFullUpdate({ nifty_option_chains: { '2026-12-15': rows }, sensex_option_chains: sensexChains() });
    expect([...store.getState().ltpMap.entries()]).toEqual([[260001, 101], [260002, 96], [901, 300], [902, 310]]);
    expect(store.getState().ltpVersion).toBe(2);
    store.getState().applyDelta({ index: 'nifty', expiry: '2026-12-15', strike: 26000, option_type: 'CE', price: 105, instrument_id: 260001 });
    expect(store.getState().niftyOptionChains['2026-12-15']?.[1]?.ce_price).toBe(105);
  });

  it('drops legs that lost their price', () => {
    store.getState().handleFullUpdate({ nifty_option_chains: niftyChains() });
    store.getState().handleFullUpdate({ nifty_option_chains: { '2026-12-15': [row(26000, 0, 95)] } });
    expect(store.getState().ltpMap.has(260001)).toBe(false);
    expect(store.getState().ltpMap.has(260501)).toBe(false);
    expect(store.getState().ltpMap.get(260002)).toBe(95);
  });
});

describe('applyDelta', () => {
  beforeEach(() => store.getState().handleFullUpdate({ nifty_option_chains: niftyChains(), sensex_option_chains: sensexChains() }));

  it('replaces one row of one expiry and writes the LTP in place', () => {
    const before = store.getState();
    const otherExpiry = before.niftyOptionChains['2026-12-22'];
    const untouchedRow = before.niftyOptionChains['2026-12-15']![1];
    const greeks = { iv: 0.15, delta: 0.5 };
    store.getState().applyDelta({ index: 'nifty', expiry: '2026-12-15', strike: 26000, option_type: 'CE', price: 101.5, instrument_id: 260001, greeks });
    const after = store.getState();
    const rows = after.niftyOptionChains['2026-12-15']!;
    expect(rows[0]).toMatchObject({ ce_price: 101.5, straddle: 196.5, ce_greeks: greeks });
    expect(before.niftyOptionChains['2026-12-15']![0]!.ce_price).toBe(100);
    expect(rows[1]).toBe(untouchedRow);
    expect(after.niftyOptionChains['2026-12-22']).toBe(otherExpiry);
    expect(after.sensexOptionChains).toBe(before.sensexOptionChains);
    expect(after.ltpMap).toBe(before.ltpMap);
    expect(after.ltpMap.get(260001)).toBe(101.5);
    expect(after.ltpVersion).toBe(before.ltpVersion + 1);
  });

  it.each([
    { name: 'unknown expiry', delta: { index: 'nifty', expiry: '2027-01-05', strike: 26000, option_type: 'CE', price: 1, instrument_id: 260001 } },
    { name: 'no matching id or strike', delta: { index: 'sensex', expiry: '2026-12-17', strike: 99999, option_type: 'PE', price: 1, instrument_id: 5 } },
    { name: 'expiry named like an object member', delta: { index: 'nifty', expiry: 'constructor', strike: 26000, option_type: 'CE', price: 1, instrument_id: 260001 } },
  ])('$name changes nothing', ({ delta }) => {
    const before = store.getState();
    const entries = [...before.ltpMap.entries()];
    store.getState().applyDelta(delta);
    const after = store.getState();
    expect(after).toBe(before);
    expect([...after.ltpMap.entries()]).toEqual(entries);
  });

  it('ignores payloads that are not records', () => {
    const before = store.getState();
    store.getState().applyDelta(null as never);
    store.getState().handleOIUpdate('x' as never);
    store.getState().handleFullUpdate(undefined as never);
    expect(store.getState()).toBe(before);
  });

  it('matches by strike text when the id is new and adopts the id', () => {
    store.getState().applyDelta({ index: 'nifty', expiry: '2026-12-15', strike: '26050', option_type: 'PE', price: 0, instrument_id: 777 });
    const updated = store.getState().niftyOptionChains['2026-12-15']![1]!;
    expect(updated).toMatchObject({ pe_id: 777, pe_price: 0, straddle: 70 });
    expect(store.getState().ltpMap.get(777)).toBe(0);
  });

  it('matches ids exactly: a text id is not the numeric one', () => {
    store.getState().applyDelta({ index: 'nifty', expiry: '2026-12-15', strike: 26050, option_type: 'CE', price: 5, instrument_id: '260001' as unknown as number });
    const rows = store.getState().niftyOptionChains['2026-12-15']!;
    expect(rows[0]!.ce_price).toBe(100);
    expect(rows[1]!.ce_price).toBe(5);
  });

  it('recomputes the ATM strikes once, 500 ms after the first delta of a burst, from the latest prices', () => {
    const atmChanges: unknown[] = [];
    store.subscribe((state, previous) => {
      if (state.atmNiftyStrike !== previous.atmNiftyStrike) atmChanges.push(state.atmNiftyStrike);
    });
    const delta = (strike: number, type: string, price: number) =>
      store.getState().applyDelta({ index: 'nifty', expiry: '2026-12-15', strike, option_type: type, price, instrument_id: strike * 10 + (type === 'CE' ? 1 : 2) });
    delta(26050, 'CE', 110);
    vi.advanceTimersByTime(300);
    delta(26000, 'CE', 150);
    expect(store.getState().atmNiftyStrike).toBe(26000);
    vi.advanceTimersByTime(199);
    expect(atmChanges).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(atmChanges).toEqual([26050]);
    vi.advanceTimersByTime(2000);
    expect(atmChanges).toEqual([26050]);
  });
});

describe('applyDeltas', () => {
  const tick = [
    { index: 'nifty', expiry: '2026-12-15', strike: 26000, option_type: 'CE', price: 101, instrument_id: 260001 },
    { index: 'nifty', expiry: '2026-12-15', strike: 26000, option_type: 'PE', price: 96, instrument_id: 260002, greeks: { iv: 0.2 } },
    // The same leg again in the one tick: the later price stands.
    { index: 'nifty', expiry: '2026-12-15', strike: 26000, option_type: 'CE', price: 102.5, instrument_id: 260001 },
    // A new id found by strike; the leg after it then finds the row by that id.
    { index: 'nifty', expiry: '2026-12-15', strike: '26050', option_type: 'PE', price: 118, instrument_id: 777 },
    { index: 'nifty', expiry: '2026-12-15', strike: 99999, option_type: 'PE', price: 117, instrument_id: 777 },
    // The id that row gave up no longer finds it: this one goes by its strike.
    { index: 'nifty', expiry: '2026-12-15', strike: 26000, option_type: 'PE', price: 94, instrument_id: 260502 },
    { index: 'nifty', expiry: '2026-12-22', strike: 26100, option_type: 'CE', price: 61, instrument_id: 261001 },
    { index: 'sensex', expiry: '2026-12-17', strike: 85000, option_type: 'CE', price: 305, instrument_id: 901 },
    { index: 'nifty', expiry: '2027-01-05', strike: 26000, option_type: 'CE', price: 1, instrument_id: 260001 },
    null,
    // A text id is not the numeric one: found by strike, and the numeric id still finds row 0.
    { index: 'nifty', expiry: '2026-12-15', strike: 26050, option_type: 'CE', price: 5, instrument_id: '260001' },
    { index: 'nifty', expiry: '2026-12-15', strike: 26050, option_type: 'CE', price: 103, instrument_id: 260001 },
  ];

  it('publishes a tick as one change with the state of applying each delta in order', () => {
    const oneByOne = createOptionChainStore();
    for (const target of [store, oneByOne]) target.getState().handleFullUpdate({ nifty_option_chains: niftyChains(), sensex_option_chains: sensexChains() });
    const before = store.getState();
    const untouched = before.niftyOptionChains['2026-12-22']![0];
    let changes = 0;
    store.subscribe(() => (changes += 1));

    store.getState().applyDeltas(tick);
    for (const delta of tick) oneByOne.getState().applyDelta(delta as never);

    const after = store.getState();
    const expected = oneByOne.getState();
    expect(changes).toBe(1);
    expect(after.niftyOptionChains).toEqual(expected.niftyOptionChains);
    expect(after.sensexOptionChains).toEqual(expected.sensexOptionChains);
    expect([...after.ltpMap.entries()].sort()).toEqual([...expected.ltpMap.entries()].sort());
    expect(after.ltpVersion).toBe(expected.ltpVersion);
    // Earlier states are never written to; rows no delta touched keep their identity.
    expect(before.niftyOptionChains['2026-12-15']![0]).toMatchObject({ ce_price: 100, pe_price: 95 });
    expect(after.niftyOptionChains['2026-12-22']![0]).toBe(untouched);
  });

  it('a tick that matches nothing changes nothing', () => {
    store.getState().handleFullUpdate({ nifty_option_chains: niftyChains() });
    const before = store.getState();
    store.getState().applyDeltas([tick[7], null, 'x']);
    store.getState().applyDeltas([]);
    expect(store.getState()).toBe(before);
  });
});

describe('applyOIUpdates', () => {
  const oiTick = [
    { index: 'nifty', expiry: '2026-12-15', strike: 26000, option_type: 'PE', open_interest: 1000, instrument_id: 260002 },
    // The same leg again in the one message: its change is from the update before it.
    { index: 'nifty', expiry: '2026-12-15', strike: 26000, option_type: 'PE', open_interest: 1300, instrument_id: 260002 },
    { index: 'nifty', expiry: '2026-12-15', strike: 26050, option_type: 'CE', open_interest: 500, instrument_id: 260501 },
    // Found by strike: the row keeps its own leg id.
    { index: 'nifty', expiry: '2026-12-22', strike: '26100', option_type: 'CE', open_interest: 70, instrument_id: 999 },
    { index: 'sensex', expiry: '2026-12-17', strike: 85000, option_type: 'PE', open_interest: 9, instrument_id: 902 },
    { index: 'nifty', expiry: '2027-01-05', strike: 26000, option_type: 'CE', open_interest: 1, instrument_id: 260001 },
    'x',
  ];

  it('publishes a message of OI updates as one change with the state of handling each in order', () => {
    const oneByOne = createOptionChainStore();
    for (const target of [store, oneByOne]) target.getState().handleFullUpdate({ nifty_option_chains: niftyChains(), sensex_option_chains: sensexChains() });
    const before = store.getState();
    let changes = 0;
    store.subscribe(() => (changes += 1));

    store.getState().applyOIUpdates(oiTick);
    for (const update of oiTick) oneByOne.getState().handleOIUpdate(update as never);

    const after = store.getState();
    expect(changes).toBe(1);
    expect(after.niftyOptionChains).toEqual(oneByOne.getState().niftyOptionChains);
    expect(after.sensexOptionChains).toEqual(oneByOne.getState().sensexOptionChains);
    expect(after.niftyOptionChains['2026-12-15']![0]).toMatchObject({ pe_oi: 1300, pe_oi_change: 300, pe_price: 95 });
    expect(after.niftyOptionChains['2026-12-22']![2]).toMatchObject({ ce_oi: 70, ce_id: 261001 });
    // Prices did not move, so nothing that follows them is woken.
    expect(after.ltpVersion).toBe(before.ltpVersion);
    expect(before.niftyOptionChains['2026-12-15']![0]!.pe_oi).toBeUndefined();
    expect(after.niftyOptionChains['2026-12-22']![0]).toBe(before.niftyOptionChains['2026-12-22']![0]);
  });

  it('a message that matches nothing changes nothing', () => {
    store.getState().handleFullUpdate({ nifty_option_chains: niftyChains() });
    const before = store.getState();
    store.getState().applyOIUpdates([oiTick[4], oiTick[5], null]);
    expect(store.getState()).toBe(before);
  });
});

describe('spot, OI and status', () => {
  it('stores spot updates as they come, zero included', () => {
    store.getState().handleSpotUpdate({ index: 'nifty', spot: 26010 });
    store.getState().handleSpotUpdate({ index: 'nifty', spot: 0 });
    store.getState().handleSpotUpdate({ index: 'banknifty', spot: 5 });
    store.getState().handleSpotUpdate({ index: 'sensex', spot: 85000 });
    expect(store.getState()).toMatchObject({ niftySpot: 0, sensexSpot: 85000 });
  });

  it('tracks open interest change from the held value without touching prices', () => {
    store.getState().handleFullUpdate({ nifty_option_chains: niftyChains() });
    const version = store.getState().ltpVersion;
    const oi = (value: number) => store.getState().handleOIUpdate({ index: 'nifty', expiry: '2026-12-15', strike: 26000, option_type: 'PE', open_interest: value, instrument_id: 260002 });
    oi(1000);
    expect(store.getState().niftyOptionChains['2026-12-15']![0]).toMatchObject({ pe_oi: 1000, pe_oi_change: 0 });
    oi(1300);
    expect(store.getState().niftyOptionChains['2026-12-15']![0]).toMatchObject({ pe_oi: 1300, pe_oi_change: 300 });
    expect(store.getState().ltpVersion).toBe(version);
  });

  it('a held OI of 0 counts as a value', () => {
    store.getState().handleFullUpdate({ nifty_option_chains: { e: [{ ...row(1, 1, 1), ce_oi: 0 }] } });
    store.getState().handleOIUpdate({ index: 'nifty', expiry: 'e', strike: 1, option_type: 'CE', open_interest: 40, instrument_id: 11 });
    expect(store.getState().niftyOptionChains.e![0]).toMatchObject({ ce_oi: 40, ce_oi_change: 40 });
  });

  it('sets the market status', () => {
    store.getState().setMarketStatus({ connected: true, status: 'Connected' });
    expect(store.getState().marketStatus).toEqual({ connected: true, status: 'Connected' });
  });
});
