import { describe, expect, it, vi } from 'vitest';
import type { MarketDataAnswer } from '../../services/marketDataClient';
import { createBacktestLabStore, POLL_INTERVAL_MS, type BacktestClient } from './backtestLabStore';

const result = { index_name: 'NIFTY', scenarios: [], warnings: ['NIFTY 2026-01-06: no ticks for 2026-01-01'] };

function setUp(overrides: Partial<Record<keyof BacktestClient, (...args: never[]) => Promise<MarketDataAnswer>>> = {}) {
  const expiries: Record<string, string[]> = { NIFTY: ['2026-01-06', '2026-01-13', '2026-01-20'], SENSEX: ['2026-01-08', '2026-01-13'] };
  const client = {
    getBacktestStrategies: vi.fn(async () => ({ success: true, strategies: [{ id: 'crossover_v2', label: 'Crossover' }] })),
    getBacktestExpiries: vi.fn(async (u: string) => ({ success: true, expiries: expiries[u] })),
    startBacktestJob: vi.fn(async () => ({ success: true, job: { job_id: 'bt_1', status: 'queued', progress: { completed_expiries: 0, total_expiries: 2, active_expiries: [] } } })),
    getBacktestJob: vi.fn(async (): Promise<MarketDataAnswer> => ({ success: true, job: { job_id: 'bt_1', status: 'running' } })),
    getBacktestResult: vi.fn(async () => ({ success: true, result })),
    cancelBacktestJob: vi.fn(async (): Promise<MarketDataAnswer> => ({ success: true, job: { job_id: 'bt_1', status: 'cancelled', error: 'Cancelled by the user' } })),
  };
  Object.assign(client, overrides);
  let tick: (() => void) | null = null;
  const timers = {
    setInterval: vi.fn((run: () => void) => {
      tick = run;
      return 1;
    }),
    clearInterval: vi.fn(() => {
      tick = null;
    }),
  };
  const store = createBacktestLabStore(client as BacktestClient, timers);
  const pollOnce = async () => {
    tick?.();
    await vi.waitFor(() => expect(client.getBacktestJob).toHaveBeenCalled());
    await new Promise((r) => setTimeout(r, 0));
  };
  return { store, client, timers, pollOnce, isPolling: () => tick !== null };
}

