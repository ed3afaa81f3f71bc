import { afterEach, describe, expect, it, vi } from 'vitest';
import { createMemoryBackend, setStorageBackend } from '../../state/persistentStorage';
import { createAlgoStore, LOG_LIMIT } from './algoStore';
import { RISK_PARAMS_KEY } from './riskParams';
import type { TradeResult } from './types';

const make = () => createAlgoStore({ now: () => Date.parse('2026-01-05T10:00:00+05:30'), random: () => 0.25 });

afterEach(() => setStorageBackend(null));

describe('algo store', () => {
  it('keeps the newest 200 log entries', () => {
    const store = make();
    for (let k = 0; k < LOG_LIMIT + 5; k += 1) store.getState().addLog(`line ${k}`);
    const logs = store.getState().logs;
    expect(logs).toHaveLength(LOG_LIMIT);
    expect(logs[0].message).toBe('line 5');
    expect(logs[LOG_LIMIT - 1]).toMatchObject({ message: `line ${LOG_LIMIT + 4}`, level: 'info' });
  });

  it('keeps risk parameters across a restart, and a stored group replaces the whole group', () => {
    const backend = createMemoryBackend();
    setStorageBackend(backend);
    const first = make();
    first.getState().updateRiskParams({ lots: 6, slPoints: { NIFTY: 12, SENSEX: 20 } });
    first.getState().saveToStorage();
    backend.data.set(RISK_PARAMS_KEY, JSON.stringify({ ...JSON.parse(backend.data.get(RISK_PARAMS_KEY) ?? '{}'), rrRatio: { tp1: 2 } }));
    const second = make();
    second.getState().loadFromStorage();
    expect(second.getState().riskParams).toMatchObject({ lots: 6, slPoints: { NIFTY: 12, SENSEX: 20 }, rrRatio: { tp1: 2 }, tp1ExitPct: 50 });
  });

  it('leaves the parameters alone when the stored text does not parse', () => {
    setStorageBackend(createMemoryBackend({ [RISK_PARAMS_KEY]: '{not json' }));
    const store = make();
    const before = store.getState().riskParams;
    store.getState().loadFromStorage();
    expect(store.getState().riskParams).toBe(before);
  });

  it('reports a failed save on the console', () => {
    const error = vi.fn();
    setStorageBackend({ getItem: () => null, setItem: () => { throw new Error('full'); }, removeItem: () => {} });
    createAlgoStore({ now: () => 0, consoleError: error }).getState().saveToStorage();
    expect(error).toHaveBeenCalledWith('[AlgoStore] Failed to save risk params:', expect.any(Error));
  });

  it.each<[string, TradeResult[], number, boolean]>([
    ['two full failures in a row', ['SL_FULL', 'EMA_EXIT'], 2, false],
    ['an EOD in between resets the run', ['SL_FULL', 'EOD', 'SL_FULL'], 1, false],
    ['TP2 resets the run and sets the full-target flag', ['SL_FULL', 'TP2'], 0, true],
    ['a stop after TP1 leaves the run as it was', ['SL_FULL', 'SL_AFTER_TP1'], 1, false],
    ['an EMA exit after TP1 and an EOD after TP1 leave it too', ['EMA_EXIT', 'EMA_EXIT_AFTER_TP1', 'EOD_AFTER_TP1'], 1, false],
  ])('counts results: %s', (_name, results, failures, full) => {
    const store = make();
    for (const result of results) store.getState().recordTradeResult(result);
    expect(store.getState()).toMatchObject({ globalTradeCount: results.length, globalConsecutiveFailures: failures, globalFullTgtAchieved: full });
  });

  it('stopping a tag in trade warns that a manual exit may be needed and frees the trade lock', () => {
    const store = make();
    store.getState().startTag('NIFTY');
    store.getState().updateTag('NIFTY', { status: 'in_trade', activeSide: 'CE', entryPrice: 100, activeQty: 260 });
    store.getState().setActiveTradeTag('NIFTY');
    store.getState().stopTag('NIFTY');
    const s = store.getState();
    expect(s.activeTradeTag).toBeNull();
    expect(s.tags.NIFTY).toMatchObject({ enabled: false, status: 'idle', activeSide: null, entryPrice: 100, activeQty: 260 });
    expect(s.logs.at(-1)).toMatchObject({ message: '⏹️ NIFTY tag stopped (was in trade — manual exit may be needed)', level: 'warning' });
  });

  it('Reset empties the log and the counters and keeps each tag enabled or not', () => {
    const store = make();
    store.getState().startTag('SENSEX');
    store.getState().recordTradeResult('TP2');
    store.getState().resetAll();
    const s = store.getState();
    expect(s).toMatchObject({ logs: [], globalTradeCount: 0, globalConsecutiveFailures: 0, globalFullTgtAchieved: false });
    expect(s.tags.SENSEX).toMatchObject({ enabled: true, status: 'scanning' });
    expect(s.tags.NIFTY).toMatchObject({ enabled: false, status: 'idle' });
  });
});
