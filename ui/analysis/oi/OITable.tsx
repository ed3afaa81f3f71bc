import { useVirtualizer } from '@tanstack/react-virtual';
import { memo, useEffect, useMemo, useRef } from 'react';
import { formatOiChange, formatOiLabel, formatPrice } from '../../terminal/format';
import type { ChainRow } from '../../state/optionChainStore';
import { buildupLabels, formatChangePercent, getMaxOi, getTableRows, type BaselineLookup, type Buildup, type OITableRow } from './oiMath';

export const OI_ROW_HEIGHT = 36;

function BuildupBadge({ buildup }: { buildup: Buildup }) {
  return <span className={`oi-badge oi-badge-${buildup}`}>{buildupLabels[buildup]}</span>;
}

function ChangePercent({ oi, change }: { oi: number; change: number }) {
  const { text, tone } = formatChangePercent(oi, change);
  return <span className={`oi-tone-${tone}`}>{text}</span>;
}

function OiBar({ oi, change, max, side }: { oi: number; change: number; max: number; side: 'ce' | 'pe' }) {
  const width = Math.min(100, (oi / max) * 100);
  const changeText = formatOiChange(change);
  return (
    <div className={`oi-bar-cell oi-bar-${side}`}>
      <div className="oi-bar-fill" style={{ width: `${width}%` }} />
      <span className="oi-bar-label">
        {formatOiLabel(oi)}
        {changeText && (
          <>
            {' ('}
            <span className={change > 0 ? 'oi-tone-up' : 'oi-tone-down'}>{changeText}</span>
            {')'}
          </>
        )}
      </span>
    </div>
  );
}

const TableRow = memo(function TableRow({ row, max, atm, top }: { row: OITableRow; max: number; atm: boolean; top: number }) {
  return (
    <div className={`oi-row${atm ? ' oi-row-atm' : ''}`} style={{ transform: `translateY(${top}px)` }} data-strike={row.strike}>
      <div className="oi-cell">
        <BuildupBadge buildup={row.ceBuildup} />
      </div>
      <div className="oi-cell">
        <ChangePercent oi={row.ceOI} change={row.ceOIChange} />
      </div>
      <OiBar oi={row.ceOI} change={row.ceOIChange} max={max} side="ce" />
      <div className="oi-cell">{formatPrice(row.ceLTP)}</div>
      <div className="oi-cell oi-strike">{row.strike}</div>
      <div className="oi-cell">{formatPrice(row.peLTP)}</div>
      <OiBar oi={row.peOI} change={row.peOIChange} max={max} side="pe" />
      <div className="oi-cell">
        <ChangePercent oi={row.peOI} change={row.peOIChange} />
      </div>
      <div className="oi-cell">
        <BuildupBadge buildup={row.peBuildup} />
      </div>
    </div>
  );
});

const HEADERS = ['Signal', 'Chg(%)', 'CE OI', 'LTP', 'Strike', 'LTP', 'PE OI', 'Chg(%)', 'Signal'];

interface OITableProps {
  rows: readonly ChainRow[];
  baseline: BaselineLookup;
  atmStrike: number | null;
}

export function OITable({ rows, baseline, atmStrike }: OITableProps) {
  const shownRows = useRef<OITableRow[]>([]);
  const tableRows = useMemo(() => (shownRows.current = getTableRows(rows, baseline, shownRows.current)), [rows, baseline]);
  const max = useMemo(() => getMaxOi(tableRows), [tableRows]);
  const scroller = useRef<HTMLDivElement>(null);
  const centred = useRef(false);
  const virtualizer = useVirtualizer({
    count: tableRows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => OI_ROW_HEIGHT,
    overscan: 8,
  });

  // Once per showing of the table, bring the ATM row to the middle; after that the trader scrolls.
  useEffect(() => {
    if (centred.current || atmStrike === null || tableRows.length === 0) return;
    const at = tableRows.findIndex((r) => r.strike === atmStrike);
    if (at < 0) return;
    centred.current = true;
    virtualizer.scrollToIndex(at, { align: 'center' });
  }, [atmStrike, tableRows, virtualizer]);

  return (
    <div className="oi-table">
      <div className="oi-row oi-head">
        {HEADERS.map((text, i) => (
          <div key={i} className="oi-cell">
            {text}
          </div>
        ))}
      </div>
      <div className="oi-table-scroll" ref={scroller}>
        <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
          {virtualizer.getVirtualItems().map((item) => {
            const row = tableRows[item.index];
            return <TableRow key={row.strike} row={row} max={max} atm={row.strike === atmStrike} top={item.start} />;
          })}
        </div>
      </div>
    </div>
  );
}
