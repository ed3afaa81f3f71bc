import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { NonDirectionalArea, useNonDirectional } from '../../automation/nondirectional/NonDirectionalArea';
import { AlgoPanelSlot, useAlgoToggle } from '../../automation/crossover/panel/AlgoPanelSlot';
import { interactiveClient } from '../../services/interactiveClient';
import { createHostWindow, getWindowByLabel, isInsideHost } from '../../services/host';
import { findAtmStrike, optionChainStore, type OptionChainState } from '../../state/optionChainStore';
import { exitGuard } from '../../state/exitGuard';
import { feedWatchdog } from '../../state/liveFeed';
import { ordersStore } from '../../state/ordersStore';
import { selectionStore } from '../../state/selectionStore';
import { rightPanelStore } from './rightPanelStore';
import { useSettings } from '../../state/SettingsContext';
import { AutomationColumn, useAutomationRuntime, useAutomationTopBarItem } from '../../automation/AutomationColumn';
import { BasketContainer } from '../basket/BasketContainer';
import { basketStore } from '../basket/basketStore';
import { getSelectedGreeks } from '../chain/chainView';
import { startTerminalStraddleRecorder, terminalStraddleSeries } from '../charts/terminalStraddle';
import { useLogCollector } from '../logs/useLogCollector';
import { OptionChainPanel } from '../chain/OptionChainPanel';
import { notificationCentre } from '../notifications/notificationCentre';
import { notify, orderSentNotification, straddleSentNotification } from '../notifications/orderNotifications';
import { showToast } from '../notifications/toast';
import { OrdersPanel } from '../orders/OrdersPanel';
import { PositionsContainer } from '../positions/PositionsContainer';
import { SettingsDialog } from '../settings/SettingsDialog';
import { forceReconnect } from '../topbar/reconnect';
import type { QuantityValue } from '../topbar/quantityStepper';
import { IndexSpots, TopBar } from '../topbar/TopBar';
import { openAnalysisWindow, openBrowserTab, type AnalysisWindowId } from './analysisWindows';
import { createOrderHandlers, type BasketItemInput, type OrderHandlers } from './orderHandlers';
import { ResizeBar } from './ResizeBar';
import { useFrameSampled } from './useFrameSampled';
import { chartTabStore } from './chartTabStore';
import { routingSettingsOf } from './wiring';
import { getInitialSplits, getLowerHeightPercent, getUpperMeasure, moveSplit, type SplitId } from './splits';

const emptyChain: readonly never[] = [];
// The chart kit arrives with the first chart opened, never in the terminal's start bundle.
const ChartTab = lazy(() => import('../../analysis/chart/ChartTab'));
const openChartTab = chartTabStore.getState().openChartTab;
const closeChartTab = () => chartTabStore.getState().closeChartTab();
const openChartFromChain = (instrumentId: number, optionType: string, strike: number | string) =>
  openChartTab(instrumentId, optionType, strike, selectionStore.getState().selectedIndex);
const selectNiftySpot = (s: OptionChainState) => s.niftySpot;
const selectSensexSpot = (s: OptionChainState) => s.sensexSpot;

function useOrderHandlers(): OrderHandlers {
  const { store: settingsStore } = useSettings();
  return useMemo(
    () =>
      createOrderHandlers({
        gateway: interactiveClient,
        getSettings: () => routingSettingsOf(settingsStore.getState().settings),
        getSelection: () => selectionStore.getState(),
        showToast: (message, kind) => showToast(message, kind),
        notifyOrderSent: (order) => notify(showToast, orderSentNotification(order)),
        notifyStraddleSent: (order) => notify(showToast, straddleSentNotification(order)),
        mergeServerOrders: (list) => ordersStore.getState().mergeServerOrders(list),
        mergeServerPositions: (list) => ordersStore.getState().mergeServerPositions(list),
        exitGuard,
        closeBasket: () => basketStore.getState().close(),
      }),
    [settingsStore],
  );
}

function openWindow(id: AnalysisWindowId) {
  void openAnalysisWindow(id, {
    insideHost: () => isInsideHost(),
    getWindowByLabel: (label) => getWindowByLabel(label),
    createHostWindow: (label, options) => createHostWindow(label, options),
    openTab: openBrowserTab,
    showToast: (message, kind) => showToast(message, kind),
  });
}

const setQuantity = (value: QuantityValue) => selectionStore.getState().setQuantity(value);
const openBasket = () => basketStore.getState().openDialog();

// The charts pull in echarts; the terminal draws without waiting for them.
const ChartsColumn = lazy(() => import('../charts/ChartsColumn'));
const LogViewer = lazy(() => import('../logs/LogViewer').then((module) => ({ default: module.LogViewer })));

interface PanelToggle {
  shown: boolean;
  activeCount: number;
  onToggle: () => void;
}

// The spots follow every tick; sampled here, they redraw themselves and not the whole bar.
function LiveIndexSpots() {
  const niftySpot = useFrameSampled(optionChainStore, selectNiftySpot);
  const sensexSpot = useFrameSampled(optionChainStore, selectSensexSpot);
  return <IndexSpots nifty={niftySpot} sensex={sensexSpot} onOpenChart={openChartTab} />;
}

