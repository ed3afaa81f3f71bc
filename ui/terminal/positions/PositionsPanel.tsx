import {
  getCoreRowModel,
  getFilteredRowModel,
  getSortedRowModel,
  useReactTable,
  type ColumnDef,
  type SortingState,
} from '@tanstack/react-table';
import { useVirtualizer } from '@tanstack/react-virtual';
import { memo, useMemo, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { SortableHeaderRow } from '../table/SortableHeaderRow';
import { getRealizedMtm, getUnrealizedMtm } from '../../state/positionMath';
import { formatFixed2 } from '../format';
import { useLatestActions } from '../shell/useLatestActions';
import { readDecimal, type NoticeKind, type RowTarget } from './monitors';
import { getShownPositions, isOpenPosition, matchesPositionSearch, orderOpenFirst, type PositionView } from './positionRows';
import type { RiskDesk } from './riskDesk';

export const positionRowHeight = 40;

export interface PositionsPanelProps {
  positions: Readonly<Record<string, PositionView>>;
  ltpMap: ReadonlyMap<number, number>;
  /** Drawing follows prices once per frame; the monitors do not wait for it (see RiskDesk). */
  ltpVersion: number;
  /** Runs the account and per-position monitors; the panel draws what it holds. */
  desk: RiskDesk;
  /** Instruments with an exit under way: their Exit buttons say so and do not send again. */
  exiting: ReadonlySet<number>;
  onUpdate: () => void;
  onExit: (instrumentId: number, netQty: number, underlying: string, productType: string) => Promise<unknown>;
  onPlaceSL: (
    instrumentId: number,
    netQty: number,
    trigger: number,
    limit: number,
    underlying: string,
    productType: string,
  ) => Promise<unknown>;
  showToast: (message: string, kind: NoticeKind, sound?: 'error') => void;
  confirm?: (question: string) => boolean;
  alert?: (message: string) => void;
}

interface PositionRow {
  position: PositionView;
  id: number;
  ltp: number;
  realized: number;
  unrealized: number;
  total: number;
}

const gridTemplate =
  '56px 76px 64px 44px 64px 64px 84px 64px 64px 56px 56px 76px 84px 150px 170px 56px';

function tone(value: number): 'profit' | 'loss' {
  return value >= 0 ? 'profit' : 'loss';
}

interface StopLossInputs {
  trigger: string;
  limit: string;
}

const NO_STOP_LOSS: StopLossInputs = { trigger: '', limit: '' };

type PositionActions = {
  toggleAccount: (which: 'sl' | 'target', wantOn: boolean) => void;
  setSlText: (text: string) => void;
  setTargetText: (text: string) => void;
  toggleRowTarget: (row: PositionRow, wantOn: boolean) => void;
  setRowTargetText: (id: number, text: string) => void;
  setStopLossInput: (id: number, field: keyof StopLossInputs, text: string) => void;
  setStopLoss: (row: PositionRow) => void;
  exit: (row: PositionRow) => void;
};

// Inputs are drawn only when what they show changes: the panel redraws on every price frame,
// and React rewrites an input's attributes on each redraw, which restyles and repaints it.

/** One account monitor: its switch and its amount, which is locked while the monitor is on. */
function AccountMonitorInput(props: {
  which: 'sl' | 'target';
  on: boolean;
  text: string;
  actions: PositionActions;
}) {
  const { which, on, text, actions } = props;
  const name = which === 'sl' ? 'SL' : 'Target';
  return (
    <>
      <input
        type="checkbox"
        title={`Enable ${name} monitoring`}
        aria-label={`Enable ${name} monitoring`}
        checked={on}
        onChange={(event) => actions.toggleAccount(which, event.target.checked)}
      />
      {name}:
      <input
        type="number"
        placeholder="0"
        aria-label={which === 'sl' ? 'Account SL' : 'Account target'}
        disabled={on}
        title={on ? `Disable ${name} monitoring to edit` : `Set account-level ${which === 'sl' ? 'SL' : 'target'}`}
        value={text}
        onChange={(event) => (which === 'sl' ? actions.setSlText : actions.setTargetText)(event.target.value)}
      />
    </>
  );
}

const AccountMonitorInputs = memo(function AccountMonitorInputs(props: {
  slOn: boolean;
  slText: string;
  targetOn: boolean;
  targetText: string;
  actions: PositionActions;
}) {
  const { slOn, slText, targetOn, targetText, actions } = props;
  return (
    <span className="account-monitors">
      <AccountMonitorInput which="sl" on={slOn} text={slText} actions={actions} />
      <AccountMonitorInput which="target" on={targetOn} text={targetText} actions={actions} />
    </span>
  );
});

const SearchField = memo(function SearchField({ value, onChange }: { value: string; onChange: (text: string) => void }) {
  return <input className="search" placeholder="Search..." value={value} onChange={(event) => onChange(event.target.value)} />;
});

/** The target, SL-L and exit cells of a row; closed positions show "--". */
const PositionControls = memo(
  function PositionControls(props: {
    row: PositionRow;
    open: boolean;
    target: RowTarget | undefined;
    sl: StopLossInputs;
    exiting: boolean;
    actions: PositionActions;
  }) {
    const { row, open, target, sl, exiting, actions } = props;
    const p = row.position;
    if (!open) {
      return (
        <>
          <div role="cell">--</div>
          <div role="cell">--</div>
          <div role="cell">--</div>
        </>
      );
    }
    return (
      <>
        <div role="cell">
          <span className="target-cell">
            <input
              type="checkbox"
              title="Enable target monitoring"
              aria-label={`Target monitoring ${p.strike}${p.optionType}`}
              checked={target?.enabled ?? false}
              onChange={(event) => actions.toggleRowTarget(row, event.target.checked)}
            />
            <input
              type="number"
              step={0.05}
              placeholder="Target"
              aria-label={`Target ${p.strike}${p.optionType}`}
              disabled={target?.enabled ?? false}
              value={target?.text ?? ''}
              onChange={(event) => actions.setRowTargetText(row.id, event.target.value)}
            />
          </span>
        </div>
        <div role="cell">
          <span className="sll-cell">
            <input
              type="number"
              step={0.05}
              placeholder="Trig"
              value={sl.trigger}
              onChange={(event) => actions.setStopLossInput(row.id, 'trigger', event.target.value)}
            />
            <input
              type="number"
              step={0.05}
              placeholder="Lim"
              value={sl.limit}
              onChange={(event) => actions.setStopLossInput(row.id, 'limit', event.target.value)}
            />
            <button type="button" className="btn btn-small" onClick={() => actions.setStopLoss(row)}>
              Set
            </button>
          </span>
        </div>
        <div role="cell">
          <button
            type="button"
            className="btn btn-small btn-danger"
            disabled={exiting}
            title={exiting ? 'Exit in progress' : undefined}
            onClick={() => actions.exit(row)}
          >
            {exiting ? 'Exiting…' : 'Exit'}
          </button>
        </div>
      </>
    );
  },
  // A row object is rebuilt on every price frame; the controls read only its id and position.
  (prev, next) =>
    prev.row.id === next.row.id &&
    prev.row.position === next.row.position &&
    prev.open === next.open &&
    prev.target === next.target &&
    prev.sl === next.sl &&
    prev.exiting === next.exiting &&
    prev.actions === next.actions,
);

const windowConfirm = (question: string) => window.confirm(question);
const windowAlert = (message: string) => window.alert(message);

export function PositionsPanel(props: PositionsPanelProps) {
  const { positions, ltpMap, ltpVersion, desk, exiting } = props;
  const confirm = props.confirm ?? windowConfirm;
  const alert = props.alert ?? windowAlert;

  const slText = useStore(desk.monitors, (s) => s.slText);
  const targetText = useStore(desk.monitors, (s) => s.targetText);
  const slOn = useStore(desk.monitors, (s) => s.slOn);
  const targetOn = useStore(desk.monitors, (s) => s.targetOn);
  const rowTargets = useStore(desk.monitors, (s) => s.rowTargets);
  const [slInputs, setSlInputs] = useState<Record<number, StopLossInputs>>({});
  const [sorting, setSorting] = useState<SortingState>([]);
  const [search, setSearch] = useState('');
  const scrollRef = useRef<HTMLDivElement>(null);

  const rows = useMemo<PositionRow[]>(
    () =>
      getShownPositions(positions).map((position) => {
        const id = Number(position.instrumentId);
        const ltp = ltpMap.get(id) ?? 0;
        const realized = getRealizedMtm(position);
        const unrealized = getUnrealizedMtm(position, ltp);
        return { position, id, ltp, realized, unrealized, total: realized + unrealized };
      }),
    // The LTP map changes in place; its counter says when.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [positions, ltpMap, ltpVersion],
  );
  const openCount = useMemo(() => rows.filter((row) => isOpenPosition(row.position)).length, [rows]);
  const allOpenExiting = openCount > 0 && rows.every((row) => !isOpenPosition(row.position) || exiting.has(row.id));
  const totals = useMemo(() => {
    let realized = 0;
    let unrealized = 0;
    for (const row of rows) {
      realized += row.realized;
      unrealized += row.unrealized;
    }
    return { realized, unrealized, total: realized + unrealized };
  }, [rows]);

  function setStopLoss(row: PositionRow) {
    const inputs = slInputs[row.id] ?? NO_STOP_LOSS;
    const trigger = readDecimal(inputs.trigger);
    const limit = readDecimal(inputs.limit);
    if (!trigger || !limit) {
      alert('Enter trigger and limit prices');
      return;
    }
    void props.onPlaceSL(row.id, row.position.netQty, trigger, limit, row.position.underlying, row.position.ProductType || 'NRML');
    setSlInputs((current) => ({ ...current, [row.id]: NO_STOP_LOSS }));
  }

  function exitAllClicked() {
    const count = desk.openPositions().length;
    if (count === 0) {
      props.showToast('No active positions to exit', 'warning');
      return;
    }
    if (!confirm(`Exit all ${count} active position(s)?`)) return;
    props.showToast(`Exiting ${count} position(s)...`, 'info');
    void desk.exitAll();
  }

  const columns = useMemo<ColumnDef<PositionRow>[]>(
    () => [
      { id: 'product', header: 'Product', accessorFn: (r) => r.position.ProductType ?? '' },
      { id: 'underlying', header: 'Underlying', accessorFn: (r) => r.position.underlying ?? '' },
      { id: 'strike', header: 'Strike', accessorFn: (r) => r.position.strike },
      { id: 'type', header: 'Type', accessorFn: (r) => r.position.optionType },
      { id: 'netQty', header: 'Net Qty', accessorFn: (r) => r.position.netQty },
      { id: 'ltp', header: 'LTP', accessorFn: (r) => r.ltp },
      { id: 'total', header: 'Total MTM', accessorFn: (r) => r.total },
      { id: 'buyAvg', header: 'Buy Avg', accessorFn: (r) => r.position.buyAvg },
      { id: 'sellAvg', header: 'Sell Avg', accessorFn: (r) => r.position.sellAvg },
      { id: 'buyQty', header: 'Buy Qty', accessorFn: (r) => r.position.buyQty },
      { id: 'sellQty', header: 'Sell Qty', accessorFn: (r) => r.position.sellQty },
      { id: 'realized', header: 'Realized', accessorFn: (r) => r.realized },
      { id: 'unrealized', header: 'Unrealized', accessorFn: (r) => r.unrealized },
      { id: 'target', header: 'Target', enableSorting: false },
      { id: 'sll', header: 'SL-L', enableSorting: false },
      { id: 'action', header: 'Action', enableSorting: false },
    ],
    [],
  );

  const table = useReactTable({
    data: rows,
    columns,
    state: { sorting, globalFilter: search },
    onSortingChange: setSorting,
    onGlobalFilterChange: setSearch,
    globalFilterFn: (row, _columnId, value: string) => matchesPositionSearch(row.original.position, row.original.realized, value),
    getCoreRowModel: getCoreRowModel(),
    getSortedRowModel: getSortedRowModel(),
    getFilteredRowModel: getFilteredRowModel(),
    sortDescFirst: false,
  });
  const shownRows = orderOpenFirst(
    table.getRowModel().rows.map((r) => r.original),
    (row) => row.position.netQty,
  );

  const virtualizer = useVirtualizer({
    count: shownRows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => positionRowHeight,
    overscan: 3,
    initialRect: { width: 1200, height: 300 },
  });

  const actions = useLatestActions<PositionActions>({
    toggleAccount: (which, wantOn) => desk.toggleAccount(which, wantOn),
    setSlText: (text) => desk.monitors.getState().setAccountText('sl', text),
    setTargetText: (text) => desk.monitors.getState().setAccountText('target', text),
    toggleRowTarget: (row, wantOn) => desk.toggleRowTarget(row.position, wantOn),
    setRowTargetText: (id, text) => desk.monitors.getState().setRowTarget(id, { text }),
    setStopLossInput: (id, field, text) =>
      setSlInputs((current) => ({ ...current, [id]: { ...(current[id] ?? NO_STOP_LOSS), [field]: text } })),
    setStopLoss,
    exit: (row) => void props.onExit(row.id, row.position.netQty, row.position.underlying, row.position.ProductType || 'NRML'),
  });

  /** The cells that follow prices; the row's inputs are drawn by PositionControls. */
  function cells(row: PositionRow) {
    const p = row.position;
    const product = p.ProductType;
    return [
      product ? <span className={`product product-${product.toLowerCase()}`}>{product}</span> : 'N/A',
      p.underlying || 'N/A',
      p.strike ? String(p.strike) : 'N/A',
      <span className={p.optionType === 'CE' ? 'call' : 'put-pink'}>{p.optionType}</span>,
      <span className={p.netQty > 0 ? 'profit' : p.netQty < 0 ? 'loss' : 'muted'}>{p.netQty}</span>,
      formatFixed2(row.ltp),
      <span className={tone(row.total)}>{row.total.toFixed(2)}</span>,
      formatFixed2(p.buyAvg),
      formatFixed2(p.sellAvg),
      p.buyQty,
      p.sellQty,
      <span className={tone(row.realized)}>{row.realized.toFixed(2)}</span>,
      <span className={tone(row.unrealized)}>{row.unrealized.toFixed(2)}</span>,
    ];
  }

  return (
    <section className="panel positions-panel" aria-label="Positions">
      <header className="panel-header positions-header">
        <span className="panel-title">
          <span aria-hidden="true">◇</span> Positions <span className="count">{rows.length}</span>
        </span>
        <span className="totals">
          Realized: <span className={tone(totals.realized)} data-testid="total-realized">{totals.realized.toFixed(2)}</span>
          Unrealized: <span className={tone(totals.unrealized)} data-testid="total-unrealized">{totals.unrealized.toFixed(2)}</span>
          Total MTM: <span className={tone(totals.total)} data-testid="total-mtm">{totals.total.toFixed(2)}</span>
        </span>
        <AccountMonitorInputs slOn={slOn} slText={slText} targetOn={targetOn} targetText={targetText} actions={actions} />
        {rows.length > 0 && <SearchField value={search} onChange={setSearch} />}
        <button
          type="button"
          className="btn btn-small btn-danger"
          title="Exit All Positions"
          disabled={allOpenExiting}
          onClick={exitAllClicked}
        >
          {allOpenExiting ? 'Exiting…' : 'Exit All'}
        </button>
        <button type="button" className="btn btn-small" title="Update Positions" onClick={props.onUpdate}>
          ↻ Update
        </button>
      </header>
      {rows.length === 0 ? (
        <div className="panel-empty">No positions yet</div>
      ) : (
        <div className="table-scroll" ref={scrollRef} role="table">
          <SortableHeaderRow table={table} gridTemplate={gridTemplate} />
          <div className="table-body" role="rowgroup" style={{ height: virtualizer.getTotalSize() }}>
            {virtualizer.getVirtualItems().map((item) => {
              const row = shownRows[item.index];
              const open = isOpenPosition(row.position);
              return (
                <div
                  key={`${row.id}_${row.position.ProductType}`}
                  role="row"
                  className={open ? 'table-row' : 'table-row closed'}
                  data-instrument={row.id}
                  style={{ transform: `translateY(${item.start}px)`, gridTemplateColumns: gridTemplate }}
                >
                  {cells(row).map((cell, index) => (
                    <div key={index} role="cell">
                      {cell}
                    </div>
                  ))}
                  <PositionControls
                    row={row}
                    open={open}
                    target={rowTargets.get(row.id)}
                    sl={slInputs[row.id] ?? NO_STOP_LOSS}
                    exiting={exiting.has(row.id)}
                    actions={actions}
                  />
                </div>
              );
            })}
          </div>
        </div>
      )}
    </section>
  );
}
