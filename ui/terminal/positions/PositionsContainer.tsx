// The positions panel wired to the terminal window's stores. The risk desk is started here
// once and runs from store subscriptions; the panel itself is drawn once per frame.
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { interactiveClient } from '../../services/interactiveClient';
import { exitGuard, guardExitMany } from '../../state/exitGuard';
import { optionChainStore, type OptionChainState } from '../../state/optionChainStore';
import { ordersStore } from '../../state/ordersStore';
import { useSettings } from '../../state/SettingsContext';
import { showToast } from '../notifications/toast';
import type { OrderHandlers } from '../shell/orderHandlers';
import { useFrameSampled } from '../shell/useFrameSampled';
import { PositionsPanel } from './PositionsPanel';
import type { ExitAllEntry } from './positionRows';
import { pricesAreLive } from '../../state/liveFeed';
import { RiskDesk } from './riskDesk';
import { storeRiskSources } from './riskSources';

const selectLtpVersion = (s: OptionChainState) => s.ltpVersion;

/** Exit-all through the window's exit guard: instruments already being exited are left out. */
function exitAllGuarded(entries: ExitAllEntry[]) {
  return guardExitMany(exitGuard, entries, (entry) => entry.instrument_id, (free) => interactiveClient.exitAllPositions(free));
}

export function PositionsContainer({ handlers }: { handlers: OrderHandlers }) {
  const { store: settingsStore } = useSettings();
  const [desk] = useState(
    () =>
      new RiskDesk({
        notify: (message, kind, sound) => showToast(message, kind, sound),
        exitAllPositions: exitAllGuarded,
        exitPosition: (p) => handlers.exitPosition(Number(p.instrumentId), p.netQty, p.underlying, p.ProductType || 'NRML'),
        cancelOrder: (orderId) => handlers.cancelOrder(orderId),
        getOrderStatus: (orderId) => handlers.getOrderStatus(orderId),
        pricesLive: pricesAreLive,
      }),
  );
  useEffect(() => desk.start(storeRiskSources(optionChainStore, ordersStore, settingsStore)), [desk, settingsStore]);

  const positions = useStore(ordersStore, (s) => s.positions);
  const ltpMap = useStore(optionChainStore, (s) => s.ltpMap);
  const ltpVersion = useFrameSampled(optionChainStore, selectLtpVersion);
  const exiting = useStore(exitGuard, (s) => s.exiting);
  return (
    <PositionsPanel
      positions={positions}
      ltpMap={ltpMap}
      ltpVersion={ltpVersion}
      desk={desk}
      exiting={exiting}
      onUpdate={() => void handlers.refreshPositions()}
      onExit={(id, netQty, underlying, product) => handlers.exitPosition(id, netQty, underlying, product)}
      onPlaceSL={(id, netQty, trigger, limit, underlying, product) =>
        handlers.placeStopLossLimit(id, netQty, trigger, limit, underlying, product)
      }
      showToast={(message, kind, sound) => showToast(message, kind, sound)}
    />
  );
}