function TopBarContainer({ onOpenSettings, ndTrade }: { onOpenSettings: () => void; ndTrade?: PanelToggle }) {
  const { settings, getLotSize, activeOptionChainView, setActiveOptionChainView, updateTopBarLayout } = useSettings();
  const marketStatus = useStore(optionChainStore, (s) => s.marketStatus);
  const staleSeconds = useStore(feedWatchdog.store, (s) => s.staleSeconds);
  const selectedIndex = useStore(selectionStore, (s) => s.selectedIndex);
  // Every delta publishes a new chain map; the bar only cares about the expiry keys, taken
  // as one text so that a delta does not redraw it.
  const expiryText = useStore(optionChainStore, (s) =>
    Object.keys(selectedIndex === 'SENSEX' ? s.sensexOptionChains : s.niftyOptionChains).sort().join('\n'),
  );
  const selectedExpiries = useStore(selectionStore, (s) => s.selectedExpiries);
  const quantity = useStore(selectionStore, (s) => s.quantity);
  const interactiveStatus = useStore(selectionStore, (s) => s.interactiveStatus);
  const expiries = useMemo(() => (expiryText ? expiryText.split('\n') : []), [expiryText]);
  const automation = useAutomationTopBarItem();
  // Collects from now on, whether or not the viewer is open.
  const logCollector = useLogCollector();
  const [logsOpen, setLogsOpen] = useState(false);
  const algo = useAlgoToggle();

  return (
    <>
    <TopBar
      spots={<LiveIndexSpots />}
      selectedIndex={selectedIndex}
      expiries={expiries}
      selectedExpiry={selectedExpiries[selectedIndex]}
      quantity={quantity}
      lot={getLotSize(selectedIndex)}
      autoAdjust={settings.autoAdjustQuantity}
      view={activeOptionChainView}
      layout={settings.topBarLayout}
      marketStatus={marketStatus}
      staleSeconds={staleSeconds}
      interactiveStatus={interactiveStatus}
      notificationCentre={notificationCentre}
      onIndexChange={(index) => selectionStore.getState().switchIndex(index, settings.lotSizes)}
      onExpiryChange={(expiry) => selectionStore.getState().setSelectedExpiry(selectionStore.getState().selectedIndex, expiry)}
      onQuantityChange={setQuantity}
      onViewChange={setActiveOptionChainView}
      onLayoutChange={updateTopBarLayout}
      onOpenSettings={onOpenSettings}
      getBalance={() => interactiveClient.getBalance()}
      onReconnect={() => forceReconnect()}
      onOpenDashboard={() => openWindow('dashboard')}
      onOpenOiAnalysis={() => openWindow('oiAnalysis')}
      onOpenBacktest={() => openWindow('backtest')}
      onOpenBasket={openBasket}
      onOpenLogs={() => setLogsOpen(true)}
      onToggleAutomation={automation.onToggle}
      onToggleNdTrade={ndTrade?.onToggle}
      onToggleAlgo={algo.toggle}
      panels={{
        automation: automation.state,
        algo: { shown: algo.shown, activeCount: algo.activeCount },
        ...(ndTrade && { ndTrade: { shown: ndTrade.shown, activeCount: ndTrade.activeCount } }),
      }}
    />
    {logsOpen && (
      <Suspense fallback={null}>
        <LogViewer collector={logCollector} onClose={() => setLogsOpen(false)} />
      </Suspense>
    )}
    </>
  );
}

function ChainContainer({ handlers }: { handlers: OrderHandlers }) {
  const { settings, activeOptionChainView } = useSettings();
  const selectedIndex = useStore(selectionStore, (s) => s.selectedIndex);
  const expiry = useStore(selectionStore, (s) => s.selectedExpiries[s.selectedIndex]);
  const ordersDisabled = useStore(selectionStore, (s) => s.ordersDisabled);
  const selectChain = useCallback(
    (s: OptionChainState) => (selectedIndex === 'SENSEX' ? s.sensexOptionChains : s.niftyOptionChains)[expiry] ?? emptyChain,
    [selectedIndex, expiry],
  );
  const chain = useFrameSampled(optionChainStore, selectChain);
  const atmStrike = useMemo(() => findAtmStrike(chain), [chain]);
  const placeOrder = useCallback(
    (id: number, side: 'BUY' | 'SELL', type: 'CE' | 'PE', strike: number | string) =>
      void handlers.placeOrder(id, side, type, strike),
    [handlers],
  );
  const placeStraddle = useCallback(
    (callId: number, putId: number, side: 'BUY' | 'SELL', strike: number | string) =>
      void handlers.placeStraddle(callId, putId, side, strike),
    [handlers],
  );
  return (
    <OptionChainPanel
      chain={chain}
      selectedIndex={selectedIndex}
      atmStrike={atmStrike}
      ordersDisabled={ordersDisabled}
      view={activeOptionChainView}
      selectedGreeks={getSelectedGreeks(settings.optionChain?.selectedGreeks)}
      placeOrder={placeOrder}
      placeStraddle={placeStraddle}
      openChart={openChartFromChain}
    />
  );
}