describe('backtest lab store', () => {
  it('opens with the first listed strategy and the NIFTY expiries', async () => {
    const { store } = setUp();
    await store.getState().open();
    const s = store.getState();
    expect([s.loading, s.strategyId, s.availableExpiries]).toEqual([false, 'crossover_v2', ['2026-01-06', '2026-01-13', '2026-01-20']]);
  });

  it('keeps only the expiries the other index also lists when the index changes', async () => {
    const { store } = setUp();
    await store.getState().open();
    store.getState().selectAllExpiries();
    await store.getState().setIndex('SENSEX');
    expect(store.getState().selectedExpiries).toEqual(['2026-01-13']);
  });

  it('reports failed lists with the service text or its own', async () => {
    const { store } = setUp({ getBacktestExpiries: async () => ({ success: false }) });
    await store.getState().open();
    expect(store.getState().error).toBe('Failed to load expiries');
    await store.getState().setIndex('SENSEX');
    expect(store.getState().error).toBe('Failed to load SENSEX expiries');
  });

  it('sorts expiries ticked one by one and keeps days in the order ticked', async () => {
    const { store } = setUp();
    await store.getState().open();
    const s = store.getState();
    s.toggleExpiry('2026-01-20');
    s.toggleExpiry('2026-01-06');
    s.toggleDay('Mon');
    s.toggleDay('Mon');
    expect(store.getState().selectedExpiries).toEqual(['2026-01-06', '2026-01-20']);
    expect(store.getState().tradingDays).toEqual(['Tue', 'Wed', 'Thu', 'Fri', 'Mon']);
  });

  it('starts a job with the choices, polls every 1,500 ms and loads the result once completed', async () => {
    const { store, client, timers, pollOnce, isPolling } = setUp();
    await store.getState().open();
    store.getState().toggleExpiry('2026-01-13');
    store.getState().toggleExpiry('2026-01-06');
    await store.getState().run();
    expect(client.startBacktestJob).toHaveBeenCalledWith({
      strategy_id: 'crossover_v2',
      index_name: 'NIFTY',
      expiries: ['2026-01-06', '2026-01-13'],
      days: ['Mon', 'Tue', 'Wed', 'Thu', 'Fri'],
    });
    expect(timers.setInterval).toHaveBeenCalledWith(expect.any(Function), POLL_INTERVAL_MS);
    client.getBacktestJob.mockResolvedValueOnce({ success: false });
    await pollOnce();
    expect(store.getState().error).toBe('Failed to poll backtest status');
    expect(isPolling()).toBe(true);
    client.getBacktestJob.mockResolvedValueOnce({ success: true, job: { job_id: 'bt_1', status: 'completed' } });
    await pollOnce();
    await vi.waitFor(() => expect(store.getState().result).toEqual(result));
    expect([store.getState().error, isPolling()]).toEqual(['', false]);
  });

  it('stops polling on a failed job, with its error or the fixed text', async () => {
    const { store, client, pollOnce, isPolling } = setUp();
    await store.getState().open();
    store.getState().selectAllExpiries();
    await store.getState().run();
    client.getBacktestJob.mockResolvedValueOnce({ success: true, job: { job_id: 'bt_1', status: 'failed' } });
    await pollOnce();
    expect([store.getState().error, isPolling()]).toEqual(['Backtest job failed', false]);
    store.getState().clear();
    expect([store.getState().job, store.getState().error]).toEqual([null, '']);
  });

  describe('cancelling a running job', () => {
    const started = async () => {
      const lab = setUp();
      await lab.store.getState().open();
      lab.store.getState().selectAllExpiries();
      await lab.store.getState().run();
      return lab;
    };

    it('stops polling and lets the trader clear or run again, without an error', async () => {
      const { store, client, isPolling } = await started();
      await store.getState().cancel();
      expect(client.cancelBacktestJob).toHaveBeenCalledWith('bt_1');
      const s = store.getState();
      expect([s.job?.status, s.cancelling, s.error, isPolling()]).toEqual(['cancelled', false, '', false]);
      store.getState().clear();
      expect(store.getState().job).toBeNull();
      await store.getState().run();
      expect(client.startBacktestJob).toHaveBeenCalledTimes(2);
    });

    it('is not undone by a poll answer that was already on its way', async () => {
      const { store, client, timers, isPolling } = await started();
      let answerPoll: (a: MarketDataAnswer) => void = () => {};
      client.getBacktestJob.mockImplementationOnce(() => new Promise((resolve) => (answerPoll = resolve)));
      // The poll leaves first; the cancel overtakes it.
      timers.setInterval.mock.calls[0]![0]();
      await store.getState().cancel();
      answerPoll({ success: true, job: { job_id: 'bt_1', status: 'running' } });
      await new Promise((r) => setTimeout(r, 0));
      expect([store.getState().job?.status, isPolling()]).toEqual(['cancelled', false]);
    });

    it('reports a refused cancel and keeps polling to the job\'s real end', async () => {
      const { store, client, pollOnce, isPolling } = await started();
      client.cancelBacktestJob.mockResolvedValueOnce({ success: false, error: 'HTTP 409: Backtest job bt_1 is completed' });
      await store.getState().cancel();
      expect([store.getState().error, store.getState().job?.status, isPolling()]).toEqual(['HTTP 409: Backtest job bt_1 is completed', 'queued', true]);
      client.getBacktestJob.mockResolvedValueOnce({ success: true, job: { job_id: 'bt_1', status: 'completed' } });
      await pollOnce();
      await vi.waitFor(() => expect(store.getState().result).toEqual(result));
    });

    it('stops polling when the service reports the job cancelled elsewhere', async () => {
      const { store, client, pollOnce, isPolling } = await started();
      client.getBacktestJob.mockResolvedValueOnce({ success: true, job: { job_id: 'bt_1', status: 'cancelled', error: 'Cancelled by the user' } });
      await pollOnce();
      expect([store.getState().job?.status, store.getState().error, isPolling()]).toEqual(['cancelled', '', false]);
    });
  });

  it('shows the start error and does not run without an expiry', async () => {
    const { store, client } = setUp({ startBacktestJob: vi.fn(async () => ({ success: false, error: 'HTTP 400: No expiries selected' })) });
    await store.getState().open();
    await store.getState().run();
    expect(client.startBacktestJob).not.toHaveBeenCalled();
    store.getState().toggleExpiry('2026-01-06');
    await store.getState().run();
    expect([store.getState().error, store.getState().starting, store.getState().job]).toEqual(['HTTP 400: No expiries selected', false, null]);
  });
});
