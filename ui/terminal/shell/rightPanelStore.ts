// Which panel fills the right-hand column under the orders panel. The automation and algo
// panels share that column, so showing one hides the other; with neither, the charts show.
import { createStore } from 'zustand/vanilla';

export type RightPanel = 'charts' | 'automation' | 'algo';

export interface RightPanelState {
  rightPanel: RightPanel;
  /** Shows the panel, or hides it again when it is the one shown. */
  toggleRightPanel(panel: Exclude<RightPanel, 'charts'>): void;
}

export function createRightPanelStore() {
  return createStore<RightPanelState>()((set, get) => ({
    rightPanel: 'charts',
    toggleRightPanel: (panel) => set({ rightPanel: get().rightPanel === panel ? 'charts' : panel }),
  }));
}

export const rightPanelStore = createRightPanelStore();
