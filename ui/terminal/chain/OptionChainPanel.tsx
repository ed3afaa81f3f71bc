import { useVirtualizer } from '@tanstack/react-virtual';
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, type MouseEvent, type UIEvent } from 'react';
import { formatGreek, formatOiChange, formatOiLabel, formatPrice, type GreekId } from '../format';
import {
  areChainRowInputsEqual,
  getChainColumns,
  getChainMinWidths,
  getOiBarPercent,
  getOiScale,
  getSelectedGreeks,
  getStrikeText,
  ScrollMemory,
  type ChainColumn,
  type ChainRowDrawInputs,
  type ChainRowView,
  type ChainViewId,
} from './chainView';
import { getAtmScrollTop, isJumpToAtmKey } from './jumpToAtm';

export const chainRowHeight = 48;
export const chainOverscan = 5;

type Side = 'BUY' | 'SELL';
type OptionType = 'CE' | 'PE';

export interface ChainHandlers {
  placeOrder: (instrumentId: number, side: Side, optionType: OptionType, strike: number | string) => void;
  placeStraddle: (callId: number, putId: number, side: Side, strike: number | string) => void;
  openChart?: (instrumentId: number, optionType: OptionType, strike: number | string) => void;
}

export interface OptionChainPanelProps extends ChainHandlers {
  chain: readonly ChainRowView[];
  selectedIndex: string;
  atmStrike: number | null;
  ordersDisabled: boolean;
  view: ChainViewId;
  selectedGreeks: readonly GreekId[];
}

// One memory for the window's life: it outlives a remount of the panel.
const scrollMemory = new ScrollMemory();

/** A mouse click leaves no focus behind, so hover buttons vanish once the pointer leaves. */
function releaseFocusAfterMouse(event: MouseEvent<HTMLButtonElement>): void {
  if (event.detail > 0) event.currentTarget.blur();
}

function strikeArg(row: ChainRowView): number | string {
  return row.strike === null || row.strike === undefined || row.strike === '' ? '--' : row.strike;
}

function ChartIcon({ onClick, label }: { onClick: () => void; label: string }) {
  return (
    <button type="button" className="chart-icon" aria-label={label} title={label} onClick={onClick}>
      <svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true">
        <polyline points="1,12 5,7 9,10 15,3" fill="none" stroke="currentColor" strokeWidth="1.6" />
      </svg>
    </button>
  );
}

function BuySell({
  disabled,
  onBuy,
  onSell,
  labels,
  hover,
}: {
  disabled: boolean;
  onBuy: () => void;
  onSell: () => void;
  labels?: { buy: string; sell: string };
  hover?: boolean;
}) {
  return (
    <span className={hover ? 'bs-buttons hover-actions' : 'bs-buttons'}>
      <button
        type="button"
        className="btn-buy"
        disabled={disabled}
        aria-label={labels?.buy}
        onClick={(event) => {
          if (hover) releaseFocusAfterMouse(event);
          onBuy();
        }}
      >
        B
      </button>
      <button
        type="button"
        className="btn-sell"
        disabled={disabled}
        aria-label={labels?.sell}
        onClick={(event) => {
          if (hover) releaseFocusAfterMouse(event);
          onSell();
        }}
      >
        S
      </button>
    </span>
  );
}

interface RowProps extends ChainRowDrawInputs {
  columns: readonly ChainColumn[];
  gridTemplate: string;
  handlers: ChainHandlers;
}

// The action buttons and chart icons take only ids, the strike and the handlers, so a row
// redrawn for a new price (every row, every tick) leaves them as they are.
const LegActions = memo(function LegActions({
  handlers,
  id,
  type,
  strike,
  disabled,
  hover,
}: {
  handlers: ChainHandlers;
  id: number;
  type: OptionType;
  strike: number | string;
  disabled: boolean;
  hover?: boolean;
}) {
  return (
    <BuySell
      hover={hover}
      disabled={disabled}
      labels={hover ? { buy: `Buy ${type} at ${strike}`, sell: `Sell ${type} at ${strike}` } : undefined}
      onBuy={() => handlers.placeOrder(id, 'BUY', type, strike)}
      onSell={() => handlers.placeOrder(id, 'SELL', type, strike)}
    />
  );
});

const StraddleActions = memo(function StraddleActions({
  handlers,
  ceId,
  peId,
  strike,
  disabled,
}: {
  handlers: ChainHandlers;
  ceId: number;
  peId: number;
  strike: number | string;
  disabled: boolean;
}) {
  return (
    <BuySell
      disabled={disabled}
      onBuy={() => handlers.placeStraddle(ceId, peId, 'BUY', strike)}
      onSell={() => handlers.placeStraddle(ceId, peId, 'SELL', strike)}
    />
  );
});

const LegChartIcon = memo(function LegChartIcon({ handlers, id, type, strike }: { handlers: ChainHandlers; id: number; type: OptionType; strike: number | string }) {
  if (!handlers.openChart) return null;
  return <ChartIcon label={`Chart ${type} ${strike}`} onClick={() => handlers.openChart?.(id, type, strike)} />;
});

