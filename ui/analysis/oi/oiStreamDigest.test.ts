import { describe, expect, it } from 'vitest';
import { startSocketRelay, type RelayCommand, type RelayEvent } from '../../services/socketRelay';
import { FakeSocket } from '../../services/testFakes';
import { createOIAnalysisStore } from './oiAnalysisStore';
import { digestOIStream, expandChainRecord } from './oiStreamDigest';

const EXPIRY = '2026-12-22';
const LATER = '2026-12-29';
const greeks = { delta: 0.52, gamma: 0.0009, iv: 0.12, rho: 2.4, theta: -15.6, vega: 13.8 };

function serviceRow(strike: number, ceOi: number, peOi: number) {
  return {
    strike,
    ce_id: strike * 10 + 1,
    pe_id: strike * 10 + 2,
    ce_price: 101.5,
    pe_price: 88.25,
    straddle: 189.75,
    ce_oi: ceOi,
    pe_oi: peOi,
    ce_oi_change: 0,
    pe_oi_change: 0,
    ce_greeks: greeks,
    pe_greeks: { ...greeks, delta: -0.48 },
  };
}

const fullUpdate = {
  nifty_spot: 24012.4,
  sensex_spot: 80110.2,
  timestamp: '2026-12-15T11:00:00',
  marketdata_status: 'live',
  nifty_option_chains: {
    [EXPIRY]: [serviceRow(24000, 1000, 2000), { strike: 24050, ce_id: 240501, ce_price: null, ce_oi: 3000 }, 'not a row'],
    [LATER]: [serviceRow(24000, 500, 700)],
  },
  // The single-list form is held as "default" by the store; it must survive the digest too.
  sensex_option_chain: [serviceRow(80000, 40, 60)],
};

function delta(id: number, price: number, strike = 24000) {
  return { index: 'nifty', expiry: EXPIRY, strike, option_type: id % 10 === 1 ? 'CE' : 'PE', price, instrument_id: id, greeks };
}

const strip = ({ greeks: _, ...rest }: ReturnType<typeof delta>) => rest;
const text = (event: string, data: unknown) => JSON.stringify({ event, data });
const parsedAll = (texts: readonly unknown[]) => texts.map((t) => JSON.parse(String(t)) as { event: string; data: unknown });
// What the digest leaves out: the greeks, and empty fields (every reader takes null as absent).
const asDigested = <T extends object>(row: T) => Object.fromEntries(Object.entries(row).filter(([key, value]) => !key.endsWith('_greeks') && value !== null));