function OrdersContainer({ handlers }: { handlers: OrderHandlers }) {
  const orders = useStore(ordersStore, (s) => s.orders);
  return (
    <OrdersPanel
      orders={orders}
      onRefresh={() => void handlers.refreshOrders()}
      onCancel={(id) => void handlers.cancelOrder(id)}
      onModify={(request) => void handlers.modifyOrder(request)}
    />
  );
}

export function TerminalShell() {
  const handlers = useOrderHandlers();
  useAutomationRuntime(handlers.placeOrder, useSettings().store);
  const [splits, setSplits] = useState(getInitialSplits);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const nonDirectional = useNonDirectional(handlers);
  const [ndShown, setNdShown] = useState(false);
  const frameRef = useRef<HTMLDivElement>(null);
  const upperRef = useRef<HTMLDivElement>(null);
  const rightRef = useRef<HTMLDivElement>(null);

  const resize = useCallback((split: SplitId, measure: () => number) => (movedPx: number) => {
    setSplits((current) => ({ ...current, [split]: moveSplit(split, current[split], movedPx, measure()) }));
  }, []);
  const resizeChain = useMemo(() => resize('chainWidth', () => upperRef.current?.clientWidth ?? 0), [resize]);
  const resizeOrders = useMemo(() => resize('ordersWidth', () => rightRef.current?.clientWidth ?? 0), [resize]);
  const resizeStraddle = useCallback((movedPx: number, columnPx: number) => {
    setSplits((current) => ({ ...current, straddleHeight: moveSplit('straddleHeight', current.straddleHeight, movedPx, columnPx) }));
  }, []);
  const selectedIndex = useStore(selectionStore, (s) => s.selectedIndex);
  const rightPanel = useStore(rightPanelStore, (s) => s.rightPanel);
  const chartTab = useStore(chartTabStore, (s) => s.chartTab);
  useEffect(() => startTerminalStraddleRecorder(), []);
  const executeBasket = useCallback(
    async (items: readonly BasketItemInput[]) => ({ success: (await handlers.executeBasket(items)).success === true }),
    [handlers],
  );
  const resizeUpper = useMemo(
    () => resize('upperHeight', () => getUpperMeasure(frameRef.current?.clientHeight ?? 0)),
    [resize],
  );

  return (
    <div className="terminal-frame" ref={frameRef}>
      <TopBarContainer
        onOpenSettings={() => setSettingsOpen(true)}
        ndTrade={{ shown: ndShown, activeCount: nonDirectional.activeCount, onToggle: () => setNdShown((shown) => !shown) }}
      />
      <div className="upper-area" ref={upperRef} style={{ height: `calc((100% - 60px) * ${splits.upperHeight / 100})` }}>
        <div className="chain-area" style={{ width: `${splits.chainWidth}%` }}>
          <ChainContainer handlers={handlers} />
        </div>
        <ResizeBar direction="column" onMove={resizeChain} />
        {chartTab && (
          <div className="right-section chart-tab-section">
            <Suspense fallback={null}>
              <ChartTab key={chartTab.serial} {...chartTab} onClose={closeChartTab} />
            </Suspense>
          </div>
        )}
        {/* The chart tab takes the right section while open; the panels under it stay mounted. */}
        <div className="right-section" ref={rightRef} hidden={chartTab !== null}>
          <div className="orders-area" style={{ width: `${splits.ordersWidth}%` }}>
            <OrdersContainer handlers={handlers} />
          </div>
          <ResizeBar direction="column" onMove={resizeOrders} />
          <div className="side-column">
            {/* The charts stay mounted under a panel that takes their place, so they keep their zoom. */}
            <div className="side-charts" style={{ display: rightPanel === 'charts' ? 'flex' : 'none' }}>
              <Suspense fallback={<div className="panel-empty">Loading charts...</div>}>
                <ChartsColumn index={selectedIndex} series={terminalStraddleSeries} straddleHeight={splits.straddleHeight} onResize={resizeStraddle} />
              </Suspense>
            </div>
            <AutomationColumn />
            <AlgoPanelSlot />
          </div>
        </div>
      </div>
      <ResizeBar direction="row" onMove={resizeUpper} />
      <div className="lower-area" style={{ height: `${getLowerHeightPercent(splits.upperHeight)}%` }}>
        {/* Both panels stay mounted: the positions monitors keep watching while it is hidden. */}
        <div style={{ display: ndShown ? 'none' : 'flex', flex: 1, minWidth: 0, minHeight: 0 }}>
          <PositionsContainer handlers={handlers} />
        </div>
        <NonDirectionalArea manager={nonDirectional.manager} shown={ndShown} />
      </div>
      {settingsOpen && <SettingsDialog onClose={() => setSettingsOpen(false)} />}
      <BasketContainer execute={executeBasket} />
    </div>
  );
}
