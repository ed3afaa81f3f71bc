import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createSelectionStore, type Quantity } from './selectionStore';
import type { IndexName } from './tradingSettings';

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

describe('index switch', () => {
  it.each<{ from: IndexName; quantity: Quantity; to: IndexName; result: number }>([
    { from: 'NIFTY', quantity: 130, to: 'SENSEX', result: 40 },
    { from: 'SENSEX', quantity: 40, to: 'NIFTY', result: 130 },
    { from: 'NIFTY', quantity: 10, to: 'SENSEX', result: 20 },
    { from: 'NIFTY', quantity: 0, to: 'SENSEX', result: 20 },
    { from: 'NIFTY', quantity: '', to: 'SENSEX', result: 20 },
    { from: 'SENSEX', quantity: 30, to: 'NIFTY', result: 130 },
  ])('$from $quantity -> $to gives $result', ({ from, quantity, to, result }) => {
    const store = createSelectionStore();
    store.getState().setSelectedIndex(from);
    store.getState().setQuantity(quantity);
    store.getState().switchIndex(to);
    expect(store.getState()).toMatchObject({ selectedIndex: to, quantity: result });
  });

  it("carries lots by the trader's lot sizes: NIFTY 150 at a lot of 75 comes back as 150", () => {
    const store = createSelectionStore();
    const lotSizes = { NIFTY: 75, SENSEX: 20 };
    store.getState().setQuantity(150);
    store.getState().switchIndex('SENSEX', lotSizes);
    expect(store.getState().quantity).toBe(40);
    store.getState().switchIndex('NIFTY', lotSizes);
    expect(store.getState()).toMatchObject({ selectedIndex: 'NIFTY', quantity: 150 });
    // A lot size of 0 (mid-edit) falls back to the exchange's lot rather than dividing by it.
    store.getState().switchIndex('SENSEX', { NIFTY: 0, SENSEX: 20 });
    expect(store.getState().quantity).toBe(40);
  });
});

describe('interactive status', () => {
  it('disables orders until the service reports connected, and again when it drops', () => {
    const store = createSelectionStore();
    expect(store.getState()).toMatchObject({ ordersDisabled: true, interactiveStatus: { connected: false, status: 'Unknown' } });
    store.getState().setInteractiveStatus({ connected: true, status: 'Connected' });
    expect(store.getState().ordersDisabled).toBe(false);
    store.getState().applyServiceHealth({ marketdata: { connected: true } });
    expect(store.getState().ordersDisabled).toBe(false);
    store.getState().applyServiceHealth({ interactive: { connected: false, status: 'Logged out' } });
    expect(store.getState()).toMatchObject({ ordersDisabled: true, interactiveStatus: { connected: false, status: 'Logged out' } });
  });
});

describe('initial quantity', () => {
  it('comes from the settings once', () => {
    const store = createSelectionStore();
    store.getState().setSelectedIndex('SENSEX');
    store.getState().applyInitialQuantity(null);
    store.getState().applyInitialQuantity({ defaultQuantity: { NIFTY: 130, SENSEX: 40 } });
    store.getState().applyInitialQuantity({ defaultQuantity: { NIFTY: 650, SENSEX: 400 } });
    expect(store.getState().quantity).toBe(40);
    expect(console.log).toHaveBeenCalledWith('[App] Initial quantity set from settings:', 40);
  });

  it('falls back to 65 without default quantities', () => {
    const store = createSelectionStore();
    store.getState().setQuantity(7);
    store.getState().applyInitialQuantity({});
    expect(store.getState().quantity).toBe(65);
  });
});

describe('default expiry', () => {
  it('selects the front expiry when the selection is empty or gone, and leaves a present one alone', () => {
    const store = createSelectionStore();
    store.getState().selectDefaultExpiries({ '2026-12-22': [], '2026-12-15': [] }, {});
    expect(store.getState().selectedExpiries).toEqual({ NIFTY: '2026-12-15', SENSEX: '' });
    store.getState().setSelectedExpiry('SENSEX', '2026-12-24');
    store.getState().selectDefaultExpiries({ '2026-12-22': [], '2026-12-29': [] }, { '2026-12-17': [], '2026-12-24': [] });
    expect(store.getState().selectedExpiries).toEqual({ NIFTY: '2026-12-22', SENSEX: '2026-12-24' });
  });
});
