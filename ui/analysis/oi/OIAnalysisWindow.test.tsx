// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import OIAnalysisWindow from './OIAnalysisWindow';
import { createOIAnalysisStore } from './oiAnalysisStore';
import type { OIRequest } from './oiStartup';

afterEach(cleanup);

const unreachable: OIRequest = async () => ({ answered: false, error: new Error('down') });

function quietStore() {
  return createOIAnalysisStore({
    setTimer: () => undefined,
    storage: { read: () => null, write: () => null, remove: () => {} },
    log: { log: () => {}, error: () => {} },
  });
}

describe('OI analysis window without rows to show', () => {
  it('waits for data with the service out of reach', async () => {
    render(<OIAnalysisWindow store={quietStore()} request={unreachable} connectStream={false} />);
    expect(await screen.findByText('Waiting for OI data...')).toBeTruthy();
    expect(screen.getByText('Make sure OI subscription is enabled at startup')).toBeTruthy();
    expect(screen.getByText('Connecting...')).toBeTruthy();
    expect(screen.queryByTitle('Select expiry')).toBeNull();
    for (const label of ['Spot', 'PCR', 'Total OI']) expect(screen.getByText(label).nextSibling?.textContent).toBe('--');
  });

  it('keeps listing the index\'s expiries while the selected one has no rows', async () => {
    const store = quietStore();
    const row = { strike: 24000, ce_id: 1, pe_id: 2, ce_price: 1, pe_price: 1, ce_oi: 10, pe_oi: 10 };
    store.getState().handleFullUpdate({ nifty_option_chains: { '2026-12-29': [row], '2026-12-22': [row] } });
    store.getState().setSelectedExpiry('2027-01-05');
    render(<OIAnalysisWindow store={store} request={unreachable} connectStream={false} />);
    expect(await screen.findByText('Waiting for OI data...')).toBeTruthy();
    fireEvent.click(screen.getByTitle('Select expiry'));
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual(['2026-12-22', '2026-12-29']);
    act(() => store.getState().setConnected(true));
    expect(screen.getByText('Live')).toBeTruthy();
  });
});
