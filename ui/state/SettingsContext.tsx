// React face of the settings store: panels read `settings` and call the named operations.
import { createContext, useContext, useMemo, useState, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { createSettingsStore, type SettingsStore } from './settingsStore';
import { getActiveOptionChainView, getLotSize, type OptionChainView, type TradingSettings } from './tradingSettings';

export interface SettingsContextValue {
  settings: TradingSettings;
  updateSettings(partial: Partial<TradingSettings>): void;
  getLotSize(index: string): number;
  activeOptionChainView: OptionChainView;
  setActiveOptionChainView(view: OptionChainView): void;
  updateTopBarLayout(layout: unknown): void;
  /** The store itself, for wiring getters into code that runs outside React. */
  store: SettingsStore;
}

const SettingsContext = createContext<SettingsContextValue | null>(null);

export function SettingsProvider({ children, store: given }: { children: ReactNode; store?: SettingsStore }) {
  const [store] = useState(() => given ?? createSettingsStore());
  const settings = useStore(store, (state) => state.settings);
  const value = useMemo<SettingsContextValue>(() => {
    const { updateSettings, setActiveOptionChainView, updateTopBarLayout } = store.getState();
    return {
      settings,
      updateSettings,
      getLotSize: (index) => getLotSize(settings, index),
      activeOptionChainView: getActiveOptionChainView(settings),
      setActiveOptionChainView,
      updateTopBarLayout,
      store,
    };
  }, [settings, store]);
  return <SettingsContext.Provider value={value}>{children}</SettingsContext.Provider>;
}

export function useSettings(): SettingsContextValue {
  const value = useContext(SettingsContext);
  if (!value) throw new Error('[SettingsContext] useSettings must be used inside SettingsProvider');
  return value;
}