describe('the OI window stream digest', () => {
  it('shrinks a full chain to the fields the store reads and the store ends as it would on the original', () => {
    // The service writes "data" before "event"; the digest must not rely on the order.
    const original = JSON.stringify({ data: fullUpdate, event: 'option_chain_update' });
    const [digested] = digestOIStream([original]);
    expect(digested.length).toBeLessThan(original.length / 2);
    expect(digested).not.toContain('greeks');

    const { event, data } = JSON.parse(digested) as { event: string; data: unknown };
    expect(event).toBe('option_chain_update');
    const direct = createOIAnalysisStore({ setTimer: () => undefined, now: () => 1 });
    const viaDigest = createOIAnalysisStore({ setTimer: () => undefined, now: () => 1 });
    direct.getState().handleFullUpdate(fullUpdate);
    viaDigest.getState().handleFullUpdate(expandChainRecord(data));

    const a = direct.getState();
    const b = viaDigest.getState();
    for (const chains of ['niftyOptionChains', 'sensexOptionChains'] as const) {
      const expected = Object.fromEntries(Object.entries(a[chains]).map(([expiry, rows]) => [expiry, rows.map(asDigested)]));
      expect(b[chains]).toEqual(expected);
    }
    expect(Object.keys(b.sensexOptionChains)).toEqual(['default']);
    expect([b.niftySpot, b.sensexSpot]).toEqual([24012.4, 80110.2]);
    expect(b.baselineSnapshots).toEqual(a.baselineSnapshots);
    expect(b.oiTimeSeries).toEqual(a.oiTimeSeries);
    expect(b.niftyPCRHistory).toEqual(a.niftyPCRHistory);
  });

  it('leaves a chain that did not come through the worker as it is', () => {
    expect(expandChainRecord(fullUpdate)).toBe(fullUpdate);
  });

  it('sends a run of deltas as one list without greeks, the last price of each leg, in stream order', () => {
    const oiUpdate = text('oi_update', { index: 'nifty', expiry: EXPIRY, strike: 24000, option_type: 'CE', open_interest: 1200, instrument_id: 240001 });
    const out = digestOIStream([
      text('option_chain_delta', delta(240001, 100)),
      text('option_chain_delta', delta(240002, 90)),
      text('option_chain_deltas', [delta(240001, 103), delta(240501, 70, 24050)]),
      text('touchline', { exchange_instrument_id: 26000, last_traded_price: 24012 }),
      oiUpdate,
      text('option_chain_delta', delta(240001, 104)),
      text('market_status', { status: 'open' }),
      text('ping', {}),
      'not json',
    ]);
    expect(out[1]).toBe(oiUpdate);
    expect(out).toHaveLength(5);
    expect(parsedAll([out[0]])).toEqual([{ event: 'option_chain_deltas', data: [strip(delta(240002, 90)), strip(delta(240001, 103)), strip(delta(240501, 70, 24050))] }]);
    expect(parsedAll([out[2]])).toEqual([{ event: 'option_chain_deltas', data: [strip(delta(240001, 104))] }]);
    expect(out.slice(3)).toEqual([text('ping', {}), 'not json']);
  });

  it("passes a tick's OI list on as it came, between the delta runs around it", () => {
    const oiList = text('oi_updates', [{ index: 'nifty', expiry: EXPIRY, strike: 24000, option_type: 'CE', open_interest: 1200, instrument_id: 240001 }]);
    const out = digestOIStream([text('option_chain_delta', delta(240001, 100)), oiList, text('option_chain_delta', delta(240001, 101))]);
    expect(out).toHaveLength(3);
    expect(out[1]).toBe(oiList);
  });

  it('keeps deltas that name no instrument, each in its own place', () => {
    const noId = { index: 'nifty', expiry: EXPIRY, strike: 24000, option_type: 'CE', price: 5 };
    const out = digestOIStream([text('option_chain_delta', noId), text('option_chain_delta', { ...noId, price: 6 })]);
    expect(parsedAll(out)).toEqual([{ event: 'option_chain_deltas', data: [noId, { ...noId, price: 6 }] }]);
  });

  it('the relay hands the page each batch as digested, and nothing for a batch digested away', () => {
    const posted: RelayEvent[] = [];
    const port = { onmessage: null as ((event: { data: RelayCommand }) => void) | null, postMessage: (event: RelayEvent) => void posted.push(event) };
    let now = 0;
    const timers: Array<() => void> = [];
    startSocketRelay(port, (url) => new FakeSocket(url), { now: () => now, setTimeout: (run) => void timers.push(run) }, digestOIStream);
    port.onmessage?.({ data: { type: 'open', url: 'ws://md/ws' } });
    const socket = FakeSocket.latest();
    socket.serverOpen();
    socket.serverSend(text('touchline', { exchange_instrument_id: 26000 }));
    socket.serverSend(text('option_chain_delta', delta(240001, 100)));
    socket.serverSend(text('option_chain_delta', delta(240001, 101)));
    now = 10;
    timers.splice(0).forEach((run) => run());
    const batches = posted.filter((event) => event.type === 'messages');
    expect(batches).toHaveLength(1);
    expect(parsedAll(batches[0].texts)).toEqual([{ event: 'option_chain_deltas', data: [strip(delta(240001, 101))] }]);
  });
});
