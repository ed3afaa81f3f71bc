// The panel bound to the window's automations and stores; loaded the first time the trader
// opens it, so the terminal's start bundle carries only the engine.
import { useCallback, useMemo } from 'react';
import { useStore } from 'zustand';
import { optionChainStore, type OptionChainState } from '../state/optionChainStore';
import { selectionStore } from '../state/selectionStore';
import { useSettings } from '../state/SettingsContext';
import type { IndexName } from '../state/tradingSettings';
import { useFrameSampled } from '../terminal/shell/useFrameSampled';
import { AutomationPanel, type AutomationActions } from './AutomationPanel';
import { automationEngine } from './automationRuntime';
import type { AutomationState } from './automationEngine';

const selectAutomations = (state: AutomationState) => state.automations;
const selectLogs = (state: AutomationState) => state.logs;

const actions: AutomationActions = {
  add: () => automationEngine.addAutomation(),
  edit: (id, patch) => automationEngine.editDraft(id, patch),
  arm: (id) => automationEngine.arm(id),
  togglePause: (id) => automationEngine.togglePause(id),
  remove: (id) => automationEngine.remove(id),
};

/** The strikes of an index's selected chain as one text, so price changes do not redraw. */
function useStrikes(index: IndexName): readonly number[] {
  const expiry = useStore(selectionStore, (s) => s.selectedExpiries[index]);
  const select = useCallback(
    (s: OptionChainState) =>
      ((index === 'SENSEX' ? s.sensexOptionChains : s.niftyOptionChains)[expiry] ?? []).map((row) => row.strike).join(','),
    [index, expiry],
  );
  const text = useStore(optionChainStore, select);
  return useMemo(() => (text ? text.split(',').map(Number) : []), [text]);
}

export default function AutomationPanelContainer() {
  const { settings } = useSettings();
  const automations = useFrameSampled(automationEngine.store, selectAutomations);
  const logs = useStore(automationEngine.store, selectLogs);
  const nifty = useStrikes('NIFTY');
  const sensex = useStrikes('SENSEX');
  const strikes = useMemo(() => ({ NIFTY: nifty, SENSEX: sensex }), [nifty, sensex]);
  return <AutomationPanel automations={automations} logs={logs} strikes={strikes} lotSizes={settings.lotSizes} actions={actions} />;
}
