// The trader's standing choices for order sizing and order defaults, and how they are
// loaded, normalised, changed and saved. Plain functions over plain records; the React
// provider and the store are thin layers over these.
import { clamp, isRecord, readDecimalOrNull, readIntegerOrNull } from '../services/fieldReading';
import { readText, writeJson } from './persistentStorage';

export type IndexName = 'NIFTY' | 'SENSEX';
export const INDEX_NAMES: readonly IndexName[] = ['NIFTY', 'SENSEX'];

export interface PerIndex {
  NIFTY: number;
  SENSEX: number;
}

export type OptionChainView = 'ltp' | 'greek' | 'oi';
export type GreekId = 'iv' | 'delta' | 'gamma' | 'theta' | 'vega' | 'rho';

export const OPTION_CHAIN_VIEWS: readonly { id: OptionChainView; label: string; text: string }[] = [
  { id: 'ltp', label: 'LTP View', text: 'Keep the option chain focused on prices and order actions.' },
  { id: 'greek', label: 'Greek View', text: 'Show prices together with the selected greeks for each strike.' },
  { id: 'oi', label: 'OI View', text: 'Visualize open interest as cumulative bars with change tracking for each strike.' },
];

export const GREEKS: readonly { id: GreekId; label: string }[] = [
  { id: 'iv', label: 'IV' },
  { id: 'delta', label: 'Delta' },
  { id: 'gamma', label: 'Gamma' },
  { id: 'theta', label: 'Theta' },
  { id: 'vega', label: 'Vega' },
  { id: 'rho', label: 'Rho' },
];

export interface OptionChainSettings {
  viewMode: OptionChainView;
  selectedGreeks: GreekId[];
}

export interface TopBarLayout {
  left: string[];
  right: string[];
}

export interface TradingSettings {
  freezeLimits: PerIndex;
  lotSizes: PerIndex;
  orderDefaults: { productType: string; timeInForce: string };
  maxQuantityPerOrder: number;
  defaultQuantity: PerIndex;
  autoAdjustQuantity: boolean;
  triggerTicks: number;
  marketProtection: { enabled: boolean; percentage: number };
  optionChain: OptionChainSettings;
  topBarLayout: TopBarLayout;
}

export const SETTINGS_KEY = 'tradingSettings';

export const PRODUCT_TYPES = ['NRML', 'MIS', 'CNC'] as const;
export const TIME_IN_FORCE_CHOICES = ['DAY', 'IOC'] as const;

const DEFAULT_GREEKS: readonly GreekId[] = ['iv', 'delta', 'theta'];

export const DEFAULT_TOP_BAR_LAYOUT: Readonly<TopBarLayout> = Object.freeze({
  left: ['indexToggle', 'expiry', 'quantity', 'optionChainView', 'balance', 'basket', 'charts', 'oiAnalysis', 'backtest', 'ndTrade', 'algo', 'automation'],
  right: ['settings', 'notifications', 'logs'],
});

/** A fresh defaults record each call, so no caller can mutate another's copy. */
export function getDefaultSettings(): TradingSettings {
  return {
    freezeLimits: { NIFTY: 1755, SENSEX: 1000 },
    lotSizes: { NIFTY: 65, SENSEX: 20 },
    orderDefaults: { productType: 'NRML', timeInForce: 'DAY' },
    maxQuantityPerOrder: 10000,
    defaultQuantity: { NIFTY: 65, SENSEX: 20 },
    autoAdjustQuantity: true,
    triggerTicks: 1,
    marketProtection: { enabled: false, percentage: 5 },
    optionChain: { viewMode: 'ltp', selectedGreeks: [...DEFAULT_GREEKS] },
    topBarLayout: { left: [...DEFAULT_TOP_BAR_LAYOUT.left], right: [...DEFAULT_TOP_BAR_LAYOUT.right] },
  };
}

function isView(value: unknown): value is OptionChainView {
  return OPTION_CHAIN_VIEWS.some((view) => view.id === value);
}

function isGreek(value: unknown): value is GreekId {
  return GREEKS.some((greek) => greek.id === value);
}

export function normalizeOptionChain(value: unknown): OptionChainSettings {
  const source = isRecord(value) ? value : {};
  const greeks: GreekId[] = [];
  if (Array.isArray(source.selectedGreeks)) {
    for (const id of source.selectedGreeks) {
      if (isGreek(id) && !greeks.includes(id)) greeks.push(id);
    }
  }
  return {
    viewMode: isView(source.viewMode) ? source.viewMode : 'ltp',
    selectedGreeks: greeks.length > 0 ? greeks : [...DEFAULT_GREEKS],
  };
}

