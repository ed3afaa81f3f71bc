// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { OrderView } from './orderCells';
import { OrdersPanel } from './OrdersPanel';

afterEach(cleanup);

beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 600 });
  Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 1000 });
});

const orders: OrderView[] = [
  { orderId: 3, timestamp: '10:20:00', tradingSymbol: 'NIFTY 16DEC2026 PE 23400', strike: 23400, optionType: 'PE', side: 'SELL', orderType: 'Limit', quantity: 130, limitPrice: 80, status: 'PartiallyFilled', productType: 'MIS' },
  { orderId: 2, timestamp: '10:10:00', tradingSymbol: 'SENSEX 18DEC2026 CE 80000', strike: 80000, optionType: 'CE', side: 'BUY', orderType: 'Market', quantity: 20, status: 'Rejected', cancelRejectReason: 'Price out of band', productType: 'NRML' },
  { orderId: 1, timestamp: '10:00:00', tradingSymbol: 'NIFTY 16DEC2026 CE 23500', strike: 23500, optionType: 'CE', side: 'BUY', orderType: 'Market', quantity: 65, fillPrice: 102.5, status: 'Filled', productType: 'NRML' },
];

function renderPanel(confirm = vi.fn(() => true)) {
  const handlers = { onRefresh: vi.fn(), onCancel: vi.fn(), onModify: vi.fn(), confirm };
  render(<OrdersPanel orders={orders} {...handlers} />);
  return handlers;
}

const orderIdsShown = () => screen.getAllByRole('row').slice(1).map((row) => within(row).getAllByRole('cell')[0].textContent);

describe('orders panel', () => {
  it('shows an empty book', () => {
    render(<OrdersPanel orders={[]} onRefresh={vi.fn()} onCancel={vi.fn()} onModify={vi.fn()} />);
    expect(screen.getByText('No orders yet')).toBeTruthy();
    expect(screen.queryByPlaceholderText('Search...')).toBeNull();
  });

  it('cycles the sorting marks and keeps list order while unsorted', () => {
    renderPanel();
    expect(orderIdsShown()).toEqual(['10:20:00', '10:10:00', '10:00:00']);
    const qty = screen.getByRole('columnheader', { name: 'Qty ⇅' });
    expect(screen.getByRole('columnheader', { name: 'Action' })).toBeTruthy();
    fireEvent.click(qty);
    expect(qty.textContent).toBe('Qty ▲');
    expect(orderIdsShown()).toEqual(['10:10:00', '10:00:00', '10:20:00']);
    fireEvent.click(qty);
    expect(qty.textContent).toBe('Qty ▼');
    fireEvent.click(qty);
    expect(qty.textContent).toBe('Qty ⇅');
    expect(orderIdsShown()).toEqual(['10:20:00', '10:10:00', '10:00:00']);
  });

  it('searches every listed value, and an unmatched search leaves an empty body', () => {
    renderPanel();
    fireEvent.change(screen.getByPlaceholderText('Search...'), { target: { value: 'sensex' } });
    expect(orderIdsShown()).toEqual(['10:10:00']);
    fireEvent.change(screen.getByPlaceholderText('Search...'), { target: { value: '16-dec' } });
    expect(orderIdsShown()).toEqual(['10:20:00', '10:00:00']);
    fireEvent.change(screen.getByPlaceholderText('Search...'), { target: { value: 'zzz' } });
    expect(orderIdsShown()).toEqual([]);
    expect(screen.getByRole('columnheader', { name: 'Time ⇅' })).toBeTruthy();
  });

  it('offers modify and cancel on a partially filled order only, and shows the reject reason', () => {
    renderPanel();
    expect(screen.getAllByTitle('Modify this order')).toHaveLength(1);
    const status = screen.getByText('PartiallyFilled');
    expect(status.className).toContain('status-filled');
    expect(screen.getByText('Rejected').getAttribute('title')).toBe('Price out of band');
    expect(screen.getByText('Filled').getAttribute('title')).toBeNull();
  });

  it('cancels only when confirmed', () => {
    const declined = renderPanel(vi.fn(() => false));
    fireEvent.click(screen.getByTitle('Cancel this order'));
    expect(declined.confirm).toHaveBeenCalledWith('Cancel order 3?');
    expect(declined.onCancel).not.toHaveBeenCalled();
    cleanup();
    const accepted = renderPanel();
    fireEvent.click(screen.getByTitle('Cancel this order'));
    expect(accepted.onCancel).toHaveBeenCalledWith(3);
  });

  it('disables the limit field for MARKET and sends limit 0', () => {
    const handlers = renderPanel();
    fireEvent.click(screen.getByTitle('Modify this order'));
    const dialog = screen.getByRole('dialog', { name: 'Modify Order #3' });
    const [limit, stop] = within(dialog).getAllByRole('spinbutton').slice(1) as HTMLInputElement[];
    expect([limit.disabled, limit.value, stop.disabled]).toEqual([false, '80', true]);
    fireEvent.change(within(dialog).getByRole('combobox'), { target: { value: 'MARKET' } });
    expect([limit.disabled, limit.value]).toEqual([true, '0']);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Modify' }));
    expect(handlers.onModify).toHaveBeenCalledWith(
      expect.objectContaining({ app_order_id: 3, modified_order_type: 'MARKET', modified_limit_price: 0, modified_product_type: 'MIS', modified_order_quantity: 130 }),
    );
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('closes the modify dialog without sending on a click outside', () => {
    const handlers = renderPanel();
    fireEvent.click(screen.getByTitle('Modify this order'));
    fireEvent.click(screen.getByTestId('modify-backdrop'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(handlers.onModify).not.toHaveBeenCalled();
  });
});
