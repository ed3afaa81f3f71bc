// The crossover strategy's state: both tags, the risk parameters, the day's counters and
// the strategy log. The engine is its one writer; the algo panel reads single fields.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { readJson, writeJson } from '../../state/persistentStorage';
import { ENTRY_FIRST_MINUTE, ENTRY_LAST_MINUTE, indiaMinuteOfDay, localClockText } from './marketTime';
import { defaultRiskParams, getMaxFailures, getMaxTrades, mergeRiskParams, RISK_PARAMS_KEY, type RiskParams } from './riskParams';
import {
  freshSideState,
  initialTagState,
  TAGS,
  type IndexName,
  type LogEntry,
  type LogLevel,
  type Side,
  type SideState,
  type TagState,
  type TradeResult,
} from './types';

export const LOG_LIMIT = 200;

export interface AlgoState {
  tags: Record<IndexName, TagState>;
  riskParams: RiskParams;
  activeTradeTag: IndexName | null;
  globalTradeCount: number;
  globalConsecutiveFailures: number;
  globalFullTgtAchieved: boolean;
  logs: LogEntry[];

  startTag(index: IndexName): void;
  stopTag(index: IndexName): void;
  startAll(): void;
  stopAll(): void;
  updateTag(index: IndexName, fields: Partial<TagState>): void;
  updateSideState(index: IndexName, side: Side, fields: Partial<SideState>): void;
  setActiveTradeTag(index: IndexName | null): void;
  updateRiskParams(fields: Partial<RiskParams>): void;
  resetTag(index: IndexName): void;
  resetAll(): void;
  addLog(message: string, level?: LogLevel): void;
  clearLogs(): void;
  loadFromStorage(): void;
  saveToStorage(): void;
  canEnterTrade(index?: IndexName): boolean;
  recordTradeResult(result: TradeResult): void;
}

export type AlgoStore = StoreApi<AlgoState>;

export interface AlgoStoreDeps {
  now: () => number;
  random?: () => number;
  consoleError?: (...parts: unknown[]) => void;
}

export function createAlgoStore(deps: AlgoStoreDeps): AlgoStore {
  const random = deps.random ?? Math.random;
  const consoleError = deps.consoleError ?? console.error;

  return createStore<AlgoState>()((set, get) => {
    const setTag = (index: IndexName, fields: Partial<TagState>) =>
      set({ tags: { ...get().tags, [index]: { ...get().tags[index], ...fields } } });

    const log = (message: string, level: LogLevel = 'info') => {
      const now = deps.now();
      const entry: LogEntry = { time: localClockText(now), message, level, id: now + random() };
      const logs = get().logs;
      const next = logs.length >= LOG_LIMIT ? logs.slice(logs.length - LOG_LIMIT + 1) : logs.slice();
      next.push(entry);
      set({ logs: next });
    };

    return {
      tags: { NIFTY: initialTagState(), SENSEX: initialTagState() },
      riskParams: defaultRiskParams(),
      activeTradeTag: null,
      globalTradeCount: 0,
      globalConsecutiveFailures: 0,
      globalFullTgtAchieved: false,
      logs: [],

      startTag: (index) => {
        setTag(index, { enabled: true, status: 'scanning', phase: 'scanning' });
        log(`▶️ ${index} tag started`);
      },
      stopTag: (index) => {
        const wasInTrade = get().tags[index].status === 'in_trade';
        setTag(index, {
          enabled: false,
          status: 'idle',
          phase: 'scanning',
          activeSide: null,
          activeInstrumentId: null,
          markedVwap: null,
          sideState: { CE: freshSideState(), PE: freshSideState() },
        });
        if (get().activeTradeTag === index) set({ activeTradeTag: null });
        if (wasInTrade) log(`⏹️ ${index} tag stopped (was in trade — manual exit may be needed)`, 'warning');
        else log(`⏹️ ${index} tag stopped`);
      },
      startAll: () => TAGS.forEach((index) => get().startTag(index)),
      stopAll: () => TAGS.forEach((index) => get().stopTag(index)),
      updateTag: setTag,
      updateSideState: (index, side, fields) => {
        const tag = get().tags[index];
        setTag(index, { sideState: { ...tag.sideState, [side]: { ...tag.sideState[side], ...fields } } });
      },
      setActiveTradeTag: (activeTradeTag) => set({ activeTradeTag }),
      updateRiskParams: (fields) => set({ riskParams: { ...get().riskParams, ...fields } }),
      resetTag: (index) => {
        const enabled = get().tags[index].enabled;
        setTag(index, { ...initialTagState(), enabled, status: enabled ? 'scanning' : 'idle' });
        if (get().activeTradeTag === index) set({ activeTradeTag: null });
        log(`🔄 ${index} tag reset for the day`);
      },
      resetAll: () => {
        TAGS.forEach((index) => get().resetTag(index));
        set({ logs: [], globalTradeCount: 0, globalConsecutiveFailures: 0, globalFullTgtAchieved: false });
      },
      addLog: log,
      clearLogs: () => set({ logs: [] }),
      loadFromStorage: () => {
        try {
          const stored = readJson(RISK_PARAMS_KEY);
          if (stored !== undefined) set({ riskParams: mergeRiskParams(get().riskParams, stored) });
        } catch (error) {
          consoleError('[AlgoStore] Failed to load risk params:', error);
        }
      },
      saveToStorage: () => {
        const error = writeJson(RISK_PARAMS_KEY, get().riskParams);
        if (error) consoleError('[AlgoStore] Failed to save risk params:', error);
      },
      canEnterTrade: () => {
        const s = get();
        if (s.activeTradeTag !== null) return false;
        if (s.globalTradeCount >= getMaxTrades(s.riskParams)) return false;
        if (s.globalConsecutiveFailures >= getMaxFailures(s.riskParams)) return false;
        if (s.globalFullTgtAchieved) return false;
        const minute = indiaMinuteOfDay(deps.now());
        return minute >= ENTRY_FIRST_MINUTE && minute <= ENTRY_LAST_MINUTE;
      },
      recordTradeResult: (result) => {
        const s = get();
        const next: Partial<AlgoState> = { globalTradeCount: s.globalTradeCount + 1 };
        if (result === 'SL_FULL' || result === 'EMA_EXIT') next.globalConsecutiveFailures = s.globalConsecutiveFailures + 1;
        if (result === 'TP2' || result === 'EOD') next.globalConsecutiveFailures = 0;
        if (result === 'TP2') next.globalFullTgtAchieved = true;
        set(next);
      },
    };
  });
}
