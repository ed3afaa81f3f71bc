// The shell's side of the non-directional manager: one manager per window, running from
// the stores at once (stored active rules resume before the panel is ever opened), and the
// panel itself loaded the first time it is shown, then kept alive while hidden.
import { lazy, Suspense, useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { interactiveClient } from '../../services/interactiveClient';
import { optionChainStore } from '../../state/optionChainStore';
import { ordersStore } from '../../state/ordersStore';
import { selectionStore } from '../../state/selectionStore';
import { useSettings } from '../../state/SettingsContext';
import type { OrderHandlers } from '../../terminal/shell/orderHandlers';
import type { NonDirectionalManager } from './manager';
import { countRunningRules } from './rules';
import { createTerminalManager } from './terminalManager';

const NonDirectionalPanelContainer = lazy(() => import('./NonDirectionalPanelContainer'));

export function useNonDirectional(handlers: OrderHandlers): { manager: NonDirectionalManager; activeCount: number } {
  const { store: settingsStore } = useSettings();
  const handlersRef = useRef(handlers);
  handlersRef.current = handlers;
  const [built] = useState(() =>
    createTerminalManager({
      orders: ordersStore,
      chain: optionChainStore,
      selection: selectionStore,
      getSettings: () => settingsStore.getState().settings,
      placeOrder: (id, side, type, strike, request) => handlersRef.current.placeOrder(id, side, type, strike, request),
      placeBatchOrders: (legs) => interactiveClient.placeBatchOrders(legs),
    }),
  );
  useEffect(() => built.connect(), [built]);
  const activeCount = useStore(built.manager.store, (s) => countRunningRules(s.rules));
  return { manager: built.manager, activeCount };
}

export function NonDirectionalArea({ manager, shown }: { manager: NonDirectionalManager; shown: boolean }) {
  const [opened, setOpened] = useState(shown);
  if (shown && !opened) setOpened(true);
  if (!opened) return null;
  return (
    <div style={{ display: shown ? 'flex' : 'none', flex: 1, minWidth: 0, minHeight: 0 }}>
      <Suspense fallback={<div className="panel panel-empty">Loading…</div>}>
        <NonDirectionalPanelContainer manager={manager} />
      </Suspense>
    </div>
  );
}
