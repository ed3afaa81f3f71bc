import {
  flexRender,
  getCoreRowModel,
  getFilteredRowModel,
  getSortedRowModel,
  useReactTable,
  type ColumnDef,
  type SortingState,
} from '@tanstack/react-table';
import { useVirtualizer } from '@tanstack/react-virtual';
import { useMemo, useRef, useState } from 'react';
import { SortableHeaderRow } from '../table/SortableHeaderRow';
import { ModifyDialog } from './ModifyDialog';
import type { ModifyRequest } from './modifyRules';
import {
  getExpiryText,
  getIndexText,
  getPriceLines,
  getStatusReason,
  getStatusText,
  getStatusTone,
  getStrikeCell,
  isWorkingOrder,
  matchesOrderSearch,
  textOrNa,
  type OrderView,
} from './orderCells';

export const orderRowHeight = 40;

interface OrdersPanelProps {
  orders: readonly OrderView[];
  onRefresh: () => void;
  onCancel: (orderId: string | number) => void;
  onModify: (request: ModifyRequest) => void;
  /** Blocking question; the window's confirm unless a test gives another. */
  confirm?: (question: string) => boolean;
}

const gridTemplate = '72px 64px 64px 64px 44px 60px 84px 50px 56px 100px minmax(90px, 1fr) 64px';

const windowConfirm = (question: string) => window.confirm(question);

export function OrdersPanel({ orders, onRefresh, onCancel, onModify, confirm = windowConfirm }: OrdersPanelProps) {
  const [sorting, setSorting] = useState<SortingState>([]);
  const [search, setSearch] = useState('');
  const [modifying, setModifying] = useState<OrderView | null>(null);
  const scrollRef = useRef<HTMLDivElement>(null);

  const columns = useMemo<ColumnDef<OrderView>[]>(
    () => [
      { id: 'time', header: 'Time', accessorFn: (o) => o.timestamp ?? '', cell: (c) => textOrNa(c.row.original.timestamp) },
      { id: 'expiry', header: 'Expiry', accessorFn: (o) => getExpiryText(o.tradingSymbol) },
      { id: 'index', header: 'Index', accessorFn: (o) => getIndexText(o.tradingSymbol) },
      { id: 'strike', header: 'Strike', accessorFn: (o) => o.strike ?? 0, cell: (c) => getStrikeCell(c.row.original.strike) },
      {
        id: 'type',
        header: 'Type',
        accessorFn: (o) => o.optionType ?? '',
        cell: (c) => {
          const type = c.row.original.optionType;
          return type ? <span className={type === 'CE' ? 'call' : 'put'}>{type}</span> : 'N/A';
        },
      },
      {
        id: 'product',
        header: 'Product',
        accessorFn: (o) => o.productType ?? '',
        cell: (c) => {
          const product = c.row.original.productType;
          return product ? <span className={`product product-${product.toLowerCase()}`}>{product}</span> : 'N/A';
        },
      },
      {
        id: 'orderType',
        header: 'OrderType',
        accessorFn: (o) => (o.orderType ?? '').toUpperCase(),
        cell: (c) => {
          const type = (c.row.original.orderType ?? '').toUpperCase();
          if (!type) return 'N/A';
          return <span className={type.startsWith('STOP') && type.includes('LIMIT') ? 'stop-limit' : undefined}>{type}</span>;
        },
      },
      {
        id: 'side',
        header: 'Side',
        accessorFn: (o) => o.side ?? '',
        cell: (c) => {
          const side = c.row.original.side;
          return side ? <span className={side === 'BUY' ? 'buy' : 'sell'}>{side}</span> : 'N/A';
        },
      },
      { id: 'qty', header: 'Qty', accessorFn: (o) => o.quantity ?? 0 },
      {
        id: 'price',
        header: 'Price',
        accessorFn: (o) => o.fillPrice ?? 0,
        cell: (c) => (
          <span className="price-lines">
            {getPriceLines(c.row.original).map((line) => (
              <span key={line}>{line}</span>
            ))}
          </span>
        ),
      },
      {
        id: 'status',
        header: 'Status',
        accessorFn: (o) => getStatusText(o.status),
        cell: (c) => {
          const reason = getStatusReason(c.row.original);
          return (
            <span
              className={`status status-${getStatusTone(c.row.original.status)}${reason ? ' has-reason' : ''}`}
              title={reason ?? undefined}
            >
              {getStatusText(c.row.original.status)}
            </span>
          );
        },
      },
      {
        id: 'action',
        header: 'Action',
        enableSorting: false,
        cell: (c) => {
          const order = c.row.original;
          if (!isWorkingOrder(order.status)) return '-';
          return (
            <span className="row-actions">
              <button type="button" className="btn btn-small" title="Modify this order" onClick={() => setModifying(order)}>
                M
              </button>
              <button
                type="button"
                className="btn btn-small btn-danger"
                title="Cancel this order"
                onClick={() => {
                  if (confirm(`Cancel order ${order.orderId}?`)) onCancel(order.orderId);
                }}
              >
                ✕
              </button>
            </span>
          );
        },
      },
    ],
    [confirm, onCancel],
  );

  const table = useReactTable({
    data: orders as OrderView[],
    columns,
    state: { sorting, globalFilter: search },
    onSortingChange: setSorting,
    onGlobalFilterChange: setSearch,
    globalFilterFn: (row, _columnId, value: string) => matchesOrderSearch(row.original, value),
    getCoreRowModel: getCoreRowModel(),
    getSortedRowModel: getSortedRowModel(),
    getFilteredRowModel: getFilteredRowModel(),
    sortDescFirst: false,
  });
  const rows = table.getRowModel().rows;

  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => orderRowHeight,
    overscan: 5,
    initialRect: { width: 1000, height: 400 },
  });

  return (
    <section className="panel orders-panel" aria-label="Orders">
      <header className="panel-header">
        <span className="panel-title">
          <span aria-hidden="true">◈</span> Orders <span className="count">{orders.length}</span>
        </span>
        {orders.length > 0 && (
          <input
            className="search"
            placeholder="Search..."
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
        )}
        <button type="button" className="btn btn-small" title="Refresh Orders" onClick={onRefresh}>
          ↻ Refresh
        </button>
      </header>
      {orders.length === 0 ? (
        <div className="panel-empty">No orders yet</div>
      ) : (
        <div className="table-scroll" ref={scrollRef} role="table">
          <SortableHeaderRow table={table} gridTemplate={gridTemplate} />
          <div className="table-body" role="rowgroup" style={{ height: virtualizer.getTotalSize() }}>
            {virtualizer.getVirtualItems().map((item) => {
              const row = rows[item.index];
              return (
                <div
                  key={row.id}
                  role="row"
                  className="table-row"
                  style={{ transform: `translateY(${item.start}px)`, gridTemplateColumns: gridTemplate }}
                >
                  {row.getVisibleCells().map((cell) => (
                    <div key={cell.id} role="cell">
                      {flexRender(cell.column.columnDef.cell, cell.getContext())}
                    </div>
                  ))}
                </div>
              );
            })}
          </div>
        </div>
      )}
      {modifying && <ModifyDialog order={modifying} onModify={onModify} onClose={() => setModifying(null)} />}
    </section>
  );
}
