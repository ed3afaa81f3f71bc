import {
  closestCenter,
  DndContext,
  DragOverlay,
  KeyboardSensor,
  PointerSensor,
  useSensor,
  useSensors,
  type DragEndEvent,
  type DragStartEvent,
} from '@dnd-kit/core';
import { rectSortingStrategy, SortableContext, sortableKeyboardCoordinates, useSortable } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { useState, type ReactNode } from 'react';
import type { InteractiveStatus, Quantity } from '../../state/selectionStore';
import type { MarketStatus } from '../../state/optionChainStore';
import { OPTION_CHAIN_VIEWS, type IndexName, type OptionChainView, type TopBarLayout } from '../../state/tradingSettings';
import type { NotificationCentre } from '../notifications/notificationCentre';
import { BalanceDialog, type BalanceAnswer } from './BalanceDialog';
import { ExpiryMenu } from './ExpiryMenu';
import { NotificationBell } from './NotificationBell';
import { QuantityStepper } from './QuantityStepper';
import { formatSpot, getChipTone, getReorderedLayout, getStaleText, getToggleBadge, spotInstruments, type ConnectionStatus } from './topBarRules';

export const pickUpDelayMs = 1000;
export const pickUpTolerancePx = 5;

export interface TopBarProps {
  /**
   * The index spots at the bar's start (IndexSpots). A slot rather than two numbers: the spots
   * change with every tick, and drawn by a part of their own they do not redraw the whole bar.
   */
  spots: ReactNode;
  selectedIndex: IndexName;
  expiries: readonly string[];
  selectedExpiry: string;
  quantity: Quantity;
  lot: number;
  autoAdjust: boolean;
  view: OptionChainView;
  layout: TopBarLayout;
  marketStatus: MarketStatus;
  /** Seconds without a price while the feed is stale; null or absent while live. */
  staleSeconds?: number | null;
  interactiveStatus: InteractiveStatus;
  notificationCentre: NotificationCentre;
  onIndexChange: (index: IndexName) => void;
  onExpiryChange: (expiry: string) => void;
  onQuantityChange: (quantity: Quantity) => void;
  onViewChange: (view: OptionChainView) => void;
  onLayoutChange: (layout: TopBarLayout) => void;
  onOpenSettings: () => void;
  getBalance: () => Promise<BalanceAnswer>;
  onReconnect: () => Promise<void>;
  onOpenDashboard?: () => void;
  onOpenOiAnalysis?: () => void;
  onOpenBacktest?: () => void;
  /** Panels of their own issues; their items appear once a handler is given. */
  onOpenBasket?: () => void;
  onToggleNdTrade?: () => void;
  onToggleAlgo?: () => void;
  onToggleAutomation?: () => void;
  onOpenLogs?: () => void;
  panels?: Partial<Record<'ndTrade' | 'algo' | 'automation', { shown: boolean; activeCount: number }>>;
}

function SortableItem({ id, children }: { id: string; children: ReactNode }) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({ id });
  return (
    <div
      ref={(node) => {
        setNodeRef(node);
        setActivatorNodeRef(node);
      }}
      className="topbar-item"
      data-item={id}
      style={{ transform: CSS.Translate.toString(transform), transition, opacity: isDragging ? 0.3 : 1 }}
      {...attributes}
      {...listeners}
      aria-roledescription="reorderable top bar item"
    >
      {children}
    </div>
  );
}

function ConnectionChip({ label, status, staleSeconds = null }: { label: string; status: ConnectionStatus; staleSeconds?: number | null }) {
  const chipTone = getChipTone(status, staleSeconds);
  const stale = chipTone === 'stale' ? getStaleText(staleSeconds ?? 0) : null;
  return (
    <span className={`chip chip-${chipTone}`} title={stale ? `No price for ${staleSeconds ?? 0}s` : status.status || label} data-testid={`chip-${label}`}>
      <span className="dot" aria-hidden="true" />
      {label}
      {stale && <span className="chip-note">{stale}</span>}
    </span>
  );
}

