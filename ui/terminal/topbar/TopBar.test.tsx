// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { getDefaultSettings } from '../../state/tradingSettings';
import { createNotificationCentre } from '../notifications/notificationCentre';
import { IndexSpots, TopBar, type TopBarProps } from './TopBar';
import type { QuantityValue } from './quantityStepper';
import { registerLiveStreams } from '../shell/liveStreams';
import { forceReconnect } from './reconnect';

afterEach(cleanup);

function setup(overrides: Partial<TopBarProps> = {}) {
  const centre = createNotificationCentre();
  const props: TopBarProps = {
    spots: <IndexSpots nifty={23510.35} sensex={0} />,
    selectedIndex: 'NIFTY',
    expiries: ['2026-12-23', '2026-12-16'],
    selectedExpiry: '2026-12-16',
    quantity: 65,
    lot: 65,
    autoAdjust: true,
    view: 'ltp',
    layout: getDefaultSettings().topBarLayout,
    marketStatus: { connected: true, status: 'Connected' },
    interactiveStatus: { connected: false, status: 'Unknown' },
    notificationCentre: centre,
    onIndexChange: vi.fn(),
    onExpiryChange: vi.fn(),
    onQuantityChange: vi.fn(),
    onViewChange: vi.fn(),
    onLayoutChange: vi.fn(),
    onOpenSettings: vi.fn(),
    getBalance: vi.fn(async () => ({ success: true, data: { netMarginAvailable: 12_345_678.9, marginUtilized: 250_000, cashAvailable: 99_999.456, realizedMTM: -10, unrealizedMTM: 5 } })),
    onReconnect: vi.fn(async () => {}),
    ...overrides,
  };
  const view = render(<TopBar {...props} />);
  return { props, centre, view };
}

/** The stepper is controlled: feed each reported quantity back, as the selection store does. */
function controlledStepper(lot: number, autoAdjust: boolean, start: QuantityValue = lot) {
  let quantity: QuantityValue = start;
  const onQuantityChange = vi.fn((next: QuantityValue) => {
    quantity = next;
    view.rerender(<TopBar {...props} quantity={quantity} />);
  });
  const { props: base, view } = setup({ lot, autoAdjust, quantity });
  const props = { ...base, onQuantityChange };
  view.rerender(<TopBar {...props} quantity={quantity} />);
  return { field: () => screen.getByLabelText('Quantity') as HTMLInputElement, current: () => quantity };
}

describe('quantity stepper', () => {
  it.each([
    ['100', true, 130],
    ['0', true, 65],
    ['100', false, 100],
    ['', true, 65],
  ] as const)('typing "%s" (auto-adjust %s) settles to %s on leaving', (typed, auto, settled) => {
    const stepper = controlledStepper(65, auto);
    fireEvent.change(stepper.field(), { target: { value: typed } });
    fireEvent.blur(stepper.field());
    expect(stepper.current()).toBe(settled);
    expect(stepper.field().value).toBe(String(settled));
  });

  it('keeps one lot on "−" and adds a lot on "+" without auto-adjust', () => {
    const stepper = controlledStepper(65, false, 100);
    fireEvent.click(screen.getByTitle('Increase by 65'));
    expect(stepper.current()).toBe(165);
    const atLot = controlledStepper(65, true);
    fireEvent.click(screen.getAllByTitle('Decrease by 65')[1]);
    expect(atLot.current()).toBe(65);
  });
});

