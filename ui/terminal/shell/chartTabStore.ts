// The chart tab of the terminal: while one is open it takes the whole right section, so it
// sits beside the right column's one-of state rather than inside it (that state chooses
// what shows under the orders panel, and the chart tab hides the orders panel as well).
import { createStore } from 'zustand/vanilla';
import type { IndexName } from '../../state/tradingSettings';

export interface ChartTab {
  instrumentId: number;
  optionType: string;
  strike: number | string;
  underlying: IndexName;
  /** Grows with every opening, so opening another instrument makes a new panel. */
  serial: number;
}

export interface ChartTabState {
  chartTab: ChartTab | null;
  openChartTab(instrumentId: number, optionType: string, strike: number | string, underlying: IndexName): void;
  closeChartTab(): void;
}

export function createChartTabStore() {
  let serial = 0;
  return createStore<ChartTabState>()((set) => ({
    chartTab: null,
    openChartTab: (instrumentId, optionType, strike, underlying) => {
      serial += 1;
      set({ chartTab: { instrumentId, optionType, strike, underlying, serial } });
    },
    closeChartTab: () => set({ chartTab: null }),
  }));
}

export const chartTabStore = createChartTabStore();
