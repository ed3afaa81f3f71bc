// @vitest-environment jsdom
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SetupDialog, type SetupClient } from './SetupDialog';

afterEach(cleanup);

function valueOf(element: HTMLElement): string {
  return (element as HTMLInputElement | HTMLSelectElement).value;
}

function fakeClient(overrides: Partial<Record<keyof SetupClient, unknown>> = {}) {
  const answers: Record<keyof SetupClient, unknown> = {
    getUnderlyings: { success: true, underlyings: ['NIFTY', 'SENSEX'] },
    getSavedSubscription: { success: true, saved: false },
    getExpiries: { success: true, expiries: ['23:12:2026', '16:12:2026', '06:01:2027'] },
    getStrikeRange: { success: true, min: 22000, max: 24500 },
    generateMaster: { success: true, count: 1234 },
    subscribeInstruments: { success: true, count: 82 },
    ...overrides,
  };
  const client = Object.fromEntries(
    Object.entries(answers).map(([name, answer]) => [name, vi.fn(async () => answer)]),
  ) as unknown as { [K in keyof SetupClient]: ReturnType<typeof vi.fn> };
  return client;
}

async function chooseRow(user: ReturnType<typeof userEvent.setup>, rowIndex: number, underlying: string, expiry: string) {
  await user.selectOptions(screen.getAllByLabelText('Underlying')[rowIndex], underlying);
  await waitFor(() => expect((screen.getAllByLabelText('Expiry')[rowIndex] as HTMLSelectElement).disabled).toBe(false));
  await user.selectOptions(screen.getAllByLabelText('Expiry')[rowIndex], expiry);
  await waitFor(() => expect(valueOf(screen.getAllByLabelText('Min Strike')[rowIndex])).toBe('22000'));
}

describe('market data set-up dialog', () => {
  it('offers to generate a missing master and moves on to selection', async () => {
    const client = fakeClient({ getUnderlyings: { success: true, underlyings: [] } });
    const user = userEvent.setup();
    render(<SetupDialog client={client as unknown as SetupClient} onComplete={vi.fn()} />);
    expect(await screen.findByText('Master file is missing. Please generate it to continue.')).toBeTruthy();
    client.getUnderlyings.mockResolvedValue({ success: true, underlyings: ['NIFTY'] });
    await user.click(screen.getByRole('button', { name: 'Generate Master File' }));
    expect(await screen.findByText('Saved 1234 instruments.')).toBeTruthy();
    expect(screen.getAllByLabelText('Underlying')).toHaveLength(1);
  });

  it('shows the generate error of the service', async () => {
    const client = fakeClient({
      getUnderlyings: { success: false, underlyings: [] },
      generateMaster: { success: false, error: 'HTTP 502: upstream' },
    });
    const user = userEvent.setup();
    render(<SetupDialog client={client as unknown as SetupClient} onComplete={vi.fn()} />);
    await user.click(await screen.findByRole('button', { name: 'Generate Master File' }));
    expect((await screen.findByRole('alert')).textContent).toContain('HTTP 502: upstream');
  });

  it('orders expiries by date, clamps strikes on leaving and counts instruments', async () => {
    const client = fakeClient();
    const user = userEvent.setup();
    render(<SetupDialog client={client as unknown as SetupClient} onComplete={vi.fn()} />);
    await screen.findAllByLabelText('Underlying');
    await user.selectOptions(screen.getByLabelText('Underlying'), 'NIFTY');
    await waitFor(() => expect((screen.getByLabelText('Expiry') as HTMLSelectElement).disabled).toBe(false));
    const expiryTexts = [...(screen.getByLabelText('Expiry') as HTMLSelectElement).options].map((o) => o.text);
    expect(expiryTexts).toEqual(['Select', '16:12:2026', '23:12:2026', '06:01:2027']);

    await user.selectOptions(screen.getByLabelText('Expiry'), '16:12:2026');
    await waitFor(() => expect(valueOf(screen.getByLabelText('Max Strike'))).toBe('24500'));
    expect(screen.getByText('Range: 22000 - 24500')).toBeTruthy();

    const min = screen.getByLabelText('Min Strike');
    await user.clear(min);
    await user.type(min, '25000');
    expect(valueOf(min)).toBe('25000');
    await user.tab();
    expect(valueOf(min)).toBe('24500');

    await user.clear(min);
    await user.type(min, '22000');
    const max = screen.getByLabelText('Max Strike');
    await user.clear(max);
    await user.type(max, '24000');
    await user.tab();
    expect(screen.getByTestId('setup-count').textContent).toContain('NIFTY: 82');
    expect(screen.getByTestId('setup-count').textContent).toContain('Total Selected: 82');
  });

  it('marks an expiry used by another row of the same underlying as in use', async () => {
    const client = fakeClient();
    const user = userEvent.setup();
    render(<SetupDialog client={client as unknown as SetupClient} onComplete={vi.fn()} />);
    await screen.findAllByLabelText('Underlying');
    await chooseRow(user, 0, 'NIFTY', '16:12:2026');
    await user.click(screen.getByRole('button', { name: '+ Add Instrument' }));
    await user.selectOptions(screen.getAllByLabelText('Underlying')[1], 'NIFTY');
    await waitFor(() => expect((screen.getAllByLabelText('Expiry')[1] as HTMLSelectElement).disabled).toBe(false));
    const option = screen.getByRole('option', { name: '16:12:2026 (in use)' }) as HTMLOptionElement;
    expect(option.disabled).toBe(true);
    expect(screen.getAllByRole('button', { name: 'Remove instrument' })).toHaveLength(2);
  });

  it('asks for a configured row before subscribing, then subscribes and completes', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const client = fakeClient();
      const onComplete = vi.fn();
      const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
      render(<SetupDialog client={client as unknown as SetupClient} onComplete={onComplete} />);
      await screen.findAllByLabelText('Underlying');
      await user.click(screen.getByRole('button', { name: 'Subscribe All' }));
      expect(screen.getByRole('alert').textContent).toContain('Please configure at least one subscription.');

      await chooseRow(user, 0, 'SENSEX', '16:12:2026');
      await user.click(screen.getByRole('checkbox', { name: 'Subscribe to Open Interest (OI) data' }));
      await user.click(screen.getByRole('button', { name: 'Subscribe All' }));
      expect(await screen.findByText('Success! Subscribed to 82 instruments.')).toBeTruthy();
      expect(client.subscribeInstruments).toHaveBeenCalledWith(
        [{ underlying: 'SENSEX', expiry: '16:12:2026', strike_min: 22000, strike_max: 24500 }],
        true,
      );
      expect(onComplete).not.toHaveBeenCalled();
      vi.advanceTimersByTime(800);
      expect(onComplete).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('loads the last saved subscriptions into the table', async () => {
    const client = fakeClient({
      getSavedSubscription: {
        success: true,
        subscriptions: [{ underlying: 'NIFTY', expiry: '16:12:2026', strike_min: 23000, strike_max: 24000 }],
      },
    });
    const user = userEvent.setup();
    render(<SetupDialog client={client as unknown as SetupClient} onComplete={vi.fn()} />);
    await user.click(await screen.findByRole('button', { name: '📥 Load Last Saved' }));
    await waitFor(() => expect(valueOf(screen.getByLabelText('Min Strike'))).toBe('23000'));
    expect(valueOf(screen.getByLabelText('Max Strike'))).toBe('24000');
    expect(valueOf(screen.getByLabelText('Expiry'))).toBe('16:12:2026');
  });
});
