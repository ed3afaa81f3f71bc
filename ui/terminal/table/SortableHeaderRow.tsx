import { flexRender, type Table } from '@tanstack/react-table';
import { getSortMark } from '../orders/orderCells';

/** Header row of the grid tables (orders, positions): a click on a sortable column cycles its sort. */
export function SortableHeaderRow<Row>({ table, gridTemplate }: { table: Table<Row>; gridTemplate: string }) {
  return (
    <div className="table-head" role="row" style={{ gridTemplateColumns: gridTemplate }}>
      {table.getHeaderGroups()[0].headers.map((header) => {
        const sortable = header.column.getCanSort();
        return (
          <div
            key={header.id}
            role="columnheader"
            className={sortable ? 'sortable' : undefined}
            onClick={sortable ? header.column.getToggleSortingHandler() : undefined}
          >
            {flexRender(header.column.columnDef.header, header.getContext())}
            {sortable && getSortMark(header.column.getIsSorted())}
          </div>
        );
      })}
    </div>
  );
}
