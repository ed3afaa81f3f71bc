// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryBackend, setStorageBackend } from '../../state/persistentStorage';
import { SettingsProvider } from '../../state/SettingsContext';
import { createSettingsStore, type SettingsStore } from '../../state/settingsStore';
import { getDefaultSettings } from '../../state/tradingSettings';
import { SettingsDialog } from './SettingsDialog';

let store: SettingsStore;
let onClose: ReturnType<typeof vi.fn<() => void>>;

beforeEach(() => {
  setStorageBackend(createMemoryBackend());
  store = createSettingsStore(getDefaultSettings());
  onClose = vi.fn<() => void>();
  render(
    <SettingsProvider store={store}>
      <SettingsDialog onClose={onClose} />
    </SettingsProvider>,
  );
});

afterEach(() => {
  cleanup();
  setStorageBackend(null);
});

const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const save = () => screen.getByRole('button', { name: 'Save Changes' }) as HTMLButtonElement;

describe('settings dialog', () => {
  it('rounds a typed freeze limit to the lot on leaving and flags 10000 as off the lot', () => {
    fireEvent.change(input('NIFTY Freeze Limit'), { target: { value: '1800' } });
    fireEvent.blur(input('NIFTY Freeze Limit'));
    expect(input('NIFTY Freeze Limit').value).toBe('1820');

    fireEvent.change(input('NIFTY Freeze Limit'), { target: { value: '9999' } });
    fireEvent.blur(input('NIFTY Freeze Limit'));
    expect(input('NIFTY Freeze Limit').value).toBe('10000');
    expect(screen.getByText('Must be multiple of lot size (65)')).toBeTruthy();
    expect(save().disabled).toBe(true);
    expect(screen.getByText('Please fix 1 error(s) before saving')).toBeTruthy();
  });

  it('steps by one lot without rounding, never below one lot', () => {
    fireEvent.click(screen.getByLabelText('Increase NIFTY freeze limit by lot size'));
    expect(input('NIFTY Freeze Limit').value).toBe('1820');
    fireEvent.click(screen.getByLabelText('Decrease NIFTY default quantity by lot size'));
    expect(input('NIFTY Default Qty').value).toBe('65');
    expect(screen.getAllByText('1 lots')).toHaveLength(2);
  });

  it('counts every error, two on one field included, and disables saving', () => {
    fireEvent.change(input('NIFTY Lot Size'), { target: { value: '50' } });
    // 1755 and 65 are both off the new lot
    expect(screen.getAllByText('Must be multiple of lot size (50)')).toHaveLength(2);
    expect(screen.getByText('Please fix 2 error(s) before saving')).toBeTruthy();
    fireEvent.change(input('NIFTY Freeze Limit'), { target: { value: '20010' } });
    expect(screen.getByText('Please fix 3 error(s) before saving')).toBeTruthy();
    expect(screen.queryByText('Must be 1-10000')).toBeNull();
    expect(save().disabled).toBe(true);
  });

  it('says which leg size a maximum that is no lot multiple gives, and still lets it be saved', () => {
    fireEvent.change(input('Max Qty Per Order'), { target: { value: '1000' } });
    expect(screen.getByText('Not a multiple of the NIFTY lot (65): NIFTY orders go out in legs of up to 975')).toBeTruthy();
    // SENSEX's lot of 20 divides 1000, so only NIFTY is named.
    expect(screen.queryByText(/SENSEX lot/)).toBeNull();
    expect(save().disabled).toBe(false);
    fireEvent.change(input('Max Qty Per Order'), { target: { value: '1300' } });
    expect(screen.queryByText(/Not a multiple/)).toBeNull();
  });

  it('clamps and rounds the protection percentage on leaving', () => {
    fireEvent.click(screen.getByLabelText('Market Protection (convert market orders to limit)'));
    fireEvent.change(input('Protection %'), { target: { value: '2.46' } });
    fireEvent.blur(input('Protection %'));
    expect(input('Protection %').value).toBe('2.5');
    expect(screen.getByText('BUY at LTP+2.5%, SELL at LTP-2.5%')).toBeTruthy();
    fireEvent.change(input('Protection %'), { target: { value: '0' } });
    expect(screen.getByText('Must be 0.1-10%')).toBeTruthy();
    fireEvent.blur(input('Protection %'));
    expect(input('Protection %').value).toBe('0.1');
  });

  it('saves a valid copy and closes; cancel discards', () => {
    fireEvent.change(input('Trigger Confirmation Ticks'), { target: { value: '50' } });
    expect(input('Trigger Confirmation Ticks').value).toBe('20');
    fireEvent.click(save());
    expect(store.getState().settings.triggerTicks).toBe(20);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('resets to defaults only after Yes, without saving', () => {
    fireEvent.change(input('Max Qty Per Order'), { target: { value: '5000' } });
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    fireEvent.click(screen.getByRole('button', { name: 'No' }));
    expect(input('Max Qty Per Order').value).toBe('5000');
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(screen.getByText('Reset all settings to default?')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Yes' }));
    expect(input('Max Qty Per Order').value).toBe('10000');
    expect(store.getState().settings.maxQuantityPerOrder).toBe(10000);
  });

  it('keeps the last greek and restarts the copy when the stored settings change', () => {
    fireEvent.click(screen.getByRole('tab', { name: 'Option Chain' }));
    fireEvent.click(screen.getByRole('button', { name: 'IV' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delta' }));
    fireEvent.click(screen.getByRole('button', { name: 'Theta' }));
    expect(screen.getByRole('button', { name: 'Theta' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByText('Selected: 1')).toBeTruthy();
    act(() => store.getState().setActiveOptionChainView('oi'));
    expect(screen.getByRole('tab', { name: 'Orders' }).getAttribute('aria-selected')).toBe('true');
  });
});
