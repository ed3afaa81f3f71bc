import { describe, expect, it } from 'vitest';
import type { Candle, Tick } from './candles';
import { appendTick, liveCandle, liveVolume, TICK_CAP, TICKS_KEPT, touchlineFor, touchlineTime, type ChartEvent } from './liveTicks';

const NOW = 1_700_000_500_000;

describe('the time of a live tick', () => {
  it.each([
    { name: 'the event timestamp wins', line: { timestamp: 1_700_000_100_000, exchange_timestamp: 5 }, time: 1_700_000_100_000 },
    { name: 'a zero timestamp falls back to the exchange time', line: { timestamp: 0, exchange_timestamp: 1_700_000_200_000 }, time: 1_700_000_200_000 },
    { name: 'an exchange time in seconds is made milliseconds', line: { exchange_timestamp: 1_700_000_000 }, time: 1_700_000_000_000 },
    { name: 'the first present of the three exchange times', line: { last_update_time: 1_700_000_300, last_traded_time: 1_600_000_000 }, time: 1_700_000_300_000 },
    { name: 'two days away is placed at now', line: { exchange_timestamp: 1_700_000_000 - 2 * 86_400 }, time: NOW },
    { name: 'no time at all is now', line: {}, time: NOW },
  ])('$name', ({ line, time }) => {
    expect(touchlineTime(line, NOW)).toBe(time);
  });
});

describe('the volume of a live tick', () => {
  it.each([
    { name: 'first cumulative value: its traded quantity', v: 1000, ltq: 25, last: 0, volume: 25, cumulative: 1000 },
    { name: 'a rise: the difference', v: 1200, ltq: 25, last: 1000, volume: 200, cumulative: 1200 },
    // Unlike a rebuild, an unchanged cumulative value still counts the traded quantity.
    { name: 'unchanged: its traded quantity', v: 1000, ltq: 25, last: 1000, volume: 25, cumulative: 1000 },
    { name: 'fell: its traded quantity and the lower reference', v: 900, ltq: 10, last: 1000, volume: 10, cumulative: 900 },
    { name: 'no cumulative value: traded quantity, reference kept', v: 0, ltq: 15, last: 1000, volume: 15, cumulative: 1000 },
  ])('$name', ({ v, ltq, last, volume, cumulative }) => {
    expect(liveVolume({ total_traded_quantity: v, last_traded_quantity: ltq }, last)).toEqual({ volume, cumulative });
  });
});

describe('which events are a chart\'s', () => {
  it.each<{ event: ChartEvent; payload: unknown; id: number; price: unknown }>([
    { event: 'touchline', payload: { exchange_instrument_id: '4242', last_traded_price: 10 }, id: 4242, price: 10 },
    { event: 'touchline', payload: { exchange_instrument_id: 4243, last_traded_price: 10 }, id: 4242, price: null },
    { event: 'option_chain_delta', payload: { instrument_id: 4242, price: 12.5 }, id: 4242, price: 12.5 },
    { event: 'option_chain_delta', payload: { instrument_id: 1, price: 12.5 }, id: 4242, price: null },
    { event: 'spot_update', payload: { index: 'nifty', spot: 25_000 }, id: 26000, price: 25_000 },
    { event: 'spot_update', payload: { index: 'NIFTY', spot: 25_000 }, id: 26000, price: 25_000 },
    { event: 'spot_update', payload: { index: 'SENSEX', spot: 82_000 }, id: 26065, price: 82_000 },
    { event: 'spot_update', payload: { index: 'sensex', spot: 82_000 }, id: 26000, price: null },
    { event: 'spot_update', payload: { index: 'nifty', spot: 25_000 }, id: 4242, price: null },
  ])('$event for $id', ({ event, payload, id, price }) => {
    const line = touchlineFor(event, payload, id, NOW);
    expect(line === null ? null : line.last_traded_price).toBe(price);
    if (line && event !== 'touchline') expect(line).toMatchObject({ last_traded_quantity: 0, last_traded_time: NOW });
  });
});

describe('the live candle', () => {
  const newest: Candle = { timestamp: 300_000, open: 100, high: 104, low: 99, close: 101, volume: 50, vwap: 100.5 };
  const at = (timestamp: number, price: number, qty = 0, atp = 0): Tick => ({ timestamp, price, qty, total_traded_quantity: 0, average_traded_price: atp });

  it.each([
    { name: 'same bucket updates it', tick: at(330_000, 106, 5), action: 'UPDATE', candle: { timestamp: 300_000, open: 100, high: 106, low: 99, close: 106, volume: 55, vwap: 100.5 } },
    { name: 'same bucket keeps the low and takes a new average', tick: at(330_000, 100, 0, 100.8), action: 'UPDATE', candle: { timestamp: 300_000, open: 100, high: 104, low: 99, close: 100, volume: 50, vwap: 100.8 } },
    { name: 'a later bucket appends', tick: at(360_000, 102, 3), action: 'APPEND', candle: { timestamp: 360_000, open: 102, high: 102, low: 102, close: 102, volume: 3, vwap: null } },
  ])('$name', ({ tick, action, candle }) => {
    expect(liveCandle(newest, tick, 1)).toEqual({ action, candle });
  });

  it('starts the first candle of an empty chart', () => {
    expect(liveCandle(null, at(90_000, 7, 1, 6.5), 5)).toEqual({ action: 'APPEND', candle: { timestamp: 0, open: 7, high: 7, low: 7, close: 7, volume: 1, vwap: 6.5 } });
  });
});

it('cuts the held ticks to the newest 30,000 when they pass 50,000', () => {
  const ticks: Tick[] = [];
  for (let i = 0; i < TICK_CAP; i++) appendTick(ticks, { timestamp: i, price: 1, qty: 0, total_traded_quantity: 0, average_traded_price: 0 });
  expect(ticks).toHaveLength(TICK_CAP);
  appendTick(ticks, { timestamp: TICK_CAP, price: 1, qty: 0, total_traded_quantity: 0, average_traded_price: 0 });
  expect(ticks).toHaveLength(TICKS_KEPT);
  expect(ticks[0].timestamp).toBe(TICK_CAP + 1 - TICKS_KEPT);
  expect(ticks[ticks.length - 1].timestamp).toBe(TICK_CAP);
});
