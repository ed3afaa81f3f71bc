// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { ChainRowView } from './chainView';
import { OptionChainPanel, type OptionChainPanelProps } from './OptionChainPanel';

afterEach(cleanup);

// jsdom lays nothing out; give every element a pane-sized box so the list draws its rows.
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 600 });
  Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 1000 });
});

const chain: ChainRowView[] = [
  { strike: 23400, ce_id: 1, pe_id: 2, ce_price: 0, pe_price: 80.5, straddle: 80.5, ce_oi: 12_345_678, pe_oi: 250_000, ce_oi_change: -15_000, ce_greeks: { iv: 0.1534, delta: 0.6 }, pe_greeks: { iv: 0.16 } },
  { strike: 23450, ce_id: 3, pe_id: 4, ce_price: 101, pe_price: 99, straddle: 200, ce_oi: 4_560, pe_oi: 999 },
];

function renderPanel(overrides: Partial<OptionChainPanelProps> = {}) {
  const props: OptionChainPanelProps = {
    chain,
    selectedIndex: 'NIFTY',
    atmStrike: 23450,
    ordersDisabled: false,
    view: 'ltp',
    selectedGreeks: ['iv', 'delta', 'theta'],
    placeOrder: vi.fn(),
    placeStraddle: vi.fn(),
    openChart: vi.fn(),
    ...overrides,
  };
  render(<OptionChainPanel {...props} />);
  return props;
}

function row(strike: number): HTMLElement {
  const found = document.querySelector<HTMLElement>(`.chain-row[data-strike="${strike}"]`);
  if (!found) throw new Error(`row ${strike} not drawn`);
  return found;
}

describe('option chain panel', () => {
  it('waits for market data while the chain is empty', () => {
    renderPanel({ chain: [] });
    expect(screen.getByText('Waiting for market data...')).toBeTruthy();
  });

  it('shows -- for a call without price, still shows the straddle, and tints the ATM row', () => {
    renderPanel();
    const cells = within(row(23400)).getAllByRole('cell').map((cell) => cell.textContent);
    expect(cells).toEqual(['BS', '--', '23400', '80.50', 'BS', '80.50', 'BS']);
    expect(row(23450).classList.contains('atm')).toBe(true);
    expect(row(23400).classList.contains('atm')).toBe(false);
  });

  it.each(['ltp', 'oi', 'greek'] as const)('keeps the %s header as wide as its rows so the columns line up', (view) => {
    renderPanel({ view });
    const header = document.querySelector<HTMLElement>('.chain-header')!;
    const body = document.querySelector<HTMLElement>('.chain-body')!;
    expect(parseFloat(header.style.minWidth)).toBeGreaterThanOrEqual(700);
    expect(body.style.minWidth).toBe(header.style.minWidth);
  });

  it('routes B on a call and S on a straddle to the shell handlers', () => {
    const props = renderPanel();
    const [callBuy] = within(row(23450)).getAllByRole('button', { name: 'B' });
    fireEvent.click(callBuy);
    expect(props.placeOrder).toHaveBeenCalledWith(3, 'BUY', 'CE', 23450);
    fireEvent.click(within(row(23450)).getAllByRole('button', { name: 'S' })[2]);
    expect(props.placeStraddle).toHaveBeenCalledWith(3, 4, 'SELL', 23450);
  });

  it('disables every B and S while orders are disabled but keeps the chart icons', () => {
    const props = renderPanel({ ordersDisabled: true, view: 'oi' });
    const tradeButtons = screen.getAllByRole('button', { name: /^(Buy|Sell) / });
    expect(tradeButtons.length).toBe(8);
    expect(tradeButtons.every((button) => (button as HTMLButtonElement).disabled)).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Chart PE 23400' }));
    expect(props.openChart).toHaveBeenCalledWith(2, 'PE', 23400);
  });

  it('labels the hover buttons and releases focus after a mouse click', () => {
    const props = renderPanel({ view: 'oi' });
    const sell = screen.getByRole('button', { name: 'Sell PE at 23450' });
    sell.focus();
    fireEvent.click(sell, { detail: 1 });
    expect(props.placeOrder).toHaveBeenCalledWith(4, 'SELL', 'PE', 23450);
    expect(document.activeElement).not.toBe(sell);
  });

  it('writes OI labels and changes with their thresholds', () => {
    renderPanel({ view: 'oi' });
    const cells = within(row(23400)).getAllByRole('cell').map((cell) => cell.textContent);
    expect(cells[0]).toBe('1.23Cr (-15.0K)BS');
    expect(cells[4]).toBe('2.50LBS');
    const next = within(row(23450)).getAllByRole('cell').map((cell) => cell.textContent);
    expect([next[0], next[4]]).toEqual(['4.6KBS', '999BS']);
  });

  it('puts the hover buttons on the first greek beside each price', () => {
    renderPanel({ view: 'greek' });
    expect(screen.getAllByRole('columnheader').map((h) => h.textContent)).toEqual([
      'CE Theta', 'CE Delta', 'CE IV', 'CE LTP', 'STRIKE', 'PE LTP', 'PE IV', 'PE Delta', 'PE Theta',
    ]);
    const cells = within(row(23400)).getAllByRole('cell');
    expect(cells[2].textContent).toBe('15.3%BS');
    expect(within(cells[2]).getByRole('button', { name: 'Buy CE at 23400' })).toBeTruthy();
    expect(within(cells[6]).getByRole('button', { name: 'Buy PE at 23400' })).toBeTruthy();
    expect(cells[1].textContent).toBe('0.600');
  });

  it('shows no chart icons without an open-chart handler', () => {
    renderPanel({ openChart: undefined });
    expect(screen.queryByRole('button', { name: /^Chart / })).toBeNull();
  });

  it('returns to the NIFTY scroll offset after a visit to SENSEX, even one without rows yet', () => {
    const props = renderPanel();
    const scroller = () => document.querySelector('.chain-scroll') as HTMLElement;
    scroller().scrollTop = 480;
    fireEvent.scroll(scroller());
    cleanup();
    const { rerender } = render(<OptionChainPanel {...props} selectedIndex="NIFTY" />);
    expect(scroller().scrollTop).toBe(480);
    rerender(<OptionChainPanel {...props} selectedIndex="SENSEX" chain={[]} />);
    // Each index has its own rows; the same array for both would read as rows not yet switched.
    rerender(<OptionChainPanel {...props} selectedIndex="SENSEX" chain={[...props.chain]} />);
    expect(scroller().scrollTop).toBe(0);
    rerender(<OptionChainPanel {...props} selectedIndex="NIFTY" />);
    expect(scroller().scrollTop).toBe(480);
  });
});
