import { describe, expect, it, vi } from 'vitest';
import { createOptionChainStore } from '../../state/optionChainStore';
import { createOrderEventRecorder, createOrdersStore } from '../../state/ordersStore';
import type { OrderRecord } from '../../state/orderRecords';
import { createSelectionStore } from '../../state/selectionStore';
import { OrderEventListeners } from './orderHandlers';
import { getChipTone } from '../topbar/topBarRules';
import { reconnectLiveStreams } from './liveStreams';
import { wireStreams, type StreamLike } from './wiring';

class FakeStream implements StreamLike {
  connected = false;
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();
  private readonly batchListeners = new Map<string, Set<(payloads: readonly unknown[]) => void>>();
  connect() {
    this.connected = true;
  }
  disconnect() {
    this.connected = false;
  }
  subscribe(event: string, listener: (payload: unknown) => void) {
    const set = this.listeners.get(event) ?? new Set();
    set.add(listener);
    this.listeners.set(event, set);
    return () => void set.delete(listener);
  }
  subscribeBatch(event: string, listener: (payloads: readonly unknown[]) => void) {
    const set = this.batchListeners.get(event) ?? new Set();
    set.add(listener);
    this.batchListeners.set(event, set);
    return () => void set.delete(listener);
  }
  /** As the stream client hands out one message: the whole run first, then each payload. */
  emitList(event: string, payloads: unknown[]) {
    for (const listener of this.batchListeners.get(event) ?? []) listener(payloads);
    for (const payload of payloads) for (const listener of this.listeners.get(event) ?? []) listener(payload);
  }
  emit(event: string, payload: unknown) {
    this.emitList(event, [payload]);
  }
}

function setup() {
  const ia = new FakeStream();
  const md = new FakeStream();
  const orders = createOrdersStore({ autoPersist: false });
  const deps = {
    interactiveStream: ia,
    marketDataStream: md,
    selection: createSelectionStore(),
    chain: createOptionChainStore(),
    orders,
    recordOrderEvent: createOrderEventRecorder(orders),
    orderEvents: new OrderEventListeners<OrderRecord>(),
    showToast: vi.fn(),
  };
  const unwire = wireStreams(deps);
  return { ia, md, deps, unwire };
}

const filled = {
  AppOrderID: 11,
  OrderStatus: 'Filled',
  TradingSymbol: 'NIFTY 16DEC2026 CE 23500',
  OrderSide: 'BUY',
  OrderQuantity: 65,
  OrderAverageTradedPrice: '102.5',
  ExchangeInstrumentID: 43512,
};

describe('stream wiring', () => {
  it('connects both streams and lets orders through once the interactive service is connected', () => {
    const { ia, md, deps, unwire } = setup();
    expect([ia.connected, md.connected]).toEqual([true, true]);
    expect(deps.selection.getState().ordersDisabled).toBe(true);
    ia.emit('interactive_status', { connected: true, status: 'Connected' });
    expect(deps.selection.getState().ordersDisabled).toBe(false);
    ia.emit('service_health', { marketdata: {} });
    expect(deps.selection.getState().ordersDisabled).toBe(false);
    unwire();
    expect([ia.connected, md.connected]).toEqual([false, false]);
    ia.emit('interactive_status', { connected: false, status: 'Down' });
    expect(deps.selection.getState().ordersDisabled).toBe(false);
  });

  it('a dropped interactive stream disables orders and turns the chip red until the service reports again', () => {
    const { ia, deps } = setup();
    ia.emit('interactive_status', { connected: true, status: 'Connected' });
    ia.emit('status', 'Error');
    ia.emit('status', 'Disconnected');
    expect(deps.selection.getState()).toMatchObject({ ordersDisabled: true, interactiveStatus: { connected: false, status: 'Disconnected' } });
    expect(getChipTone(deps.selection.getState().interactiveStatus)).toBe('offline');
    // The socket opening again is not enough: the service says whether its broker is up.
    ia.emit('status', 'Connected');
    expect(deps.selection.getState().ordersDisabled).toBe(true);
    ia.emit('service_health', { interactive: { connected: true, status: 'Connected' } });
    expect(deps.selection.getState().ordersDisabled).toBe(false);
  });

  it('registers both streams for an in-place reconnect while wired', () => {
    const { ia, md, unwire } = setup();
    ia.disconnect();
    reconnectLiveStreams();
    expect([ia.connected, md.connected]).toEqual([true, true]);
    unwire();
    reconnectLiveStreams();
    expect([ia.connected, md.connected]).toEqual([false, false]);
  });

  it('tells the listeners and the trader of a fill once, even when the broker repeats it', () => {
    const { ia, deps } = setup();
    const heard = vi.fn();
    deps.orderEvents.subscribe(heard);
    ia.emit('order_update', { data: filled });
    ia.emit('order_update', { data: filled });
    expect(heard).toHaveBeenCalledTimes(1);
    expect(deps.showToast).toHaveBeenCalledTimes(1);
    expect(deps.showToast).toHaveBeenCalledWith('🟢 BUY 65 NIFTY 23500 CE @ ₹102.50', 'success', 'filled');
    expect(deps.orders.getState().orders).toHaveLength(1);
  });

  it('records working orders without telling the listeners', () => {
    const { ia, deps } = setup();
    const heard = vi.fn();
    deps.orderEvents.subscribe(heard);
    ia.emit('order_update', { ...filled, OrderStatus: 'New' });
    expect(heard).not.toHaveBeenCalled();
    expect(deps.orders.getState().orders[0].status).toBe('New');
  });

  it('feeds market data events into the option chain store', () => {
    const { md, deps } = setup();
    md.emit('status', { connected: true, status: 'Connected' });
    md.emit('option_chain_update', {
      nifty_spot: 23500,
      nifty_option_chains: { '2026-12-16': [{ strike: 23500, ce_id: 1, pe_id: 2, ce_price: 100, pe_price: 90, straddle: 190 }] },
    });
    md.emit('option_chain_delta', { index: 'nifty', expiry: '2026-12-16', strike: 23500, option_type: 'CE', price: 101, instrument_id: 1 });
    md.emit('spot_update', { index: 'nifty', spot: 23510 });
    md.emitList('oi_update', [
      { index: 'nifty', expiry: '2026-12-16', strike: 23500, option_type: 'CE', open_interest: 700, instrument_id: 1 },
      { index: 'nifty', expiry: '2026-12-16', strike: 23500, option_type: 'PE', open_interest: 900, instrument_id: 2 },
    ]);
    const state = deps.chain.getState();
    expect(state.marketStatus).toEqual({ connected: true, status: 'Connected' });
    expect(state.ltpMap.get(1)).toBe(101);
    expect(state.niftySpot).toBe(23510);
    expect(state.niftyOptionChains['2026-12-16']![0]).toMatchObject({ ce_price: 101, ce_oi: 700, pe_oi: 900 });
  });

  it('merges the server order book and positions', () => {
    const { ia, deps } = setup();
    ia.emit('orderbook_data', { success: true, data: { result: [filled] } });
    expect(deps.orders.getState().orders).toHaveLength(1);
    ia.emit('positions_data', {
      success: true,
      data: { result: { positionList: [{ ExchangeInstrumentId: 43512, TradingSymbol: 'NIFTY 16DEC2026 CE 23500', Quantity: 65, ProductType: 'NRML' }] } },
    });
    expect(Object.keys(deps.orders.getState().positions)).toEqual(['43512__NRML']);
  });
});
