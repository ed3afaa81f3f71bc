// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, expect, it, vi } from 'vitest';
import { AddChartDialog } from './AddChartDialog';
import type { ChartChoice } from './dashboardStore';

afterEach(cleanup);

function Harness({ onAdd, onClose }: { onAdd: (choice: ChartChoice) => void; onClose: () => void }) {
  const [choice, setChoice] = useState<ChartChoice>({ index: 'NIFTY', strike: 'SPOT', optionType: 'CE' });
  const strikes = choice.index === 'NIFTY' ? [{ strike: 24000, ce_id: 1, pe_id: 2 }] : [{ strike: 82000, ce_id: 3, pe_id: 4 }];
  return <AddChartDialog choice={choice} strikes={strikes} onChoice={setChoice} onAdd={() => onAdd(choice)} onClose={onClose} />;
}

it('offers call or put only for a strike, and switching the index goes back to the spot', () => {
  const onAdd = vi.fn();
  render(<Harness onAdd={onAdd} onClose={() => {}} />);
  expect(screen.queryByRole('button', { name: 'CE (Call)' })).toBeNull();
  expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['SPOT (Index)', '24000']);

  fireEvent.change(screen.getByLabelText('Strike'), { target: { value: '24000' } });
  fireEvent.click(screen.getByRole('button', { name: 'PE (Put)' }));
  fireEvent.click(screen.getByRole('button', { name: 'Add Chart' }));
  expect(onAdd).toHaveBeenLastCalledWith({ index: 'NIFTY', strike: '24000', optionType: 'PE' });

  fireEvent.click(screen.getByRole('button', { name: 'SENSEX' }));
  expect((screen.getByLabelText('Strike') as HTMLSelectElement).value).toBe('SPOT');
  expect(screen.queryByRole('button', { name: 'PE (Put)' })).toBeNull();
  expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['SPOT (Index)', '82000']);
});

it('closes on a click outside the dialog but not on one inside it', () => {
  const onClose = vi.fn();
  render(<Harness onAdd={() => {}} onClose={onClose} />);
  fireEvent.mouseDown(screen.getByRole('dialog'));
  expect(onClose).not.toHaveBeenCalled();
  fireEvent.mouseDown(screen.getByRole('dialog').parentElement as HTMLElement);
  expect(onClose).toHaveBeenCalledTimes(1);
});
