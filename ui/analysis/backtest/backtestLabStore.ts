// The backtest lab's state and its operations: the lists it loads, the trader's choices, the
// job it started and the 1,500 ms polling that follows it to a result. The market data
// client, the interval timer and the clock are injected, so tests drive it without a server.
import { createStore } from 'zustand/vanilla';
import { isRecord } from '../../services/fieldReading';
import type { MarketDataAnswer } from '../../services/marketDataClient';
import { isJobRunning, type BacktestJob, type BacktestResult, type ScenarioId } from './backtestFormat';

export const POLL_INTERVAL_MS = 1500;
export const WEEKDAYS = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri'] as const;
export type Weekday = (typeof WEEKDAYS)[number];
export type LabIndex = 'NIFTY' | 'SENSEX';

export interface BacktestClient {
  getBacktestStrategies(): Promise<MarketDataAnswer>;
  getBacktestExpiries(underlying: string): Promise<MarketDataAnswer>;
  startBacktestJob(request: Record<string, unknown>): Promise<MarketDataAnswer>;
  getBacktestJob(jobId: string): Promise<MarketDataAnswer>;
  getBacktestResult(jobId: string): Promise<MarketDataAnswer>;
  cancelBacktestJob(jobId: string): Promise<MarketDataAnswer>;
}

export interface LabTimers {
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export interface Strategy {
  id: string;
  label: string;
}

export interface BacktestLabState {
  index: LabIndex;
  strategyId: string;
  strategies: Strategy[];
  availableExpiries: string[];
  selectedExpiries: string[];
  tradingDays: Weekday[];
  loading: boolean;
  starting: boolean;
  cancelling: boolean;
  error: string;
  job: BacktestJob | null;
  result: BacktestResult | null;
  ledgerScenario: ScenarioId;
  dailyScenario: ScenarioId;

  open(): Promise<void>;
  close(): void;
  setIndex(index: LabIndex): Promise<void>;
  setStrategy(id: string): void;
  toggleExpiry(expiry: string): void;
  selectAllExpiries(): void;
  clearExpiries(): void;
  toggleDay(day: Weekday): void;
  selectAllDays(): void;
  run(): Promise<void>;
  cancel(): Promise<void>;
  clear(): void;
  setLedgerScenario(id: ScenarioId): void;
  setDailyScenario(id: ScenarioId): void;
}

const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

function readStrategies(v: unknown): Strategy[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((s) => (isRecord(s) && typeof s.id === 'string' ? [{ id: s.id, label: typeof s.label === 'string' ? s.label : s.id }] : []));
}

const readTexts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((e): e is string => typeof e === 'string') : []);

function readJob(v: unknown): BacktestJob | null {
  return isRecord(v) && typeof v.job_id === 'string' && typeof v.status === 'string' ? (v as unknown as BacktestJob) : null;
}

function readResult(v: unknown): BacktestResult | null {
  if (!isRecord(v) || !Array.isArray(v.scenarios)) return null;
  return { index_name: typeof v.index_name === 'string' ? v.index_name : '', scenarios: v.scenarios as BacktestResult['scenarios'], warnings: readTexts(v.warnings) };
}

