// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { PositionView } from './positionRows';
import type { CancelAnswer, TargetOrder } from './monitors';
import { PositionsPanel, type PositionsPanelProps } from './PositionsPanel';
import type { ExitAllAnswer, ExitAllEntry } from './positionRows';
import { RiskDesk } from './riskDesk';

afterEach(cleanup);

beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 600 });
  Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 1200 });
});

function position(id: number, overrides: Partial<PositionView> = {}): PositionView {
  return {
    instrumentId: id,
    underlying: 'NIFTY',
    tradingSymbol: '',
    strike: 23500,
    optionType: 'CE',
    buyQty: 65,
    sellQty: 0,
    buyAvg: 100,
    sellAvg: 0,
    netQty: 65,
    ProductType: 'NRML',
    ...overrides,
  };
}

interface SetupOptions extends Partial<PositionsPanelProps> {
  triggerTicks?: number;
  orders?: TargetOrder[];
  onCancelOrder?: (orderId: string | number) => Promise<CancelAnswer>;
  exitAllPositions?: (entries: ExitAllEntry[]) => Promise<ExitAllAnswer>;
}

function setup(overrides: SetupOptions = {}) {
  const ltpMap = new Map<number, number>([
    [1, 100],
    [2, 50],
  ]);
  const showToast = overrides.showToast ?? vi.fn();
  const onExit = overrides.onExit ?? vi.fn(async () => ({}));
  const exitAllPositions =
    overrides.exitAllPositions ?? vi.fn(async () => ({ success: true, successful_exits: 2, total_positions: 2, short_count: 1, long_count: 1 }));
  const positions = overrides.positions ?? {
    '1__NRML': position(1),
    '2__NRML': position(2, { strike: 23400, optionType: 'PE', netQty: -65, buyQty: 0, sellQty: 65, buyAvg: 0, sellAvg: 60 }),
    '3__NRML': position(3, { strike: 23300, netQty: 0, sellQty: 65, sellAvg: 110 }),
  };
  const desk = new RiskDesk({
    notify: showToast,
    exitAllPositions,
    exitPosition: (p) => onExit(Number(p.instrumentId), p.netQty, p.underlying, p.ProductType || 'NRML'),
    cancelOrder: overrides.onCancelOrder ?? (async () => ({ success: true })),
    getOrderStatus: async () => null,
  });
  const changed = new Set<() => void>();
  desk.start({
    getPositions: () => positions,
    getOrders: () => overrides.orders ?? [],
    ltpOf: (id) => ltpMap.get(id) ?? 0,
    getTriggerTicks: () => overrides.triggerTicks ?? 2,
    getTimeInForce: () => 'DAY',
    subscribe: (onChange) => {
      changed.add(onChange);
      return () => changed.delete(onChange);
    },
  });
  const props: PositionsPanelProps = {
    positions,
    ltpMap,
    ltpVersion: 1,
    desk,
    exiting: new Set(),
    onUpdate: vi.fn(),
    onExit,
    onPlaceSL: vi.fn(async () => ({})),
    showToast,
    confirm: vi.fn(() => true),
    alert: vi.fn(),
    ...overrides,
  };
  const view = render(<PositionsPanel {...props} />);
  let version = 1;
  /** Moves the prices in place, as the option chain store does: the desk hears it at once, the panel redraws. */
  const tick = (prices: Record<number, number>) => {
    for (const [id, price] of Object.entries(prices)) ltpMap.set(Number(id), price);
    changed.forEach((onChange) => onChange());
    version += 1;
    view.rerender(<PositionsPanel {...props} ltpVersion={version} />);
  };
  return { props, tick, ltpMap, exitAllPositions, view };
}

const toasts = (props: PositionsPanelProps) => vi.mocked(props.showToast).mock.calls.map(([message]) => message);