// Cells whose text changes with the market. Each draws in a box of its own, sized by the
// cell and contained, so a new price lays out and repaints that box alone, not its row.
const tickingKinds = new Set(['cePrice', 'pePrice', 'straddle', 'ceOi', 'peOi', 'ceGreek', 'peGreek']);

function ChainRowCells({ row, isAtm, ordersDisabled, position, oiScale, columns, gridTemplate, handlers }: RowProps) {
  const strike = strikeArg(row);
  const ceId = Number(row.ce_id);
  const peId = Number(row.pe_id);
  const legId = (type: OptionType) => (type === 'CE' ? ceId : peId);
  const hoverButtons = (type: OptionType) => (
    <LegActions hover handlers={handlers} id={legId(type)} type={type} strike={strike} disabled={ordersDisabled} />
  );
  const price = (type: OptionType) => {
    const value = formatPrice(type === 'CE' ? row.ce_price : row.pe_price);
    const icon = <LegChartIcon handlers={handlers} id={legId(type)} type={type} strike={strike} />;
    return type === 'CE' ? (
      <>
        {icon}
        <span className="price">{value}</span>
      </>
    ) : (
      <>
        <span className="price">{value}</span>
        {icon}
      </>
    );
  };
  const oiCell = (type: OptionType) => {
    const oi = type === 'CE' ? row.ce_oi : row.pe_oi;
    const change = type === 'CE' ? row.ce_oi_change : row.pe_oi_change;
    const changeText = formatOiChange(change);
    return (
      <>
        <span className="cell-value oi-value">
          <span className={`oi-track oi-${type.toLowerCase()}`}>
            <span className="oi-fill" style={{ width: `${getOiBarPercent(oi, oiScale)}%` }} />
          </span>
          <span className="oi-label">
            {formatOiLabel(oi)}
            {changeText && <span className={(change ?? 0) > 0 ? 'profit' : 'loss'}>{` (${changeText})`}</span>}
          </span>
        </span>
        {hoverButtons(type)}
      </>
    );
  };

  return (
    <div
      className={isAtm ? 'chain-row atm' : 'chain-row'}
      role="row"
      data-strike={strike}
      style={{ transform: `translateY(${position * chainRowHeight}px)`, gridTemplateColumns: gridTemplate }}
    >
      {columns.map((column) => {
        let content: React.ReactNode;
        switch (column.kind) {
          case 'ceAction':
            content = <LegActions handlers={handlers} id={ceId} type="CE" strike={strike} disabled={ordersDisabled} />;
            break;
          case 'peAction':
            content = <LegActions handlers={handlers} id={peId} type="PE" strike={strike} disabled={ordersDisabled} />;
            break;
          case 'straddleAction':
            content = <StraddleActions handlers={handlers} ceId={ceId} peId={peId} strike={strike} disabled={ordersDisabled} />;
            break;
          case 'cePrice':
            content = price('CE');
            break;
          case 'pePrice':
            content = price('PE');
            break;
          case 'strike':
            content = <span className="strike">{getStrikeText(row.strike)}</span>;
            break;
          case 'straddle':
            content = <strong className="straddle">{formatPrice(row.straddle)}</strong>;
            break;
          case 'ceOi':
            content = oiCell('CE');
            break;
          case 'peOi':
            content = oiCell('PE');
            break;
          case 'ceGreek':
          case 'peGreek': {
            const greeks = column.kind === 'ceGreek' ? row.ce_greeks : row.pe_greeks;
            const value = column.greek ? formatGreek(column.greek, greeks?.[column.greek]) : '--';
            content = column.hoverActions ? (
              <>
                <span className="cell-value">{value}</span>
                {hoverButtons(column.kind === 'ceGreek' ? 'CE' : 'PE')}
              </>
            ) : (
              value
            );
            break;
          }
        }
        const boxed = tickingKinds.has(column.kind);
        return (
          <div key={column.key} className={`chain-cell cell-${column.kind}${boxed ? ' boxed' : ''}`} role="cell">
            {boxed ? <div className="cell-box">{content}</div> : content}
          </div>
        );
      })}
    </div>
  );
}

const ChainRow = memo(ChainRowCells, (prev, next) =>
  areChainRowInputsEqual(prev, next) && prev.columns === next.columns && prev.gridTemplate === next.gridTemplate,
);