export function createBacktestLabStore(client: BacktestClient, timers: LabTimers) {
  let poller: unknown = null;
  let pollInFlight = false;

  const store = createStore<BacktestLabState>()((set, get) => {
    const stopPolling = () => {
      if (poller !== null) timers.clearInterval(poller);
      poller = null;
    };

    const loadExpiries = async (index: LabIndex, failText: string) => {
      const answer = await client.getBacktestExpiries(index);
      // A late answer for an index no longer chosen changes nothing.
      if (get().index !== index) return;
      if (answer.success === true) {
        const available = readTexts(answer.expiries);
        set({ availableExpiries: available, selectedExpiries: get().selectedExpiries.filter((e) => available.includes(e)) });
      } else {
        set({ error: text(answer.error) ?? failText });
      }
    };

    const poll = async () => {
      const job = get().job;
      if (!job || !isJobRunning(job) || pollInFlight) return;
      pollInFlight = true;
      try {
        const answer = await client.getBacktestJob(job.job_id);
        // A job replaced, cleared or cancelled meanwhile is not brought back by a late answer.
        const held = get().job;
        if (held?.job_id !== job.job_id || !isJobRunning(held)) return;
        const next = answer.success === true ? readJob(answer.job) : null;
        if (!next) {
          set({ error: text(answer.error) ?? 'Failed to poll backtest status' });
          return;
        }
        set({ job: next });
        if (next.status === 'completed') {
          stopPolling();
          const res = await client.getBacktestResult(next.job_id);
          const result = res.success === true ? readResult(res.result) : null;
          if (result) set({ result, error: '' });
          else set({ error: text(res.error) ?? 'Failed to load backtest result' });
        } else if (next.status === 'failed') {
          stopPolling();
          set({ error: text(next.error) ?? 'Backtest job failed' });
        } else if (next.status === 'cancelled') {
          stopPolling();
        }
      } finally {
        pollInFlight = false;
      }
    };

    const startPolling = () => {
      stopPolling();
      poller = timers.setInterval(() => void poll(), POLL_INTERVAL_MS);
    };

    return {
      index: 'NIFTY',
      strategyId: 'ema_vwap_crossover',
      strategies: [],
      availableExpiries: [],
      selectedExpiries: [],
      tradingDays: [...WEEKDAYS],
      loading: true,
      starting: false,
      cancelling: false,
      error: '',
      job: null,
      result: null,
      ledgerScenario: 'actual_limits',
      dailyScenario: 'actual_limits',

      open: async () => {
        set({ loading: true });
        const strategiesTask = client.getBacktestStrategies().then((answer) => {
          if (answer.success !== true) return;
          const strategies = readStrategies(answer.strategies);
          set(strategies.length > 0 ? { strategies, strategyId: strategies[0].id } : { strategies });
        });
        await Promise.all([strategiesTask, loadExpiries(get().index, 'Failed to load expiries')]);
        set({ loading: false });
      },
      close: stopPolling,
      setIndex: async (index) => {
        if (index === get().index) return;
        set({ index });
        await loadExpiries(index, `Failed to load ${index} expiries`);
      },
      setStrategy: (id) => set({ strategyId: id }),
      toggleExpiry: (expiry) => {
        const selected = get().selectedExpiries;
        set({ selectedExpiries: selected.includes(expiry) ? selected.filter((e) => e !== expiry) : [...selected, expiry].sort() });
      },
      selectAllExpiries: () => set({ selectedExpiries: [...get().availableExpiries] }),
      clearExpiries: () => set({ selectedExpiries: [] }),
      toggleDay: (day) => {
        const days = get().tradingDays;
        set({ tradingDays: days.includes(day) ? days.filter((d) => d !== day) : [...days, day] });
      },
      selectAllDays: () => set({ tradingDays: [...WEEKDAYS] }),
      run: async () => {
        const s = get();
        if (s.starting || s.loading || isJobRunning(s.job) || s.selectedExpiries.length === 0) return;
        set({ starting: true, error: '', result: null });
        const answer = await client.startBacktestJob({
          strategy_id: s.strategyId,
          index_name: s.index,
          expiries: s.selectedExpiries,
          days: s.tradingDays,
        });
        const job = answer.success === true ? readJob(answer.job) : null;
        set({ starting: false });
        if (!job) {
          set({ error: text(answer.error) ?? 'Failed to start backtest' });
          return;
        }
        set({ job });
        if (isJobRunning(job)) startPolling();
      },
      cancel: async () => {
        const job = get().job;
        if (!job || !isJobRunning(job) || get().cancelling) return;
        set({ cancelling: true });
        try {
          const answer = await client.cancelBacktestJob(job.job_id);
          if (get().job?.job_id !== job.job_id) return;
          const next = answer.success === true ? readJob(answer.job) : null;
          if (!next) {
            // Refused (it may have just finished): polling goes on and shows how it ended.
            set({ error: text(answer.error) ?? 'Failed to cancel backtest' });
            return;
          }
          set({ job: next });
          if (!isJobRunning(next)) stopPolling();
        } finally {
          set({ cancelling: false });
        }
      },
      clear: () => {
        if (isJobRunning(get().job)) return;
        stopPolling();
        set({ job: null, result: null, error: '' });
      },
      setLedgerScenario: (id) => set({ ledgerScenario: id }),
      setDailyScenario: (id) => set({ dailyScenario: id }),
    };
  });
  return store;
}

export type BacktestLabStore = ReturnType<typeof createBacktestLabStore>;
