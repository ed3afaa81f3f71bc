import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createExitGuard, guardExitMany, isExiting } from '../../state/exitGuard';
import { createOptionChainStore } from '../../state/optionChainStore';
import { createOrdersStore } from '../../state/ordersStore';
import { createMemoryBackend, setStorageBackend } from '../../state/persistentStorage';
import { createSettingsStore } from '../../state/settingsStore';
import { getDefaultSettings } from '../../state/tradingSettings';
import type { ExitAllEntry } from './positionRows';
import { RiskDesk } from './riskDesk';
import { storeRiskSources } from './riskSources';

const EXPIRY = '2026-12-22';

function rawPosition(id: number, strike: number, type: 'CE' | 'PE', quantity: number, average: number) {
  return {
    ExchangeInstrumentId: id,
    TradingSymbol: `NIFTY 22DEC2026 ${type} ${strike}`,
    Quantity: quantity,
    OpenBuyQuantity: quantity > 0 ? quantity : 0,
    OpenSellQuantity: quantity < 0 ? -quantity : 0,
    ActualBuyAveragePrice: quantity > 0 ? average : 0,
    ActualSellAveragePrice: quantity < 0 ? average : 0,
    ProductType: 'NRML',
  };
}

/** The real stores of a terminal window, fed as the streams feed them. */
function terminal(pricesLive?: () => boolean) {
  const chain = createOptionChainStore();
  const orders = createOrdersStore({ autoPersist: false });
  const settings = createSettingsStore({ ...getDefaultSettings(), triggerTicks: 1 });
  chain.getState().handleFullUpdate({
    nifty_option_chains: { [EXPIRY]: [{ strike: 23500, ce_id: 1, pe_id: 2, ce_price: 100, pe_price: 50 }] },
  });
  orders.getState().mergeServerPositions([rawPosition(1, 23500, 'CE', 65, 100), rawPosition(2, 23500, 'PE', -65, 50)]);
  const price = (instrumentId: number, value: number) =>
    chain.getState().applyDelta({ index: 'nifty', expiry: EXPIRY, strike: 23500, option_type: instrumentId === 1 ? 'CE' : 'PE', price: value, instrument_id: instrumentId });
  const exitAllPositions = vi.fn(async (entries: ExitAllEntry[]) => ({ success: true, successful_exits: entries.length, total_positions: entries.length, short_count: 1, long_count: 1 }));
  const exitPosition = vi.fn(async () => ({ success: true }));
  const notify = vi.fn();
  const desk = new RiskDesk({
    notify,
    exitAllPositions,
    exitPosition,
    cancelOrder: async () => ({ success: true }),
    getOrderStatus: async () => null,
    pricesLive,
  });
  const stop = desk.start(storeRiskSources(chain, orders, settings));
  return { chain, orders, settings, desk, stop, price, exitAllPositions, exitPosition, notify };
}

beforeEach(() => {
  setStorageBackend(createMemoryBackend());
  vi.spyOn(console, 'log').mockImplementation(() => {});
  // A hidden window draws no frames: none is ever delivered here.
  vi.stubGlobal('requestAnimationFrame', vi.fn(() => 0));
});

afterEach(() => {
  vi.unstubAllGlobals();
  setStorageBackend(null);
});