export function OptionChainPanel({
  chain,
  selectedIndex,
  atmStrike,
  ordersDisabled,
  view,
  selectedGreeks,
  placeOrder,
  placeStraddle,
  openChart,
}: OptionChainPanelProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const headerRef = useRef<HTMLDivElement>(null);
  const shownIndex = useRef(selectedIndex);
  const latest = useRef({ chain, atmStrike });
  latest.current = { chain, atmStrike };
  const jumpToAtm = useCallback(() => {
    const element = scrollRef.current;
    if (!element) return;
    const top = getAtmScrollTop({
      rows: latest.current.chain,
      atmStrike: latest.current.atmStrike,
      rowHeight: chainRowHeight,
      headerHeight: headerRef.current?.offsetHeight ?? 0,
      viewportHeight: element.clientHeight,
    });
    if (top !== null) element.scrollTop = top;
  }, []);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isJumpToAtmKey(event)) return;
      event.preventDefault();
      jumpToAtm();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [jumpToAtm]);
  const hasAtmRow = atmStrike !== null && chain.some((row) => Number(row.strike) === atmStrike);
  const greeks = getSelectedGreeks(selectedGreeks);
  const columns = useMemo(() => getChainColumns(view, greeks), [view, greeks]);
  const gridTemplate = useMemo(() => columns.map((c) => `${c.share}fr`).join(' '), [columns]);
  // Header and rows share one column grid; were they of different widths, every column
  // boundary would drift between them once the panel is narrower than the header. Both get
  // the larger minimum, which satisfies each.
  const minWidths = getChainMinWidths(view, greeks.length);
  const gridMinWidth = Math.max(minWidths.header, minWidths.body);
  const oiScale = useMemo(() => (view === 'oi' ? getOiScale(chain) : 1), [view, chain]);
  const handlers = useMemo<ChainHandlers>(
    () => ({ placeOrder, placeStraddle, openChart }),
    [placeOrder, placeStraddle, openChart],
  );

  const virtualizer = useVirtualizer({
    count: chain.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => chainRowHeight,
    overscan: chainOverscan,
    // Until the first measurement, assume a typical pane so the first paint already has rows.
    initialRect: { width: 1000, height: 600 },
  });

  // Every scroll is remembered for the index shown. After a switch the rows of the old index
  // are still drawn for a moment: an offset set then is clamped against the wrong rows (a short
  // SENSEX chain would bring NIFTY's 1000 down to 0), and the clamp's scroll event would store
  // that. So the offset is restored only once the new index's rows are laid out, and scroll
  // events in between are not remembered.
  const pendingRestore = useRef<{ index: string; staleRows: readonly unknown[] | null } | null>({
    index: selectedIndex,
    staleRows: null,
  });
  const setScrollElement = useCallback((element: HTMLDivElement | null) => {
    scrollRef.current = element;
    // A list that (re)appears after "Waiting for market data..." starts at the top.
    if (element) pendingRestore.current = { index: shownIndex.current, staleRows: null };
  }, []);
  const drawnChain = useRef(chain);
  useLayoutEffect(() => {
    if (shownIndex.current !== selectedIndex) {
      shownIndex.current = selectedIndex;
      pendingRestore.current = { index: selectedIndex, staleRows: drawnChain.current };
    }
    drawnChain.current = chain;
    const pending = pendingRestore.current;
    const element = scrollRef.current;
    if (!pending || !element || chain.length === 0 || chain === pending.staleRows) return;
    element.scrollTop = scrollMemory.getOffset(pending.index);
    pendingRestore.current = null;
  }, [selectedIndex, chain]);
  const rememberScroll = useCallback((event: UIEvent<HTMLDivElement>) => {
    if (pendingRestore.current) return;
    scrollMemory.remember(shownIndex.current, event.currentTarget.scrollTop);
  }, []);

  if (chain.length === 0) {
    return (
      <section className="panel chain-panel">
        <div className="panel-empty">Waiting for market data...</div>
      </section>
    );
  }

  return (
    <section className="panel chain-panel" aria-label="Option chain">
      <div className="chain-toolbar">
        <span className="hint">ATM {atmStrike ?? '--'}</span>
        <button type="button" className="btn btn-small" title="Jump to ATM (Alt+A)" aria-keyshortcuts="Alt+A" disabled={!hasAtmRow} onClick={jumpToAtm}>
          ◉ ATM
        </button>
      </div>
      <div
        ref={setScrollElement}
        className="chain-scroll"
        onScroll={rememberScroll}
      >
        <div ref={headerRef} className="chain-header" role="row" style={{ minWidth: gridMinWidth, gridTemplateColumns: gridTemplate }}>
          {columns.map((column) => (
            <div key={column.key} className="chain-head-cell" role="columnheader">
              {column.header}
            </div>
          ))}
        </div>
        <div
          className="chain-body"
          role="rowgroup"
          style={{ height: virtualizer.getTotalSize(), minWidth: gridMinWidth }}
        >
          {virtualizer.getVirtualItems().map((item) => {
            const row = chain[item.index];
            return (
              <ChainRow
                key={item.key}
                row={row}
                isAtm={atmStrike !== null && row.strike !== undefined && Number(row.strike) === atmStrike}
                ordersDisabled={ordersDisabled}
                position={item.index}
                view={view}
                oiScale={oiScale}
                selectedGreeks={greeks}
                handlers={handlers}
                columns={columns}
                gridTemplate={gridTemplate}
              />
            );
          })}
        </div>
      </div>
    </section>
  );
}