describe('top bar', () => {
  it('shows both spots, -- while 0, and the expiry menu in text order', () => {
    const { props } = setup();
    expect(screen.getByTestId('spot-NIFTY').textContent).toBe('23510.35');
    expect(screen.getByTestId('spot-SENSEX').textContent).toBe('--');
    fireEvent.click(screen.getByTitle('Select expiry'));
    const options = screen.getAllByRole('option').map((o) => o.textContent);
    expect(options).toEqual(['2026-12-16 ✓', '2026-12-23']);
    fireEvent.click(screen.getByRole('option', { name: '2026-12-23' }));
    expect(props.onExpiryChange).toHaveBeenCalledWith('2026-12-23');
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('hides the expiry menu while the index has no expiry', () => {
    setup({ expiries: [] });
    expect(screen.queryByTitle('Select expiry')).toBeNull();
  });

  it('shows the reconnect button only while market data is not connected', async () => {
    const first = setup();
    expect(screen.queryByTitle('Force reconnect market data')).toBeNull();
    expect(screen.getByTestId('chip-Market').className).toContain('chip-live');
    expect(screen.getByTestId('chip-Interactive').className).toContain('chip-offline');
    first.view.unmount();
    const { props } = setup({ marketStatus: { connected: false, status: '' } });
    expect(screen.getByTestId('chip-Market').className).toContain('chip-connecting');
    fireEvent.click(screen.getByTitle('Force reconnect market data'));
    await waitFor(() => expect(props.onReconnect).toHaveBeenCalledTimes(1));
  });

  it('shows a stale feed on the Market chip in amber with its age', () => {
    setup({ staleSeconds: 7 });
    const chip = screen.getByTestId('chip-Market');
    expect(chip.className).toContain('chip-stale');
    expect(chip.textContent).toBe('Marketstale 7s');
  });

  it('switches index and view through the handlers', () => {
    const { props } = setup();
    fireEvent.click(screen.getByRole('button', { name: 'SENSEX' }));
    expect(props.onIndexChange).toHaveBeenCalledWith('SENSEX');
    fireEvent.click(screen.getByTitle('Switch to OI View'));
    expect(props.onViewChange).toHaveBeenCalledWith('oi');
    expect(screen.getByTitle('Switch to LTP View').getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('group', { name: 'Index Selector' })).toBeTruthy();
  });

  it('does not show items whose panels have not been given', () => {
    setup();
    for (const title of ['Open Basket Orders', 'Toggle Algo Trading', 'Toggle Automation', 'View Backend Logs', 'Open Multi-Chart Dashboard']) {
      expect(screen.queryByTitle(title)).toBeNull();
    }
  });

  it('opens the balance dialog with loading text, then the formatted balance', async () => {
    setup();
    fireEvent.click(screen.getByTitle('Get Account Balance'));
    expect(screen.getByText('Loading...')).toBeTruthy();
    expect(await screen.findByText('1.23 Cr')).toBeTruthy();
    expect(screen.getByText('2.50 L')).toBeTruthy();
    expect(screen.getByText('99,999.46')).toBeTruthy();
    expect(screen.getByText('-10').className).toBe('loss');
    expect(within(screen.getByRole('dialog')).getAllByText('--')).toHaveLength(2);
    fireEvent.click(screen.getByTestId('balance-backdrop'));
    expect(screen.queryByText('Account Balance')).toBeNull();
  });

  it('shows the reply message, or the default, when the balance is refused', async () => {
    setup({ getBalance: vi.fn(async () => ({ success: false })) });
    fireEvent.click(screen.getByTitle('Get Account Balance'));
    expect(await screen.findByText('Failed to fetch balance')).toBeTruthy();
  });
});

describe('notification bell', () => {
  it('clears the badge on opening and counts new messages again', () => {
    const { centre } = setup();
    act(() => {
      for (let i = 0; i < 120; i += 1) centre.add(`message ${i}`, 'info');
    });
    expect(screen.getByTestId('unread-badge').textContent).toBe('99+');
    fireEvent.click(screen.getByTitle('Notifications'));
    expect(screen.queryByTestId('unread-badge')).toBeNull();
    expect(screen.getByText('message 119')).toBeTruthy();
    act(() => centre.add('late', 'error'));
    expect(screen.getByTestId('unread-badge').textContent).toBe('1');
    fireEvent.click(screen.getByTitle('Clear all'));
    expect(screen.getByText('No notifications')).toBeTruthy();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByText('No notifications')).toBeNull();
  });
});

describe('force reconnect', () => {
  it('renews the registered streams in place once the service answered, and leaves them when the request fails', async () => {
    const calls: string[] = [];
    const stream = (name: string) => ({ connect: () => calls.push(`${name} connect`), disconnect: () => calls.push(`${name} disconnect`) });
    const forget = registerLiveStreams([stream('interactive'), stream('market')]);
    const fetchOk = vi.fn(async () => ({}));
    await forceReconnect(fetchOk, undefined, 'http://127.0.0.1:9');
    expect(fetchOk).toHaveBeenCalledWith('http://127.0.0.1:9/force_reconnect', { method: 'POST' });
    expect(calls).toEqual(['interactive disconnect', 'interactive connect', 'market disconnect', 'market connect']);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await forceReconnect(vi.fn(async () => Promise.reject(new Error('refused'))), undefined, 'http://127.0.0.1:9');
    expect(calls).toHaveLength(4);
    expect(error).toHaveBeenCalledWith('Force reconnect failed:', expect.any(Error));
    forget();
  });
});