describe('risk desk, run from the price stream with no animation frame at all', () => {
  it('exits all on the very delta that takes the total MTM through the account SL', () => {
    const t = terminal();
    t.desk.monitors.getState().setAccountText('sl', '-1000');
    t.desk.toggleAccount('sl', true);
    t.price(1, 90); // long -650, short 0: -650
    expect(t.exitAllPositions).not.toHaveBeenCalled();
    t.price(1, 84); // long -1040: through the SL
    expect(t.exitAllPositions).toHaveBeenCalledTimes(1);
    expect(t.exitAllPositions.mock.calls[0]![0].map((entry) => [entry.instrument_id, entry.net_position])).toEqual([
      [1, 65],
      [2, -65],
    ]);
    expect(t.notify).toHaveBeenCalledWith('SL HIT! MTM -1040.00 reached SL -1000. Exiting all positions...', 'error');
    expect(t.desk.monitors.getState()).toMatchObject({ slOn: false, slText: '' });
    expect(requestAnimationFrame).not.toHaveBeenCalled();
    t.stop();
  });

  it('holds the account SL while the feed is stale and fires on the first price once live', () => {
    let live = true;
    const t = terminal(() => live);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    t.desk.monitors.getState().setAccountText('sl', '-1000');
    t.desk.toggleAccount('sl', true);
    live = false;
    t.price(1, 84);
    t.price(1, 80);
    expect(t.exitAllPositions).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledTimes(1);
    expect(t.desk.monitors.getState().slOn).toBe(true);
    live = true;
    t.price(1, 80.05);
    expect(t.exitAllPositions).toHaveBeenCalledTimes(1);
    t.stop();
  });

  it('fires the account target and a per-position target from deltas alone', () => {
    const t = terminal();
    t.desk.monitors.getState().setRowTarget(2, { text: '40' });
    t.desk.toggleRowTarget(t.desk.openPositions().find((p) => p.instrumentId === 2)!, true);
    t.price(2, 41);
    expect(t.notify).not.toHaveBeenCalledWith(expect.stringContaining('TARGET HIT'), 'success');
    t.price(2, 39.5);
    expect(t.notify).toHaveBeenCalledWith('TARGET HIT! NIFTY 23500PE LTP 39.5 hit target 40. Exiting...', 'success');

    t.desk.monitors.getState().setAccountText('target', '500');
    t.desk.toggleAccount('target', true);
    t.price(1, 108); // long +520, short +341.25
    expect(t.exitAllPositions).toHaveBeenCalledTimes(1);
    t.stop();
  });

  it('stops evaluating once stopped, and drops the target of a position that closed', () => {
    const t = terminal();
    t.desk.monitors.getState().setRowTarget(1, { text: '120' });
    t.desk.toggleRowTarget(t.desk.openPositions().find((p) => p.instrumentId === 1)!, true);
    t.orders.getState().mergeServerPositions([rawPosition(2, 23500, 'PE', -65, 50)]);
    expect(t.desk.monitors.getState().rowTargets.has(1)).toBe(false);
    t.desk.monitors.getState().setAccountText('sl', '-1');
    t.desk.toggleAccount('sl', true);
    t.stop();
    t.price(2, 500);
    expect(t.exitAllPositions).not.toHaveBeenCalled();
  });

  it('exits a fired target on the position as it stands when the exit leaves', async () => {
    const t = terminal();
    t.desk.monitors.getState().setRowTarget(1, { text: '110' });
    t.desk.toggleRowTarget(t.desk.openPositions().find((p) => p.instrumentId === 1)!, true);
    // A resting SELL is cancelled first; part of the long was sold before the cancel landed,
    // so the exit must sell what is left, not the 65 of the moment the target fired.
    t.orders.getState().mergeServerOrders([{ AppOrderID: 5, OrderStatus: 'New', ExchangeInstrumentID: 1, OrderSide: 'SELL', TradingSymbol: 'NIFTY 22DEC2026 CE 23500' }]);
    t.price(1, 111);
    t.orders.getState().mergeServerPositions([rawPosition(1, 23500, 'CE', 30, 100), rawPosition(2, 23500, 'PE', -65, 50)]);
    await vi.waitFor(() => expect(t.exitPosition).toHaveBeenCalledTimes(1));
    expect(t.exitPosition).toHaveBeenCalledWith(expect.objectContaining({ instrumentId: 1, netQty: 30 }));
    t.stop();
  });
});

describe('exit-all through the exit guard', () => {
  it('leaves out instruments already being exited, and refuses when none is left', async () => {
    const guard = createExitGuard();
    guard.getState().claim([1]);
    const entries = [{ instrument_id: 1 }, { instrument_id: 2 }];
    const exit = vi.fn(async (free: { instrument_id: number }[]) => ({ success: true, sent: free.map((e) => e.instrument_id) }));
    expect(await guardExitMany(guard, entries, (e) => e.instrument_id, exit, { settleMs: 0 })).toEqual({ success: true, sent: [2] });
    expect([isExiting(guard, 1), isExiting(guard, 2)]).toEqual([true, false]);
    guard.getState().claim([2]);
    expect(await guardExitMany(guard, entries, (e) => e.instrument_id, exit)).toMatchObject({ success: false, refused: true });
    expect(exit).toHaveBeenCalledTimes(1);
  });
});
