// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import NonDirectionalPanel from './NonDirectionalPanel';
import { createHarness, idOf, position } from './testHarness';
import type { NdPosition } from './types';

afterEach(cleanup);

function renderPanel(positions: NdPosition[], options: { ordersDisabled?: boolean } = {}) {
  const h = createHarness({ positions });
  h.manager.detect();
  const record = Object.fromEntries(positions.map((p) => [String(p.instrumentId), p]));
  const view = render(
    <NonDirectionalPanel
      manager={h.manager}
      positions={record}
      priceOf={(id) => h.prices.get(Number(id)) ?? 0}
      ltpVersion={0}
      niftyRows={h.rows.NIFTY}
      sensexRows={h.rows.SENSEX}
      ordersDisabled={options.ordersDisabled ?? false}
    />,
  );
  return { h, view };
}

const strategyBody = (id: string) => document.querySelector(`[data-strategy="${id}"]`) as HTMLElement;
const legRow = (key: string) => document.querySelector(`[data-leg="${key}"]`) as HTMLElement;

describe('non-directional panel', () => {
  it('shows a Price Diff editor only for a strategy with both main legs', () => {
    renderPanel([position(23500, 'CE', -65), position(23500, 'PE', -65), position(81000, 'PE', -20, { underlying: 'SENSEX' })]);
    expect(within(strategyBody('NIFTY_23500_STRADDLE')).getByLabelText('Price Diff threshold')).toBeTruthy();
    expect(within(strategyBody(`SINGLE_${idOf(81000, 'PE', 'SENSEX')}`)).queryByLabelText('Price Diff threshold')).toBeNull();
  });

  it('a pending LTP Check rule disables its leg’s moves and exit; hedge exit stays available while orders are disabled', () => {
    const { h } = renderPanel([position(23500, 'CE', -65), position(23500, 'PE', -65), position(23700, 'CE', 65)], { ordersDisabled: true });
    act(() => {
      h.manager.store.setState({ rules: [{ id: 1, strategyId: 'NIFTY_23500_STRADDLE', type: 'ltp_check', legType: 'PE', status: 'pending' }] });
    });
    const pe = within(legRow('NIFTY_23500_STRADDLE_PE'));
    const ce = within(legRow('NIFTY_23500_STRADDLE_CE'));
    expect((pe.getByRole('button', { name: 'Exit' }) as HTMLButtonElement).disabled).toBe(true);
    expect((ce.getByRole('button', { name: 'Exit' }) as HTMLButtonElement).disabled).toBe(false);
    // Orders disabled: moves are off everywhere, but a hedge can always be sold.
    expect((ce.getByRole('button', { name: /^Away/ }) as HTMLButtonElement).disabled).toBe(true);
    const hedgeRow = document.querySelector('.nd-hedge') as HTMLElement;
    expect((within(hedgeRow).getByRole('button', { name: 'Exit' }) as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByText('⏳ NIFTY 23500 PE LTP > 200 → Away')).toBeTruthy();
  });

  it('starting a rule from the editor saves it active; a rule whose strategy is gone says so', () => {
    const { h } = renderPanel([position(23500, 'CE', -65), position(23500, 'PE', -65)]);
    const ce = within(legRow('NIFTY_23500_STRADDLE_CE'));
    fireEvent.change(ce.getByLabelText('CE LTP threshold'), { target: { value: '250' } });
    fireEvent.click(ce.getByRole('button', { name: 'Start' }));
    expect(h.state().rules).toMatchObject([{ strategyId: 'NIFTY_23500_STRADDLE', legType: 'CE', ltpThreshold: '250', status: 'active' }]);
    expect((ce.getByLabelText('CE LTP threshold') as HTMLInputElement).disabled).toBe(true);
    expect(screen.getByText('🎯 Active Rules (1)')).toBeTruthy();

    act(() => h.setPositions([position(23500, 'PE', -65)]));
    expect(screen.getByText(/strategy gone: not watching anything/)).toBeTruthy();
  });

  it('groups chosen positions into a manual strategy from the dialog', () => {
    const { h } = renderPanel([position(23500, 'CE', -65), position(23500, 'PE', -65)]);
    fireEvent.click(screen.getByRole('button', { name: '+ Create Strategy' }));
    const dialog = within(screen.getByRole('dialog', { name: 'Create Custom Strategy' }));
    const create = dialog.getByRole('button', { name: 'Create Strategy' }) as HTMLButtonElement;
    fireEvent.click(dialog.getByText('NIFTY 23500 CE'));
    expect(create.disabled).toBe(true);
    fireEvent.change(dialog.getByPlaceholderText('e.g. My Iron Fly, Protected Straddle'), { target: { value: 'Call side' } });
    expect(dialog.getByText('1 selected')).toBeTruthy();
    fireEvent.click(create);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(h.state().manualStrategies).toMatchObject([{ name: 'Call side', legIds: [idOf(23500, 'CE')] }]);
    expect(screen.getByText('📌 MANUAL')).toBeTruthy();
  });
});
