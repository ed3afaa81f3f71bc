// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createDraft, type Automation } from './automationRecord';
import { AutomationPanel, type AutomationActions } from './AutomationPanel';

afterEach(cleanup);

function renderPanel(automations: Automation[], logs: string[] = []) {
  const actions: AutomationActions = { add: vi.fn(), edit: vi.fn(), arm: vi.fn(), togglePause: vi.fn(), remove: vi.fn() };
  render(<AutomationPanel automations={automations} logs={logs} strikes={{ NIFTY: [23950, 24000], SENSEX: [80000] }} lotSizes={{ NIFTY: 75 }} actions={actions} />);
  return actions;
}

const draft = (patch: Partial<Automation> = {}) => ({ ...createDraft(7, 'NIFTY', 75), ...patch });

describe('automations panel', () => {
  it('edits a draft through its badges, strike list and quantity keys', () => {
    const actions = renderPanel([draft({ condition: 'price_equals' })]);
    const row = screen.getAllByRole('row')[1]!;
    fireEvent.click(within(row).getByRole('button', { name: 'NIFTY' }));
    fireEvent.click(within(row).getByRole('button', { name: 'CE' }));
    fireEvent.click(within(row).getByRole('button', { name: 'BUY' }));
    fireEvent.click(within(row).getByRole('button', { name: '=' }));
    fireEvent.change(within(row).getByLabelText('Strike'), { target: { value: '24000' } });
    fireEvent.change(within(row).getByLabelText('Trigger price'), { target: { value: '120' } });
    // The rows come back a frame later; what was typed must not snap back meanwhile.
    expect((within(row).getByLabelText('Trigger price') as HTMLInputElement).value).toBe('120');
    fireEvent.keyDown(within(row).getByLabelText('Quantity'), { key: 'ArrowUp' });
    fireEvent.keyDown(within(row).getByLabelText('Quantity'), { key: 'ArrowDown' });
    fireEvent.click(within(row).getByRole('button', { name: 'Set' }));
    expect(vi.mocked(actions.edit).mock.calls.map(([, patch]) => patch)).toEqual([
      { index: 'SENSEX' },
      { optionType: 'PE' },
      { orderSide: 'SELL' },
      { condition: 'price_above' },
      { specificStrike: '24000' },
      { triggerPrice: '120' },
      { quantity: 150 },
      { quantity: 75 },
    ]);
    expect(actions.arm).toHaveBeenCalledWith(7);
    expect(within(row).getAllByRole('option').map((option) => option.textContent)).toEqual(['Select Strike', '23950', '24000']);
  });

  it('shows armed rows as text with their status, price and the actions their state allows', () => {
    const actions = renderPanel(
      [
        draft({ id: 1, status: 'active', specificStrike: 24000, triggerPrice: 120, currentPrice: 118.456 }),
        draft({ id: 2, status: 'paused', orderFailed: true, failReason: 'Exit failed: Order Rejected', triggered: true }),
        draft({ id: 3, status: 'completed', completed: true, exitPrice: 130, exitReason: 'Target' }),
        draft({ id: 4, status: 'pending_order', exitPending: true, exitReason: 'Stop Loss', triggered: true }),
      ],
      ['[10:00:00] ⚡ Triggered'],
    );
    const [active, failed, done, exiting] = screen.getAllByRole('row').slice(1, 5) as HTMLElement[];
    expect(within(active!).getByText('LTP 118.46')).toBeTruthy();
    expect(within(active!).getByText('Waiting: LTP > 120')).toBeTruthy();
    expect(within(failed!).getByText('Failed: Exit failed: Order Rejected').className).toContain('status-failed');
    expect(within(done!).getByText('Done @ 130.00 (Target)').className).toContain('status-completed');
    expect(within(done!).queryByRole('button', { name: /Resume|Pause/ })).toBeNull();
    expect(within(exiting!).queryByRole('button', { name: /Resume|Pause/ })).toBeNull();
    fireEvent.click(within(active!).getByRole('button', { name: 'Pause automation' }));
    fireEvent.click(within(failed!).getByRole('button', { name: 'Resume automation' }));
    fireEvent.click(within(done!).getByRole('button', { name: 'Delete automation' }));
    expect([vi.mocked(actions.togglePause).mock.calls, vi.mocked(actions.remove).mock.calls]).toEqual([[[1], [2]], [[3]]]);
    expect(screen.getByText('[10:00:00] ⚡ Triggered')).toBeTruthy();
  });

  it('adds rows and shows an empty log', () => {
    const actions = renderPanel([]);
    fireEvent.click(screen.getByRole('button', { name: '➕ Add New Automation' }));
    expect(actions.add).toHaveBeenCalled();
    expect(screen.getByText('No logs yet...')).toBeTruthy();
  });
});