describe('positions panel', () => {
  it('lists closed positions below open ones with -- in their action cells', () => {
    setup();
    const rows = screen.getAllByRole('row').slice(1);
    expect(rows.map((row) => row.getAttribute('data-instrument'))).toEqual(['1', '2', '3']);
    const closedCells = within(rows[2]).getAllByRole('cell').map((cell) => cell.textContent);
    expect(closedCells.slice(-3)).toEqual(['--', '--', '--']);
    expect(rows[2].className).toContain('closed');
    // realized 65 × 10 on the closed one; long 0, short (60 − 50) × 65
    expect(screen.getByTestId('total-realized').textContent).toBe('650.00');
    expect(screen.getByTestId('total-unrealized').textContent).toBe('650.00');
    expect(screen.getByTestId('total-mtm').textContent).toBe('1300.00');
  });

  it('keeps put rows and rows whose values contain the text when searching "pe" in any case', () => {
    setup();
    fireEvent.change(screen.getByPlaceholderText('Search...'), { target: { value: 'Pe' } });
    expect(screen.getAllByRole('row').slice(1).map((row) => row.getAttribute('data-instrument'))).toEqual(['2']);
  });

  it('fires the account SL after triggerTicks distinct totals and exits all', async () => {
    const { props, tick, exitAllPositions } = setup();
    fireEvent.change(screen.getByLabelText('Account SL'), { target: { value: '-500' } });
    fireEvent.click(screen.getByLabelText('Enable SL monitoring'));
    expect(toasts(props)).toContain('SL monitoring enabled at -500');

    tick({ 1: 70 }); // long -1950, short +650, closed +650: -650
    tick({ 1: 70 }); // same total does not count twice
    expect(exitAllPositions).not.toHaveBeenCalled();
    await act(async () => tick({ 1: 69 }));
    expect(toasts(props)).toContain('SL HIT! MTM -715.00 reached SL -500. Exiting all positions...');
    expect(exitAllPositions).toHaveBeenCalledWith([
      { instrument_id: 1, net_position: 65, exchange_segment: 'NSEFO', product_type: 'NRML', time_in_force: 'DAY' },
      { instrument_id: 2, net_position: -65, exchange_segment: 'NSEFO', product_type: 'NRML', time_in_force: 'DAY' },
    ]);
    expect(toasts(props)).toContain('Exited 2/2 positions (shorts: 1, longs: 1)');
    expect((screen.getByLabelText('Enable SL monitoring') as HTMLInputElement).checked).toBe(false);
    expect((screen.getByLabelText('Account SL') as HTMLInputElement).value).toBe('');
  });

  it('pauses with one warning while a price is missing and resumes once', () => {
    const { props, tick, ltpMap } = setup();
    fireEvent.change(screen.getByLabelText('Account target'), { target: { value: '5000' } });
    fireEvent.click(screen.getByLabelText('Enable Target monitoring'));
    ltpMap.delete(2);
    tick({ 1: 101 });
    tick({ 1: 102 });
    tick({ 2: 50 });
    tick({ 1: 103 });
    const paused = 'LTP data unavailable for some positions. SL/Target monitoring paused.';
    const resumed = 'LTP data restored. SL/Target monitoring resumed.';
    expect(toasts(props).filter((m) => m === paused || m === resumed)).toEqual([paused, resumed]);
  });

  it('refuses the SL monitor without an open position, with the error sound', () => {
    const { props } = setup({ positions: { '3__NRML': position(3, { netQty: 0 }) } });
    fireEvent.change(screen.getByLabelText('Account SL'), { target: { value: '-1000' } });
    fireEvent.click(screen.getByLabelText('Enable SL monitoring'));
    expect(props.showToast).toHaveBeenCalledWith('No active positions to monitor', 'warning', 'error');
    expect((screen.getByLabelText('Enable SL monitoring') as HTMLInputElement).checked).toBe(false);
  });

  it('checks a per-position target against the LTP before enabling it', () => {
    const { props } = setup();
    const value = screen.getByLabelText('Target 23500CE');
    const box = screen.getByLabelText('Target monitoring 23500CE') as HTMLInputElement;
    fireEvent.change(value, { target: { value: '95' } });
    fireEvent.click(box);
    expect(props.showToast).toHaveBeenLastCalledWith('Long position: target (95) must be > LTP (100.00)', 'warning');
    expect(box.checked).toBe(false);
    fireEvent.change(value, { target: { value: '105' } });
    fireEvent.click(box);
    expect(props.showToast).toHaveBeenLastCalledWith('Target monitoring enabled at 105 for 23500CE', 'info');
    expect(box.checked).toBe(true);
    expect((value as HTMLInputElement).disabled).toBe(true);
  });

  it('leaves its inputs untouched while only prices move, and still checks against the latest LTP', () => {
    const { props, tick } = setup();
    const value = screen.getByLabelText('Target 23500CE');
    fireEvent.change(value, { target: { value: '105' } });
    const rewritten: string[] = [];
    const observer = new MutationObserver((records) => {
      for (const record of records) if ((record.target as Element).tagName === 'INPUT') rewritten.push(String(record.attributeName));
    });
    observer.observe(screen.getByRole('region', { name: 'Positions' }), { subtree: true, attributes: true });
    tick({ 1: 104 });
    tick({ 1: 110 });
    observer.takeRecords().forEach((record) => rewritten.push(String(record.attributeName)));
    observer.disconnect();
    expect(within(document.querySelector<HTMLElement>('[data-instrument="1"]')!).getAllByRole('cell')[5]!.textContent).toBe('110.00');
    expect(rewritten).toEqual([]);
    fireEvent.click(screen.getByLabelText('Target monitoring 23500CE'));
    expect(props.showToast).toHaveBeenLastCalledWith('Long position: target (105) must be > LTP (110.00)', 'warning');
  });

  it('cancels a pending SL-L first and exits 200 ms later when a target is hit', async () => {
    vi.useFakeTimers();
    try {
      const calls: string[] = [];
      const { tick } = setup({
        triggerTicks: 1,
        orders: [{ orderId: 77, instrumentId: 1, status: 'PendingNew' }],
        onCancelOrder: vi.fn(async (id) => {
          calls.push(`cancel ${id}`);
          return { success: true };
        }),
        onExit: vi.fn(async (id) => void calls.push(`exit ${id}`)),
      });
      fireEvent.change(screen.getByLabelText('Target 23500CE'), { target: { value: '105' } });
      fireEvent.click(screen.getByLabelText('Target monitoring 23500CE'));
      await act(async () => tick({ 1: 106 }));
      expect(calls).toEqual(['cancel 77']);
      await act(async () => vi.advanceTimersByTimeAsync(200));
      expect(calls).toEqual(['cancel 77', 'exit 1']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('asks before exiting all and places an SL-L only with both prices', () => {
    const { props, exitAllPositions } = setup({ confirm: vi.fn(() => false) });
    fireEvent.click(screen.getByRole('button', { name: 'Exit All' }));
    expect(props.confirm).toHaveBeenCalledWith('Exit all 2 active position(s)?');
    expect(exitAllPositions).not.toHaveBeenCalled();

    const firstRow = screen.getAllByRole('row')[1];
    fireEvent.click(within(firstRow).getByRole('button', { name: 'Set' }));
    expect(props.alert).toHaveBeenCalledWith('Enter trigger and limit prices');
    fireEvent.change(within(firstRow).getByPlaceholderText('Trig'), { target: { value: '90' } });
    fireEvent.change(within(firstRow).getByPlaceholderText('Lim'), { target: { value: '89.5' } });
    fireEvent.click(within(firstRow).getByRole('button', { name: 'Set' }));
    expect(props.onPlaceSL).toHaveBeenCalledWith(1, 65, 90, 89.5, 'NIFTY', 'NRML');
    expect((within(firstRow).getByPlaceholderText('Trig') as HTMLInputElement).value).toBe('');
  });

  it('shows an exit under way on the row and holds Exit All once every open position is being exited', () => {
    const { props, view } = setup();
    const exitButton = (id: number) => within(document.querySelector<HTMLElement>(`[data-instrument="${id}"]`)!).getByRole('button', { name: /Exit/ }) as HTMLButtonElement;
    view.rerender(<PositionsPanel {...props} exiting={new Set([1])} />);
    expect([exitButton(1).textContent, exitButton(1).disabled]).toEqual(['Exiting…', true]);
    expect(exitButton(2).disabled).toBe(false);
    expect((screen.getByTitle('Exit All Positions') as HTMLButtonElement).disabled).toBe(false);
    view.rerender(<PositionsPanel {...props} exiting={new Set([1, 2])} />);
    expect((screen.getByTitle('Exit All Positions') as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows an empty panel with zero totals in green', () => {
    setup({ positions: {} });
    expect(screen.getByText('No positions yet')).toBeTruthy();
    expect(screen.getByTestId('total-mtm').className).toBe('profit');
    expect(screen.getByTestId('total-mtm').textContent).toBe('0.00');
  });
});
