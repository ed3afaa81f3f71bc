// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BasketDialog, type BasketDialogProps } from './BasketDialog';
import { createBasketStore } from './basketStore';
import type { ExecuteResult } from './basketStore';

afterEach(cleanup);
beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

const rows = [
  { strike: 23500, ce_id: 101, pe_id: 102 },
  { strike: 23450, ce_id: 201, pe_id: 202 },
];

function setup(overrides: Partial<BasketDialogProps> = {}) {
  const store = overrides.store ?? createBasketStore();
  store.getState().openDialog();
  const props: BasketDialogProps = {
    store,
    rows,
    index: 'NIFTY',
    lot: 65,
    autoAdjust: true,
    defaultQuantity: { NIFTY: 130, SENSEX: 20 },
    getLtp: (id) => (id === 101 ? 123.45 : 0),
    ltpVersion: 1,
    execute: vi.fn(async () => ({ success: true })),
    ...overrides,
  };
  const view = render(<BasketDialog {...props} />);
  return { store, props, view };
}

function addItem(strike: string, type: 'CE' | 'PE', side: 'BUY' | 'SELL') {
  fireEvent.change(screen.getByLabelText('Strike'), { target: { value: strike } });
  fireEvent.change(screen.getByLabelText('Type'), { target: { value: type } });
  fireEvent.change(screen.getByLabelText('Side'), { target: { value: side } });
  fireEvent.click(screen.getByRole('button', { name: '➕ Add' }));
}

describe('BasketDialog', () => {
  it('steps and commits the quantity by lots and adds items with live prices and totals', () => {
    setup();
    const field = screen.getByLabelText('Basket quantity') as HTMLInputElement;
    expect(field.value).toBe('130');
    fireEvent.click(screen.getByTitle('Increase'));
    expect(field.value).toBe('195');
    fireEvent.change(field, { target: { value: '70' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(field.value).toBe('65');
    fireEvent.change(field, { target: { value: 'abc' } });
    fireEvent.blur(field);
    expect(field.value).toBe('65');

    expect(screen.getByRole('button', { name: '➕ Add' })).toHaveProperty('disabled', true);
    addItem('23500', 'CE', 'BUY');
    addItem('23450', 'PE', 'SELL');
    const table = screen.getByRole('table', { name: 'Basket items' });
    const [first, second] = within(table).getAllByRole('row').slice(1);
    expect(within(first!).getAllByRole('cell').map((c) => c.textContent)).toEqual(['23500', 'CE', 'BUY', '65', '123.45', 'NIFTY 23500 CE', '✕']);
    expect(within(second!).getAllByRole('cell')[4]!.textContent).toBe('--');
    expect(screen.getByTestId('basket-total-orders').textContent).toBe('2');
    expect(screen.getByTestId('basket-total-quantity').textContent).toBe('130');
  });

  it('keeps the items across closing and reopening, with the quantity back at the default', () => {
    const { store, props, view } = setup();
    fireEvent.click(screen.getByTitle('Increase'));
    for (const [strike, type] of [['23500', 'CE'], ['23500', 'PE'], ['23450', 'CE']] as const) addItem(strike, type, 'SELL');
    fireEvent.click(screen.getByTestId('basket-backdrop'));
    expect(store.getState().open).toBe(false);
    view.unmount();

    setup({ ...props, store });
    expect(within(screen.getByRole('table')).getAllByRole('row')).toHaveLength(4);
    expect((screen.getByLabelText('Basket quantity') as HTMLInputElement).value).toBe('130');
  });

  it('disables its controls while sending and keeps every item when the send fails', async () => {
    let finish: (result: ExecuteResult) => void = () => {};
    const execute = vi.fn(() => new Promise<ExecuteResult>((resolve) => (finish = resolve)));
    const { store } = setup({ execute });
    addItem('23500', 'CE', 'BUY');
    fireEvent.click(screen.getByRole('button', { name: 'Execute Basket' }));
    expect(screen.getByRole('button', { name: 'Executing...' })).toHaveProperty('disabled', true);
    for (const name of ['Cancel', '➕ Add', '🗑️ Clear All']) expect(screen.getByRole('button', { name })).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: 'Close' })).toHaveProperty('disabled', false);
    expect(execute).toHaveBeenCalledWith([expect.objectContaining({ instrumentId: 101, quantity: 130, side: 'BUY', index: 'NIFTY' })]);
    await act(async () => finish({ success: false }));
    expect(store.getState().items).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Execute Basket' })).toHaveProperty('disabled', false);
  });
});
