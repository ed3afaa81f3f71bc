// The terminal window's one straddle recording, fed from the live stores. Kept out of the
// chart chunk: it records from start-up, before (and whether or not) the chart is drawn.
import { findAtmStrike, optionChainStore } from '../../state/optionChainStore';
import { selectionStore } from '../../state/selectionStore';
import { browserTimers, createStraddleSeriesStore, startStraddleRecorder, type StraddleIndex, type StraddleInputs } from './straddleSeries';

export const terminalStraddleSeries = createStraddleSeriesStore();

function getSelectedChainInputs(index: StraddleIndex): StraddleInputs {
  const chains = index === 'SENSEX' ? optionChainStore.getState().sensexOptionChains : optionChainStore.getState().niftyOptionChains;
  const rows = chains[selectionStore.getState().selectedExpiries[index]] ?? [];
  return { rows, atmStrike: findAtmStrike(rows) };
}

export function startTerminalStraddleRecorder(): () => void {
  return startStraddleRecorder({
    store: terminalStraddleSeries,
    getInputs: getSelectedChainInputs,
    now: () => Date.now(),
    timers: browserTimers,
  });
}
