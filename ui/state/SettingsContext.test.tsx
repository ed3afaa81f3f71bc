// @vitest-environment jsdom
import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { createMemoryBackend, setStorageBackend } from './persistentStorage';
import { SettingsProvider, useSettings } from './SettingsContext';

function Probe() {
  const { activeOptionChainView, getLotSize, setActiveOptionChainView } = useSettings();
  return (
    <button type="button" onClick={() => setActiveOptionChainView('greek')}>
      {activeOptionChainView}:{getLotSize('SENSEX')}
    </button>
  );
}

beforeEach(() => {
  setStorageBackend(createMemoryBackend({ tradingSettings: JSON.stringify({ lotSizes: { SENSEX: 15 } }) }));
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => setStorageBackend(null));

it('provides the loaded settings and re-renders on a change', () => {
  render(
    <SettingsProvider>
      <Probe />
    </SettingsProvider>,
  );
  const button = screen.getByRole('button');
  expect(button.textContent).toBe('ltp:15');
  act(() => button.click());
  expect(button.textContent).toBe('greek:15');
});
