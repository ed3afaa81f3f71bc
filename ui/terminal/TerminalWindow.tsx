import { useEffect, useState } from 'react';
import { startTerminalAlgo } from '../automation/crossover/terminalAlgo';
import { interactiveClient } from '../services/interactiveClient';
import { isInsideHost } from '../services/host';
import { marketDataClient } from '../services/marketDataClient';
import { createInteractiveStream } from '../services/streamClient';
import { getTerminalMarketDataStream } from './shell/terminalMarketData';
import { optionChainStore } from '../state/optionChainStore';
import { ordersStore, recordOrderEvent } from '../state/ordersStore';
import type { OrderRecord } from '../state/orderRecords';
import { selectionStore } from '../state/selectionStore';
import { useSettings } from '../state/SettingsContext';
import { getSoundPlayer } from './notifications/soundPlayer';
import { showToast } from './notifications/toast';
import { ToastArea } from './notifications/ToastArea';
import { SetupDialog } from './setup/SetupDialog';
import { startFeedWatch } from './shell/feedWatch';
import { MarketProtectionDialog } from './shell/MarketProtectionDialog';
import { OrderEventListeners } from './shell/orderHandlers';
import { ProtectionQuestions } from './shell/protectionQuestions';
import { StartScreen } from './shell/StartScreen';
import { TerminalShell } from './shell/TerminalShell';
import { routingSettingsOf, wireClientAndSelection, wireStreams } from './shell/wiring';
import { pollStartupStatus, type StartupPhase } from './startup/startupPoll';
import './terminal.css';

type SetupFlag = 'undecided' | 'shown' | 'hidden';

// One per window: strategies of later panels subscribe to these.
export const orderEventListeners = new OrderEventListeners<OrderRecord>();
const protectionQuestions = new ProtectionQuestions();
let ordersHydrated = false;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The main window: start-up, the wiring of streams and client, then the terminal itself. */
export function TerminalWindow() {
  const { store: settingsStore } = useSettings();
  const [phase, setPhase] = useState<StartupPhase>('booting');
  const [setup, setSetup] = useState<SetupFlag>('undecided');

  useEffect(() => {
    let cancelled = false;
    const insideHost = isInsideHost();
    // A browser has no host to wait for, so the terminal draws at once; the service is
    // still asked whether it needs setting up, so a fresh machine can be set up from here.
    setPhase(insideHost ? 'backend_starting' : 'ready');
    void pollStartupStatus({
      getStatus: () => marketDataClient.getStatus(),
      sleep,
      isCancelled: () => cancelled,
    }).then((outcome) => {
      if (!outcome) return;
      if (outcome.marketStatus) optionChainStore.getState().setMarketStatus(outcome.marketStatus);
      setSetup(outcome.showSetup ? 'shown' : 'hidden');
      setPhase('ready');
    });
    return () => {
      cancelled = true;
    };
  }, []);

  useEffect(() => {
    const marketDataStream = getTerminalMarketDataStream();
    const stopFeedWatch = startFeedWatch({ marketDataStream, getStatus: () => marketDataClient.getStatus(), showToast });
    const unwire = wireStreams({
      interactiveStream: createInteractiveStream(),
      marketDataStream,
      selection: selectionStore,
      chain: optionChainStore,
      orders: ordersStore,
      recordOrderEvent,
      orderEvents: orderEventListeners,
      showToast,
    });
    // The crossover engine runs from the stream itself, not from what the page paints.
    const stopAlgo = startTerminalAlgo({
      marketDataStream,
      subscribeToOrderEvents: orderEventListeners.subscribe,
      getSettings: () => {
        const settings = settingsStore.getState().settings;
        return { ...routingSettingsOf(settings), lotSizes: { ...settings.lotSizes } };
      },
      getOrders: () => ordersStore.getState().orders,
    });
    return () => {
      stopAlgo();
      unwire();
      stopFeedWatch();
    };
  }, [settingsStore]);

  useEffect(
    () =>
      wireClientAndSelection({
        client: interactiveClient,
        chain: optionChainStore,
        settings: settingsStore,
        selection: selectionStore,
        confirm: protectionQuestions.ask,
      }),
    [settingsStore],
  );

  useEffect(() => {
    if (!ordersHydrated) {
      ordersHydrated = true;
      ordersStore.getState().hydrate();
    }
    // Playback is allowed only after a user action, so the clips are warmed on the first one.
    const warmUp = () => {
      void getSoundPlayer().initialize();
      window.removeEventListener('click', warmUp);
      window.removeEventListener('keydown', warmUp);
    };
    window.addEventListener('click', warmUp);
    window.addEventListener('keydown', warmUp);
    return () => {
      window.removeEventListener('click', warmUp);
      window.removeEventListener('keydown', warmUp);
    };
  }, []);

  if (phase !== 'ready') return <StartScreen phase={phase} />;
  return (
    <>
      <TerminalShell />
      {setup === 'shown' && <SetupDialog client={marketDataClient} onComplete={() => setSetup('hidden')} />}
      <MarketProtectionDialog questions={protectionQuestions} />
      <ToastArea />
    </>
  );
}
