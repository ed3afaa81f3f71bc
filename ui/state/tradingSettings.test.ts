import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryBackend, setStorageBackend } from './persistentStorage';
import { createSettingsStore } from './settingsStore';
import { DEFAULT_TOP_BAR_LAYOUT, getActiveOptionChainView, getDefaultSettings, getLotSize, loadTradingSettings, readTriggerTicks, type TradingSettings } from './tradingSettings';

let storage: ReturnType<typeof createMemoryBackend>;

beforeEach(() => {
  storage = createMemoryBackend();
  setStorageBackend(storage);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => setStorageBackend(null));

function loadFrom(stored: unknown): TradingSettings {
  storage.data.set('tradingSettings', typeof stored === 'string' ? stored : JSON.stringify(stored));
  return loadTradingSettings();
}

describe('loading', () => {
  it('uses the defaults when nothing is stored', () => {
    expect(loadTradingSettings()).toEqual(getDefaultSettings());
    expect(console.log).toHaveBeenCalledWith('[SettingsContext] Loading from localStorage:', null);
    expect(console.log).toHaveBeenCalledWith('[SettingsContext] Using default settings');
  });

  it('falls back to the defaults for text that does not parse', () => {
    expect(loadFrom('{"lotSizes":')).toEqual(getDefaultSettings());
    expect(console.error).toHaveBeenCalledWith('[SettingsContext] Failed to load settings:', expect.any(SyntaxError));
    expect(console.log).toHaveBeenCalledWith('[SettingsContext] Using default settings');
  });

  it('lays a partial record over the defaults', () => {
    expect(loadFrom({ lotSizes: { NIFTY: 75 } })).toEqual({ ...getDefaultSettings(), lotSizes: { NIFTY: 75, SENSEX: 20 } });
  });

  it('keeps unknown top-level fields and drops unknown index keys', () => {
    const loaded = loadFrom({ theme: 'dark', freezeLimits: { NIFTY: 1800, BANKNIFTY: 900 }, orderDefaults: { productType: 'MIS' } }) as TradingSettings & { theme?: string };
    expect(loaded.theme).toBe('dark');
    expect(loaded.freezeLimits).toEqual({ NIFTY: 1800, SENSEX: 1000 });
    expect(loaded.orderDefaults).toEqual({ productType: 'MIS' });
  });

  it.each([
    { stored: 50, loaded: 20 },
    { stored: 'abc', loaded: 1 },
    { stored: 0, loaded: 1 },
    { stored: -4, loaded: 1 },
    { stored: '7', loaded: 7 },
  ])('triggerTicks $stored loads as $loaded', ({ stored, loaded }) => {
    expect(loadFrom({ triggerTicks: stored }).triggerTicks).toBe(loaded);
  });

  it.each([
    { stored: { enabled: true, percentage: 0 }, loaded: { enabled: true, percentage: 5 } },
    { stored: { enabled: true, percentage: 25 }, loaded: { enabled: true, percentage: 10 } },
    { stored: { percentage: '2.5' }, loaded: { enabled: false, percentage: 2.5 } },
    { stored: { enabled: true, percentage: 0.01 }, loaded: { enabled: true, percentage: 0.1 } },
  ])('marketProtection $stored loads as $loaded', ({ stored, loaded }) => {
    expect(loadFrom({ marketProtection: stored }).marketProtection).toEqual(loaded);
  });

  it.each([
    { stored: { selectedGreeks: ['gamma', 'vanna', 'gamma'], viewMode: 'greek' }, loaded: { viewMode: 'greek', selectedGreeks: ['gamma'] } },
    { stored: { selectedGreeks: [], viewMode: 'chart' }, loaded: { viewMode: 'ltp', selectedGreeks: ['iv', 'delta', 'theta'] } },
    { stored: 'oi', loaded: { viewMode: 'ltp', selectedGreeks: ['iv', 'delta', 'theta'] } },
  ])('optionChain $stored loads as $loaded', ({ stored, loaded }) => {
    expect(loadFrom({ optionChain: stored }).optionChain).toEqual(loaded);
  });

  it('normalises the top bar layout side by side', () => {
    const { topBarLayout } = loadFrom({ topBarLayout: { left: ['logs', 'balance', 'indexToggle', 'mystery'], right: ['notifications'] } });
    const restLeft = DEFAULT_TOP_BAR_LAYOUT.left.filter((id) => id !== 'balance' && id !== 'indexToggle');
    expect(topBarLayout.left).toEqual(['balance', 'indexToggle', ...restLeft]);
    expect(topBarLayout.right).toEqual(['notifications', 'settings', 'logs']);
    expect(loadFrom({ topBarLayout: 'broken' }).topBarLayout).toEqual(DEFAULT_TOP_BAR_LAYOUT);
  });
});

describe('settings store', () => {
  const saved = () => JSON.parse(storage.data.get('tradingSettings') ?? 'null') as TradingSettings;

  it('saves once set up and after every change', () => {
    const store = createSettingsStore();
    expect(saved()).toEqual(getDefaultSettings());
    store.getState().updateSettings({ lotSizes: { NIFTY: 75, SENSEX: 20 }, optionChain: { viewMode: 'greek', selectedGreeks: [] } });
    expect(saved().lotSizes).toEqual({ NIFTY: 75, SENSEX: 20 });
    expect(saved().optionChain).toEqual({ viewMode: 'greek', selectedGreeks: ['iv', 'delta', 'theta'] });
    store.getState().setActiveOptionChainView('oi');
    expect(saved().optionChain.viewMode).toBe('oi');
    store.getState().updateTopBarLayout({ left: ['expiry'], right: [] });
    expect(store.getState().settings.topBarLayout.left.slice(0, 2)).toEqual(['expiry', 'indexToggle']);
    expect(console.log).toHaveBeenCalledWith('[SettingsContext] Saving to localStorage:', store.getState().settings);
  });

  it('a given section replaces the whole section', () => {
    const store = createSettingsStore();
    store.getState().updateSettings({ freezeLimits: { NIFTY: 1820 } as TradingSettings['freezeLimits'] });
    expect(store.getState().settings.freezeLimits).toEqual({ NIFTY: 1820 });
  });

  it('keeps the new settings in memory when saving fails', () => {
    setStorageBackend({
      getItem: () => null,
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
      removeItem: () => {},
    });
    const store = createSettingsStore();
    store.getState().updateSettings({ triggerTicks: 3 });
    expect(store.getState().settings.triggerTicks).toBe(3);
    expect(console.error).toHaveBeenCalledWith('[SettingsContext] Failed to save settings:', expect.any(Error));
  });
});

describe('readers', () => {
  it.each([
    { index: 'SENSEX', lotSizes: { NIFTY: 65, SENSEX: 20 }, lot: 20 },
    { index: 'BANKNIFTY', lotSizes: { NIFTY: 75, SENSEX: 20 }, lot: 75 },
  ])('getLotSize($index) is $lot', ({ index, lotSizes, lot }) => {
    expect(getLotSize({ ...getDefaultSettings(), lotSizes }, index)).toBe(lot);
  });

  it('reads missing sections defensively', () => {
    const broken = { ...getDefaultSettings(), optionChain: undefined, triggerTicks: 'x' } as unknown as TradingSettings;
    expect(getActiveOptionChainView(broken)).toBe('ltp');
    expect(readTriggerTicks(broken)).toBe(1);
    expect(readTriggerTicks({ triggerTicks: -3 })).toBe(1);
  });
});
