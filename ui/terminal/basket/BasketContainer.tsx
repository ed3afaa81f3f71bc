import { lazy, Suspense, useCallback } from 'react';
import { useStore } from 'zustand';
import { optionChainStore, type OptionChainState } from '../../state/optionChainStore';
import { selectionStore } from '../../state/selectionStore';
import { useSettings } from '../../state/SettingsContext';
import { useFrameSampled } from '../shell/useFrameSampled';
import type { BasketItem } from './basketRules';
import { getBasketLot } from './basketRules';
import { basketStore, type ExecuteResult } from './basketStore';

// Drawn on the first open only; the terminal starts without it.
const BasketDialog = lazy(() => import('./BasketDialog').then((module) => ({ default: module.BasketDialog })));

const emptyChain: readonly never[] = [];
const selectLtpVersion = (s: OptionChainState) => s.ltpVersion;

function OpenBasket({ execute }: { execute: (items: readonly BasketItem[]) => Promise<ExecuteResult> }) {
  const { settings } = useSettings();
  const index = useStore(selectionStore, (s) => s.selectedIndex);
  const expiry = useStore(selectionStore, (s) => s.selectedExpiries[s.selectedIndex]);
  const selectChain = useCallback(
    (s: OptionChainState) => (index === 'SENSEX' ? s.sensexOptionChains : s.niftyOptionChains)[expiry] ?? emptyChain,
    [index, expiry],
  );
  const rows = useFrameSampled(optionChainStore, selectChain);
  const ltpVersion = useFrameSampled(optionChainStore, selectLtpVersion);
  const getLtp = useCallback((id: number) => optionChainStore.getState().ltpMap.get(id), []);
  return (
    <Suspense fallback={null}>
    <BasketDialog
      store={basketStore}
      rows={rows}
      index={index}
      lot={getBasketLot(settings.lotSizes, index)}
      autoAdjust={settings.autoAdjustQuantity}
      defaultQuantity={settings.defaultQuantity}
      getLtp={getLtp}
      ltpVersion={ltpVersion}
      execute={execute}
    />
    </Suspense>
  );
}

/** The basket dialog over the terminal while it is open; the list outlives it. */
export function BasketContainer({ execute }: { execute: (items: readonly BasketItem[]) => Promise<ExecuteResult> }) {
  const open = useStore(basketStore, (s) => s.open);
  return open ? <OpenBasket execute={execute} /> : null;
}
