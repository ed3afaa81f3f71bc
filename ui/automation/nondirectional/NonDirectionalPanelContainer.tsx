// The panel with its inputs from the window's stores; prices are drawn once per frame,
// while the manager itself evaluates every change.
import { useCallback } from 'react';
import { useStore } from 'zustand';
import { optionChainStore, type ChainRow, type OptionChainState } from '../../state/optionChainStore';
import { ordersStore } from '../../state/ordersStore';
import { selectionStore } from '../../state/selectionStore';
import { useFrameSampled } from '../../terminal/shell/useFrameSampled';
import type { NonDirectionalManager } from './manager';
import NonDirectionalPanel from './NonDirectionalPanel';

const noRows: readonly ChainRow[] = [];
const selectLtpVersion = (s: OptionChainState) => s.ltpVersion;

export default function NonDirectionalPanelContainer({ manager }: { manager: NonDirectionalManager }) {
  const positions = useStore(ordersStore, (s) => s.positions);
  const ltpMap = useStore(optionChainStore, (s) => s.ltpMap);
  const ltpVersion = useFrameSampled(optionChainStore, selectLtpVersion);
  const niftyExpiry = useStore(selectionStore, (s) => s.selectedExpiries.NIFTY);
  const sensexExpiry = useStore(selectionStore, (s) => s.selectedExpiries.SENSEX);
  const ordersDisabled = useStore(selectionStore, (s) => s.ordersDisabled);
  const selectNifty = useCallback((s: OptionChainState) => s.niftyOptionChains[niftyExpiry] ?? noRows, [niftyExpiry]);
  const selectSensex = useCallback((s: OptionChainState) => s.sensexOptionChains[sensexExpiry] ?? noRows, [sensexExpiry]);
  const niftyRows = useFrameSampled(optionChainStore, selectNifty);
  const sensexRows = useFrameSampled(optionChainStore, selectSensex);
  const priceOf = useCallback(
    (id: number | string) => {
      const price = ltpMap.get(Number(id));
      return price !== undefined && price > 0 ? price : 0;
    },
    [ltpMap],
  );
  return (
    <NonDirectionalPanel
      manager={manager}
      positions={positions}
      priceOf={priceOf}
      ltpVersion={ltpVersion}
      niftyRows={niftyRows}
      sensexRows={sensexRows}
      ordersDisabled={ordersDisabled}
    />
  );
}
