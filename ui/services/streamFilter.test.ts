import { describe, expect, it } from 'vitest';
import { compileFilter, filterStreamText } from './streamFilter';

// A dashboard charting the NIFTY spot and one call.
const filter = compileFilter({ events: ['touchline', 'option_chain_delta', 'spot_update'], instruments: [26000, 41001] });
const text = (message: unknown) => JSON.stringify(message);
const delta = (id: number, price: number) => ({ index: 'nifty', instrument_id: id, price, greeks: { iv: 0.1 } });

describe('filtering the market data stream for a window', () => {
  it.each([
    { name: 'a ping, whatever the filter', message: { event: 'ping' }, kept: true },
    { name: 'a touchline of a charted instrument', message: { event: 'touchline', data: { exchange_instrument_id: 26000, last_traded_price: 24000 } }, kept: true },
    { name: 'a touchline whose id is text', message: { event: 'touchline', data: { exchange_instrument_id: '41001', last_traded_price: 80 } }, kept: true },
    { name: 'a touchline of another instrument', message: { event: 'touchline', data: { exchange_instrument_id: 41002, last_traded_price: 80 } }, kept: false },
    { name: 'a single delta of a charted leg', message: { event: 'option_chain_delta', data: delta(41001, 80) }, kept: true },
    { name: 'a single delta of another leg', message: { event: 'option_chain_delta', data: delta(41003, 80) }, kept: false },
    { name: 'a spot update, which names no instrument', message: { event: 'spot_update', data: { index: 'nifty', spot: 24000 } }, kept: true },
    { name: 'a full chain, not asked for', message: { event: 'option_chain_update', data: { nifty_option_chains: {} } }, kept: false },
    { name: 'an OI update, not asked for', message: { event: 'oi_update', data: { instrument_id: 41001, open_interest: 5 } }, kept: false },
    { name: 'a tick\'s list of OI updates, not asked for', message: { event: 'oi_updates', data: [{ instrument_id: 41001, open_interest: 5 }] }, kept: false },
    { name: 'an event named after the data', message: { data: { nifty_option_chains: {} }, event: 'option_chain_update' }, kept: false },
  ])('$name', ({ message, kept }) => {
    const raw = text(message);
    expect(filterStreamText(raw, filter)).toBe(kept ? raw : null);
  });

  it('keeps only the charted legs of a tick’s list of deltas, in their order', () => {
    const list = (...items: unknown[]) => text({ event: 'option_chain_deltas', data: items });
    const mixed = list(delta(41002, 1), delta(41001, 2), delta(41003, 3), delta(41001, 4));
    expect(JSON.parse(filterStreamText(mixed, filter)!)).toEqual({ event: 'option_chain_deltas', data: [delta(41001, 2), delta(41001, 4)] });
    const allCharted = list(delta(41001, 2));
    expect(filterStreamText(allCharted, filter)).toBe(allCharted);
    expect(filterStreamText(list(delta(41002, 1), delta(41003, 3)), filter)).toBeNull();
    const noDeltas = compileFilter({ events: ['spot_update'], instruments: [41001] });
    expect(filterStreamText(allCharted, noDeltas)).toBeNull();
    // A window that follows OI gets a tick's list of OI updates trimmed the same way.
    const oi = (id: number, value: number) => ({ instrument_id: id, open_interest: value });
    const wantsOi = compileFilter({ events: ['oi_update'], instruments: [41001] });
    const oiList = text({ event: 'oi_updates', data: [oi(41002, 1), oi(41001, 2)] });
    expect(JSON.parse(filterStreamText(oiList, wantsOi)!)).toEqual({ event: 'oi_updates', data: [oi(41001, 2)] });
  });

  it('passes what it cannot read, so the stream client reports it as before', () => {
    for (const raw of ['not json', '[1,2]', '{"data":{"instrument_id":1}}', '{"event":"touchline","data":']) {
      expect(filterStreamText(raw, filter)).toBe(raw);
    }
  });
});
