// The automations' place in the terminal: the right-hand column's panel and the top bar
// item. The panel is fetched the first time it is shown and then stays mounted while
// hidden; the rows themselves are evaluated by the engine whether it is mounted or not.
import { lazy, Suspense, useEffect, useState } from 'react';
import { useStore } from 'zustand';
import type { SettingsStore } from '../state/settingsStore';
import { showToast } from '../terminal/notifications/toast';
import type { OrderHandlers } from '../terminal/shell/orderHandlers';
import { rightPanelStore } from '../terminal/shell/rightPanelStore';
import { countActive } from './automationRecord';
import type { AutomationState } from './automationEngine';
import { automationEngine, startAutomations } from './automationRuntime';

const AutomationPanelContainer = lazy(() => import('./AutomationPanelContainer'));

const selectActiveCount = (state: AutomationState) => countActive(state.automations);

/** Runs the window's automations with the shell's place-order handler for as long as the shell lives. */
export function useAutomationRuntime(placeOrder: OrderHandlers['placeOrder'], settings: SettingsStore): void {
  useEffect(
    () =>
      startAutomations({
        placeOrder: (request) =>
          placeOrder(request.instrumentId, request.side, request.optionType, request.strike, {
            quantityOverride: request.quantity,
            indexOverride: request.index,
          }),
        settings,
        showToast: (message, kind) => showToast(message, kind),
      }),
    [placeOrder, settings],
  );
}

/** The top bar's automation item: its toggle, whether the panel shows and the working rows. */
export function useAutomationTopBarItem() {
  const shown = useStore(rightPanelStore, (s) => s.rightPanel === 'automation');
  const activeCount = useStore(automationEngine.store, selectActiveCount);
  return { onToggle: toggleAutomationPanel, state: { shown, activeCount } };
}

export const toggleAutomationPanel = () => rightPanelStore.getState().toggleRightPanel('automation');

export function AutomationColumn() {
  const shown = useStore(rightPanelStore, (s) => s.rightPanel === 'automation');
  const [loaded, setLoaded] = useState(shown);
  useEffect(() => {
    if (shown) setLoaded(true);
  }, [shown]);
  if (!loaded && !shown) return null;
  return (
    <div className="automation-column" hidden={!shown}>
      <Suspense fallback={<div className="panel panel-empty">Loading automations...</div>}>
        <AutomationPanelContainer />
      </Suspense>
    </div>
  );
}
