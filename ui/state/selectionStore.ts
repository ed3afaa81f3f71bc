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

/** What the right-hand column shows beside the orders; the panels there close each other. */
export type RightPanel = 'none' | 'automation' | 'algo';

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
  switchIndex(index: IndexName): void;
  rightPanel: RightPanel;
  /** Shows the panel, or hides it when it is the one shown. */
  toggleRightPanel(panel: Exclude<RightPanel, 'none'>): void;
}

export type SelectionStore = StoreApi<SelectionState>;

// The index selector carries quantities by these exchange lot sizes, not the settings'.
const SWITCH_LOT_SIZES: Record<IndexName, number> = { NIFTY: 65, SENSEX: 20 };

export function convertQuantityForIndexSwitch(quantity: Quantity, from: IndexName, to: IndexName): number {
  const oldLot = SWITCH_LOT_SIZES[from] ?? SWITCH_LOT_SIZES.NIFTY;
  const newLot = SWITCH_LOT_SIZES[to] ?? SWITCH_LOT_SIZES.NIFTY;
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
    rightPanel: 'none',
    toggleRightPanel: (panel) => set({ rightPanel: get().rightPanel === panel ? 'none' : panel }),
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

    switchIndex(index) {
      const { selectedIndex, quantity } = get();
      set({ quantity: convertQuantityForIndexSwitch(quantity, selectedIndex, index), selectedIndex: index });
    },
  }));
}

/** The terminal window's one store. */
export const selectionStore = createSelectionStore();
