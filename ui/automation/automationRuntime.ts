// The terminal window's automations: one engine bound to the window's stores. It evaluates
// from the stores' own change notifications, not from any drawing, so armed rows act while
// the panel is hidden and while the window itself is not painted.
import { exitGuard } from '../state/exitGuard';
import { pricesAreLive } from '../state/liveFeed';
import { readText, writeJson } from '../state/persistentStorage';
import { optionChainStore, type OptionChainState } from '../state/optionChainStore';
import { ordersStore } from '../state/ordersStore';
import { selectionStore } from '../state/selectionStore';
import type { SettingsStore } from '../state/settingsStore';
import { readTriggerTicks, type IndexName } from '../state/tradingSettings';
import { AUTOMATIONS_KEY } from './automationRecord';
import { createAutomationEngine, type OrderRequest, type PlacementResult } from './automationEngine';

export interface AutomationWiring {
  placeOrder(request: OrderRequest): Promise<PlacementResult>;
  settings: SettingsStore;
  showToast(message: string, kind: 'error'): void;
}

let wiring: AutomationWiring | null = null;
let started = false;

const notWired = 'Automations are not connected to the order handler';
const emptyRows: readonly never[] = [];

function selectedChain(state: OptionChainState, index: IndexName) {
  const expiry = selectionStore.getState().selectedExpiries[index];
  const chains = index === 'SENSEX' ? state.sensexOptionChains : state.niftyOptionChains;
  return chains[expiry] ?? emptyRows;
}

export const automationEngine = createAutomationEngine({
  now: () => Date.now(),
  timers: {
    set: (callback, ms) => setTimeout(callback, ms),
    clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  },
  placeOrder: (request) => (wiring ? wiring.placeOrder(request) : Promise.resolve({ success: false, message: notWired })),
  exitGuard,
  storage: {
    read: () => readText(AUTOMATIONS_KEY, (error) => console.error('Failed to load automations:', error)),
    write: (list) => {
      const error = writeJson(AUTOMATIONS_KEY, list);
      if (error) console.error('Failed to save automations:', error);
    },
  },
  market: {
    getChainRows: (index) => selectedChain(optionChainStore.getState(), index),
    getLtp: (id) => optionChainStore.getState().ltpMap.get(id) ?? 0,
  },
  getTriggerTicks: () => (wiring ? readTriggerTicks(wiring.settings.getState().settings) : 1),
  getOrders: () => ordersStore.getState().orders,
  getNewRowDefaults: () => {
    const { selectedIndex, quantity } = selectionStore.getState();
    return { index: selectedIndex, quantity };
  },
  alert: (message) => window.alert(message),
  showToast: (message, kind) => wiring?.showToast(message, kind),
  logError: (...parts) => console.error(...parts),
  pricesLive: pricesAreLive,
});

/**
 * Loads the list once per window life and follows the stores until the returned function is
 * called. Evaluation runs on every price change, chain change, expiry switch and change of
 * the confirmation ticks; the order watch on every change of the order list.
 */
export function startAutomations(given: AutomationWiring): () => void {
  wiring = given;
  if (!started) {
    started = true;
    automationEngine.start();
  }
  const engine = automationEngine;
  const unsubscribers = [
    optionChainStore.subscribe((state, previous) => {
      if (
        state.ltpVersion !== previous.ltpVersion ||
        state.niftyOptionChains !== previous.niftyOptionChains ||
        state.sensexOptionChains !== previous.sensexOptionChains
      ) {
        engine.evaluate();
      }
    }),
    selectionStore.subscribe((state, previous) => {
      if (state.selectedExpiries !== previous.selectedExpiries) engine.evaluate();
    }),
    given.settings.subscribe((state, previous) => {
      if (readTriggerTicks(state.settings) !== readTriggerTicks(previous.settings)) engine.evaluate();
    }),
    ordersStore.subscribe((state, previous) => {
      if (state.orders !== previous.orders) engine.watchOrders();
    }),
  ];
  engine.evaluate();
  engine.watchOrders();
  return () => {
    for (const unsubscribe of unsubscribers) unsubscribe();
    if (wiring === given) wiring = null;
  };
}
