import { expect, it } from 'vitest';
import { createRightPanelStore, type RightPanel } from './rightPanelStore';

it('shows one of the automation and algo panels at a time; toggling the shown one brings the charts back', () => {
  const store = createRightPanelStore();
  const seen: RightPanel[] = [];
  for (const panel of ['automation', 'algo', 'algo', 'automation', 'automation'] as const) {
    store.getState().toggleRightPanel(panel);
    seen.push(store.getState().rightPanel);
  }
  expect(seen).toEqual(['automation', 'algo', 'charts', 'automation', 'charts']);
});
