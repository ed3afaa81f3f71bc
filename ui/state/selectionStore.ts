// What the trader has chosen to trade in the terminal window, and whether orders may be
// sent at all. Nothing here is saved: every window life starts with orders disabled
// until the interactive service reports itself connected.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { isRecord } from '../services/fieldReading';
import { getFrontExpiry, type OptionChains } from './optionChainStore';
import type { IndexName, TradingSettings } from './tradingSettings';

export interface InteractiveStatus {
  connected: boolean;
  status: string;
}

/** Empty text while the trader has cleared the quantity field. */
export type Quantity = number | '';

export interface SelectionState {
  selectedIndex: IndexName;
  selectedExpiries: Record<IndexName, string>;
  quantity: Quantity;
  ordersDisabled: boolean;
  interactiveStatus: InteractiveStatus;
  setSelectedIndex(index: IndexName): void;
  setSelectedExpiry(index: IndexName, expiry: string): void;
  setQuantity(quantity: Quantity): void;
  setInteractiveStatus(status: InteractiveStatus): void;
  /** The `service_health` event: applied only when it carries an `interactive` record. */
  applyServiceHealth(payload: unknown): void;
  /** Once per window life, the first time settings are available. */
  applyInitialQuantity(settings: Partial<TradingSettings> | null | undefined): void;
  selectDefaultExpiries(niftyChains: OptionChains, sensexChains: OptionChains): void;
  /** Carries the quantity over in lots of the trader's own lot sizes. */
  switchIndex(index: IndexName, lotSizes?: Partial<Record<IndexName, number>> | null): void;
}

export type SelectionStore = StoreApi<SelectionState>;

// Used only when the settings give no usable lot size: the exchanges' lots of today.
const FALLBACK_LOT_SIZES: Record<IndexName, number> = { NIFTY: 65, SENSEX: 20 };

// The lot the trader set is the one the exchange checks orders against; a fixed lot would
// turn 2 NIFTY lots of 75 into 130 units after a round trip through SENSEX.
function lotOf(index: IndexName, lotSizes: Partial<Record<IndexName, number>> | null | undefined): number {
  const given = Math.trunc(Number(lotSizes?.[index]));
  return given >= 1 ? given : FALLBACK_LOT_SIZES[index] ?? FALLBACK_LOT_SIZES.NIFTY;
}

export function convertQuantityForIndexSwitch(
  quantity: Quantity,
  from: IndexName,
  to: IndexName,
  lotSizes?: Partial<Record<IndexName, number>> | null,
): number {
  const oldLot = lotOf(from, lotSizes);
  const newLot = lotOf(to, lotSizes);
  const lots = Math.round((Number(quantity) || 0) / oldLot);
  return Math.max(newLot, lots * newLot);
}

export function createSelectionStore(): SelectionStore {
  let initialQuantityApplied = false;

  return createStore<SelectionState>()((set, get) => ({
    selectedIndex: 'NIFTY',
    selectedExpiries: { NIFTY: '', SENSEX: '' },
    quantity: 65,
    ordersDisabled: true,
    interactiveStatus: { connected: false, status: 'Unknown' },

    setSelectedIndex: (selectedIndex) => set({ selectedIndex }),
    setSelectedExpiry: (index, expiry) => set({ selectedExpiries: { ...get().selectedExpiries, [index]: expiry } }),
    setQuantity: (quantity) => set({ quantity }),
    setInteractiveStatus: (status) => {
      const connected = isRecord(status) && status.connected === true;
      set({ interactiveStatus: { connected, status: isRecord(status) ? String(status.status ?? '') : '' }, ordersDisabled: !connected });
    },
    applyServiceHealth(payload) {
      if (isRecord(payload) && isRecord(payload.interactive)) get().setInteractiveStatus(payload.interactive as unknown as InteractiveStatus);
    },

    applyInitialQuantity(settings) {
      if (initialQuantityApplied || !settings) return;
      initialQuantityApplied = true;
      const defaults = settings.defaultQuantity as Partial<Record<string, number>> | undefined;
      const quantity = defaults?.[get().selectedIndex] ?? defaults?.NIFTY ?? 65;
      console.log('[App] Initial quantity set from settings:', quantity);
      set({ quantity });
    },

    selectDefaultExpiries(niftyChains, sensexChains) {
      const current = get().selectedExpiries;
      const next = { ...current };
      const pick = (index: IndexName, chains: OptionChains) => {
        const front = getFrontExpiry(chains);
        if (front === null) return;
        const selected = current[index];
        if (selected === '' || !Object.prototype.hasOwnProperty.call(chains, selected)) next[index] = front;
      };
      pick('NIFTY', niftyChains);
      pick('SENSEX', sensexChains);
      if (next.NIFTY !== current.NIFTY || next.SENSEX !== current.SENSEX) set({ selectedExpiries: next });
    },

    switchIndex(index, lotSizes) {
      const { selectedIndex, quantity } = get();
      set({ quantity: convertQuantityForIndexSwitch(quantity, selectedIndex, index, lotSizes), selectedIndex: index });
    },
  }));
}

/** The terminal window's one store. */
export const selectionStore = createSelectionStore();