function Spot({ label, value, onChart }: { label: string; value: number; onChart?: () => void }) {
  return (
    <span className="spot">
      <span className="spot-label">{label}</span>
      <span className="spot-value" data-testid={`spot-${label}`}>
        <span className="spot-text">{formatSpot(value)}</span>
      </span>
      {onChart && (
        <button type="button" className="chart-icon" aria-label={`${label} chart`} onClick={onChart}>
          <svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true">
            <polyline points="1,12 5,7 9,10 15,3" fill="none" stroke="currentColor" strokeWidth="1.6" />
          </svg>
        </button>
      )}
    </span>
  );
}

type OpenSpotChart = (instrumentId: number, optionType: string, strike: string, underlying: IndexName) => void;

/** Both index spots, each with its chart icon when `onOpenChart` is given. */
export function IndexSpots({ nifty, sensex, onOpenChart }: { nifty: number; sensex: number; onOpenChart?: OpenSpotChart }) {
  return (
    <>
      <Spot label="NIFTY" value={nifty} onChart={onOpenChart && (() => onOpenChart(spotInstruments.NIFTY, 'NIFTY', 'SPOT', 'NIFTY'))} />
      <Spot label="SENSEX" value={sensex} onChart={onOpenChart && (() => onOpenChart(spotInstruments.SENSEX, 'SENSEX', 'SPOT', 'SENSEX'))} />
    </>
  );
}

