// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createMemoryBackend, setStorageBackend } from '../../../state/persistentStorage';
import { createAlgoStore } from '../algoStore';
import { RISK_PARAMS_KEY } from '../riskParams';
import { AlgoPanel, type AlgoControls } from './AlgoPanel';

afterEach(() => {
  cleanup();
  setStorageBackend(null);
});

function setup(stored?: unknown) {
  const backend = createMemoryBackend(stored === undefined ? {} : { [RISK_PARAMS_KEY]: JSON.stringify(stored) });
  setStorageBackend(backend);
  const store = createAlgoStore({ now: () => Date.now() });
  const controls: AlgoControls = {
    startTag: vi.fn(async () => {}),
    stopTag: vi.fn(),
    startAll: vi.fn(async () => {}),
    stopAll: vi.fn(),
    resetAll: vi.fn(async () => store.getState().resetAll()),
  };
  render(<AlgoPanel store={store} controls={controls} />);
  return { store, controls, backend };
}

describe('algo panel', () => {
  it('loads stored parameters before saving, and saves each change of the form', () => {
    const { store, backend } = setup({ lots: 7 });
    expect(store.getState().riskParams.lots).toBe(7);
    fireEvent.click(screen.getByRole('button', { name: /Risk Parameters/ }));
    fireEvent.change(screen.getByLabelText('Lots'), { target: { value: '0' } });
    expect(JSON.parse(backend.data.get(RISK_PARAMS_KEY) ?? '{}').lots).toBe(4);
    fireEvent.change(screen.getByLabelText('Strike Tolerance'), { target: { value: '0' } });
    expect(JSON.parse(backend.data.get(RISK_PARAMS_KEY) ?? '{}').strikeTolerance).toBe(0);
    fireEvent.change(screen.getByTitle('SENSEX TP2 RR').querySelector('input')!, { target: { value: '4' } });
    expect(store.getState().riskParams.rrRatio.tp2).toEqual({ NIFTY: 8, SENSEX: 4 });
  });

  it('disables the other tag’s Start while a tag holds the open trade; Stop stays available', () => {
    const { store, controls } = setup();
    act(() => {
      store.getState().startTag('NIFTY');
      store.getState().updateTag('NIFTY', { status: 'in_trade', phase: 'in_position_tp1', activeSide: 'CE', activeStrike: 23400, entryPrice: 100, activeQty: 260, ceLtp: 102.5 });
      store.getState().setActiveTradeTag('NIFTY');
    });
    const nifty = screen.getByTestId('algo-card-NIFTY');
    expect(within(screen.getByTestId('algo-card-SENSEX')).getByRole('button', { name: '▶ Start' })).toHaveProperty('disabled', true);
    expect(within(nifty).getByText('BUY CE 23400 × 260')).toBeTruthy();
    expect(within(nifty).getByText('+650')).toBeTruthy();
    fireEvent.click(within(nifty).getByRole('button', { name: '■ Stop' }));
    expect(controls.stopTag).toHaveBeenCalledWith('NIFTY');
    expect(screen.getByText('🔒 Trade: NIFTY')).toBeTruthy();
  });

  it('Reset empties the log and shows the counters at zero against the default limits', async () => {
    const { store } = setup();
    act(() => {
      store.getState().addLog('something happened');
      store.getState().recordTradeResult('SL_FULL');
    });
    expect(screen.getByTestId('algo-fails').textContent).toBe('❌ Fails: 1/2');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '↺ Reset' })));
    expect(screen.getByTestId('algo-trades').textContent).toBe('📊 Trades: 0/3');
    expect(screen.getByTestId('algo-fails').textContent).toBe('❌ Fails: 0/2');
    expect(screen.getByText('No log entries yet. Start a tag to begin.')).toBeTruthy();
  });
});