export function normalizeTopBarLayout(value: unknown): TopBarLayout {
  if (!isRecord(value)) return { left: [...DEFAULT_TOP_BAR_LAYOUT.left], right: [...DEFAULT_TOP_BAR_LAYOUT.right] };
  const side = (stored: unknown, defaults: readonly string[]): string[] => {
    const kept: string[] = [];
    if (Array.isArray(stored)) {
      for (const id of stored) {
        if (typeof id === 'string' && defaults.includes(id) && !kept.includes(id)) kept.push(id);
      }
    }
    return [...kept, ...defaults.filter((id) => !kept.includes(id))];
  };
  return { left: side(value.left, DEFAULT_TOP_BAR_LAYOUT.left), right: side(value.right, DEFAULT_TOP_BAR_LAYOUT.right) };
}

function perIndex(stored: unknown, defaults: PerIndex): PerIndex {
  const source = isRecord(stored) ? stored : {};
  // Present means "there", whatever it holds: other stored values are taken as they are.
  const pick = (index: IndexName): number =>
    source[index] !== undefined && source[index] !== null ? (source[index] as number) : defaults[index];
  return { NIFTY: pick('NIFTY'), SENSEX: pick('SENSEX') };
}

/** Lays a stored record over the defaults and applies the load-time normalisation and clamps. */
export function mergeStoredSettings(stored: Record<string, unknown>): TradingSettings {
  const defaults = getDefaultSettings();
  const merged = { ...defaults, ...stored } as TradingSettings & Record<string, unknown>;
  merged.freezeLimits = perIndex(stored.freezeLimits, defaults.freezeLimits);
  merged.lotSizes = perIndex(stored.lotSizes, defaults.lotSizes);
  merged.defaultQuantity = perIndex(stored.defaultQuantity, defaults.defaultQuantity);

  const ticks = readIntegerOrNull(stored.triggerTicks);
  merged.triggerTicks = clamp(ticks === null || ticks === 0 ? defaults.triggerTicks : ticks, 1, 20);

  const protection = isRecord(stored.marketProtection) ? stored.marketProtection : {};
  const percentage = readDecimalOrNull(protection.percentage);
  merged.marketProtection = {
    enabled: protection.enabled !== undefined ? Boolean(protection.enabled) : false,
    percentage: clamp(percentage === null || percentage === 0 ? defaults.marketProtection.percentage : percentage, 0.1, 10),
  };
  merged.optionChain = normalizeOptionChain(stored.optionChain);
  merged.topBarLayout = normalizeTopBarLayout(stored.topBarLayout);
  return merged;
}

/** Reads "tradingSettings" once at start; anything unreadable falls back to the defaults. */
export function loadTradingSettings(): TradingSettings {
  try {
    const text = readText(SETTINGS_KEY);
    console.log('[SettingsContext] Loading from localStorage:', text);
    if (text === null) {
      console.log('[SettingsContext] Using default settings');
      return getDefaultSettings();
    }
    const parsed: unknown = JSON.parse(text);
    console.log('[SettingsContext] Parsed settings:', parsed);
    if (!isRecord(parsed)) throw new Error('stored settings are not a record');
    const merged = mergeStoredSettings(parsed);
    console.log('[SettingsContext] Merged settings:', merged);
    return merged;
  } catch (error) {
    console.error('[SettingsContext] Failed to load settings:', error);
    console.log('[SettingsContext] Using default settings');
    return getDefaultSettings();
  }
}

export function saveTradingSettings(settings: TradingSettings): void {
  console.log('[SettingsContext] Saving to localStorage:', settings);
  const error = writeJson(SETTINGS_KEY, settings);
  if (error) console.error('[SettingsContext] Failed to save settings:', error);
}

/** Top-level overlay: a given section replaces the whole section; the chain view is re-normalised. */
export function applySettingsUpdate(current: TradingSettings, partial: Partial<TradingSettings>): TradingSettings {
  const next = { ...current, ...partial };
  next.optionChain = normalizeOptionChain(partial.optionChain ?? current.optionChain);
  return next;
}

export function getLotSize(settings: TradingSettings | null | undefined, index: string): number {
  const sizes = settings?.lotSizes as Partial<Record<string, number>> | undefined;
  return sizes?.[index] ?? sizes?.NIFTY ?? getDefaultSettings().lotSizes.NIFTY;
}

export function getActiveOptionChainView(settings: TradingSettings | null | undefined): OptionChainView {
  const view = settings?.optionChain?.viewMode;
  return isView(view) ? view : 'ltp';
}

export function withOptionChainView(settings: TradingSettings, view: OptionChainView): TradingSettings {
  return applySettingsUpdate(settings, { optionChain: { ...settings.optionChain, viewMode: view } });
}

export function withTopBarLayout(settings: TradingSettings, layout: unknown): TradingSettings {
  return { ...settings, topBarLayout: normalizeTopBarLayout(layout) };
}

/** Defensive reading of `triggerTicks` for consumers: at least 1, 1 when not a number. */
export function readTriggerTicks(settings: Partial<TradingSettings> | null | undefined): number {
  const ticks = readIntegerOrNull(settings?.triggerTicks);
  return ticks === null ? 1 : Math.max(1, ticks);
}