export function TopBar(props: TopBarProps) {
  const [balanceOpen, setBalanceOpen] = useState(false);
  const [reconnecting, setReconnecting] = useState(false);
  const [dragging, setDragging] = useState<string | null>(null);
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { delay: pickUpDelayMs, tolerance: pickUpTolerancePx } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );

  const toggle = (id: 'ndTrade' | 'algo' | 'automation', symbol: string, label: string, title: string, onToggle?: () => void) => {
    if (!onToggle) return null;
    const panel = props.panels?.[id] ?? { shown: false, activeCount: 0 };
    const badge = getToggleBadge(panel.shown, panel.activeCount);
    return (
      <button type="button" className={panel.shown ? 'btn active' : 'btn'} title={title} onClick={onToggle}>
        <span aria-hidden="true">{symbol}</span> {label}
        {badge !== null && <span className="badge">{badge}</span>}
      </button>
    );
  };

  const items: Record<string, ReactNode> = {
    indexToggle: (
      <span className="index-toggle" role="group" aria-label="Index Selector">
        {(['NIFTY', 'SENSEX'] as const).map((index) => (
          <button
            key={index}
            type="button"
            className={props.selectedIndex === index ? 'btn active' : 'btn'}
            aria-pressed={props.selectedIndex === index}
            onClick={() => props.selectedIndex !== index && props.onIndexChange(index)}
          >
            {index}
          </button>
        ))}
      </span>
    ),
    expiry:
      props.expiries.length > 0 ? (
        <ExpiryMenu expiries={props.expiries} selected={props.selectedExpiry} onSelect={props.onExpiryChange} />
      ) : null,
    quantity: <QuantityStepper quantity={props.quantity} lot={props.lot} autoAdjust={props.autoAdjust} onChange={props.onQuantityChange} />,
    optionChainView: (
      <span className="view-buttons" role="group" aria-label="Option chain view">
        {OPTION_CHAIN_VIEWS.map(({ id, label }) => (
          <button
            key={id}
            type="button"
            className={props.view === id ? 'btn btn-small active' : 'btn btn-small'}
            aria-pressed={props.view === id}
            title={`Switch to ${label}`}
            onClick={() => props.onViewChange(id)}
          >
            {id === 'ltp' ? 'LTP' : id === 'greek' ? 'Greek' : 'OI'}
          </button>
        ))}
      </span>
    ),
    balance: (
      <button type="button" className="btn" title="Get Account Balance" onClick={() => setBalanceOpen(true)}>
        <span aria-hidden="true">◈</span> Balance
      </button>
    ),
    basket: props.onOpenBasket ? (
      <button type="button" className="btn" title="Open Basket Orders" onClick={props.onOpenBasket}>
        <span aria-hidden="true">⊞</span> Basket
      </button>
    ) : null,
    charts: props.onOpenDashboard ? (
      <button type="button" className="btn" title="Open Multi-Chart Dashboard" onClick={props.onOpenDashboard}>
        <span aria-hidden="true">▦</span> Charts
      </button>
    ) : null,
    oiAnalysis: props.onOpenOiAnalysis ? (
      <button type="button" className="btn" title="Open OI Analysis Dashboard" onClick={props.onOpenOiAnalysis}>
        <span aria-hidden="true">▥</span> OI Analysis
      </button>
    ) : null,
    backtest: props.onOpenBacktest ? (
      <button type="button" className="btn" title="Open Strategy Backtest Lab" onClick={props.onOpenBacktest}>
        <span aria-hidden="true">🧪</span> Backtest
      </button>
    ) : null,
    ndTrade: toggle('ndTrade', '◩', 'ND Trade', 'Toggle Non-Directional Trading', props.onToggleNdTrade),
    algo: toggle('algo', '⚡', 'Algo', 'Toggle Algo Trading', props.onToggleAlgo),
    automation: toggle('automation', '⚙', 'Automation', 'Toggle Automation', props.onToggleAutomation),
    settings: (
      <button type="button" className="btn btn-icon" title="Trading Settings" aria-label="Trading Settings" onClick={props.onOpenSettings}>
        ⚙
      </button>
    ),
    notifications: <NotificationBell centre={props.notificationCentre} />,
    logs: props.onOpenLogs ? (
      <button type="button" className="btn" title="View Backend Logs" onClick={props.onOpenLogs}>
        <span aria-hidden="true">☰</span> Logs
      </button>
    ) : null,
  };

  const shownIds = (side: 'left' | 'right') => props.layout[side].filter((id) => items[id]);

  function dragEnd(event: DragEndEvent) {
    setDragging(null);
    const next = getReorderedLayout(props.layout, String(event.active.id), event.over ? String(event.over.id) : null);
    if (next) props.onLayoutChange(next);
  }

  async function reconnect() {
    setReconnecting(true);
    try {
      await props.onReconnect();
    } finally {
      setReconnecting(false);
    }
  }

  const side = (name: 'left' | 'right') => (
    <SortableContext items={shownIds(name)} strategy={rectSortingStrategy}>
      {shownIds(name).map((id) => (
        <SortableItem key={id} id={id}>
          {items[id]}
        </SortableItem>
      ))}
    </SortableContext>
  );

  return (
    <header className="top-bar">
      {props.spots}
      <DndContext
        sensors={sensors}
        collisionDetection={closestCenter}
        onDragStart={(event: DragStartEvent) => setDragging(String(event.active.id))}
        onDragCancel={() => setDragging(null)}
        onDragEnd={dragEnd}
      >
        <div className="top-bar-left">{side('left')}</div>
        <div className="top-bar-right">
          {side('right')}
          <ConnectionChip label="Market" status={props.marketStatus} staleSeconds={props.staleSeconds} />
          {!props.marketStatus.connected && (
            <button
              type="button"
              className={reconnecting ? 'btn btn-icon spinning' : 'btn btn-icon'}
              title="Force reconnect market data"
              aria-label="Force reconnect market data"
              disabled={reconnecting}
              onClick={() => void reconnect()}
            >
              ↻
            </button>
          )}
          <ConnectionChip label="Interactive" status={props.interactiveStatus} />
        </div>
        <DragOverlay>{dragging ? <div className="topbar-item overlay">{items[dragging]}</div> : null}</DragOverlay>
      </DndContext>
      {balanceOpen && <BalanceDialog getBalance={props.getBalance} onClose={() => setBalanceOpen(false)} />}
    </header>
  );
}
