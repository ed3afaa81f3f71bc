// The one settings record of the terminal window. Loaded once, saved after set-up and
// after every change; React reaches it through SettingsContext, everything else (the
// interactive client, the algo engine) through `getState().settings`.
import { createStore, type StoreApi } from 'zustand/vanilla';
import {
  applySettingsUpdate,
  loadTradingSettings,
  saveTradingSettings,
  withOptionChainView,
  withTopBarLayout,
  type OptionChainView,
  type TradingSettings,
} from './tradingSettings';

export interface SettingsState {
  settings: TradingSettings;
  updateSettings(partial: Partial<TradingSettings>): void;
  setActiveOptionChainView(view: OptionChainView): void;
  updateTopBarLayout(layout: unknown): void;
}

export type SettingsStore = StoreApi<SettingsState>;

export function createSettingsStore(initial: TradingSettings = loadTradingSettings()): SettingsStore {
  const store = createStore<SettingsState>()((set, get) => {
    const replace = (settings: TradingSettings) => {
      set({ settings });
      saveTradingSettings(settings);
    };
    return {
      settings: initial,
      updateSettings: (partial) => replace(applySettingsUpdate(get().settings, partial)),
      setActiveOptionChainView: (view) => replace(withOptionChainView(get().settings, view)),
      updateTopBarLayout: (layout) => replace(withTopBarLayout(get().settings, layout)),
    };
  });
  saveTradingSettings(store.getState().settings);
  return store;
}
