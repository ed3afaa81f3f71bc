// Column layout, OI scale and redraw test of the option chain panel.
import type { GreekId } from '../format';
import { GREEKS } from '../../state/tradingSettings';

export type ChainViewId = 'ltp' | 'greek' | 'oi';

/** What the panel reads of a chain row; the option chain store's rows satisfy it. */
export interface ChainGreeks {
  iv?: number;
  delta?: number;
  gamma?: number;
  theta?: number;
  vega?: number;
  rho?: number;
}

export interface ChainRowView {
  strike?: number | string | null;
  ce_id?: number;
  pe_id?: number;
  ce_price?: number;
  pe_price?: number;
  straddle?: number;
  ce_oi?: number;
  pe_oi?: number;
  ce_oi_change?: number;
  pe_oi_change?: number;
  ce_greeks?: ChainGreeks | null;
  pe_greeks?: ChainGreeks | null;
}

export type ChainCellKind =
  | 'ceAction'
  | 'cePrice'
  | 'strike'
  | 'pePrice'
  | 'peAction'
  | 'straddle'
  | 'straddleAction'
  | 'ceOi'
  | 'peOi'
  | 'ceGreek'
  | 'peGreek';

export interface ChainColumn {
  key: string;
  header: string;
  share: number;
  kind: ChainCellKind;
  greek?: GreekId;
  /** The greek cell next to the price carries the hover buy/sell buttons. */
  hoverActions?: boolean;
}

const greekLabels = Object.fromEntries(GREEKS.map(({ id, label }) => [id, label])) as Record<GreekId, string>;

const defaultGreeks: GreekId[] = ['iv', 'delta', 'theta'];

const ltpColumns: ChainColumn[] = [
  { key: 'ceAction', header: 'CE ACT', share: 1, kind: 'ceAction' },
  { key: 'cePrice', header: 'CE', share: 1, kind: 'cePrice' },
  { key: 'strike', header: 'STRIKE', share: 1, kind: 'strike' },
  { key: 'pePrice', header: 'PE', share: 1, kind: 'pePrice' },
  { key: 'peAction', header: 'PE ACT', share: 1, kind: 'peAction' },
  { key: 'straddle', header: 'STR', share: 1, kind: 'straddle' },
  { key: 'straddleAction', header: 'STR ACT', share: 1, kind: 'straddleAction' },
];

const oiColumns: ChainColumn[] = [
  { key: 'ceOi', header: 'CE OI', share: 1.4, kind: 'ceOi', hoverActions: true },
  { key: 'cePrice', header: 'CE LTP', share: 0.7, kind: 'cePrice' },
  { key: 'strike', header: 'STRIKE', share: 0.6, kind: 'strike' },
  { key: 'pePrice', header: 'PE LTP', share: 0.7, kind: 'pePrice' },
  { key: 'peOi', header: 'PE OI', share: 1.4, kind: 'peOi', hoverActions: true },
];

/** Greek columns mirror around the strike so each side's first greek sits next to its price. */
function greekColumns(greeks: readonly GreekId[]): ChainColumn[] {
  const callSide = [...greeks].reverse().map((greek): ChainColumn => ({
    key: `ce_${greek}`,
    header: `CE ${greekLabels[greek]}`,
    share: 0.82,
    kind: 'ceGreek',
    greek,
    hoverActions: greek === greeks[0],
  }));
  const putSide = greeks.map((greek): ChainColumn => ({
    key: `pe_${greek}`,
    header: `PE ${greekLabels[greek]}`,
    share: 0.82,
    kind: 'peGreek',
    greek,
    hoverActions: greek === greeks[0],
  }));
  return [
    ...callSide,
    { key: 'cePrice', header: 'CE LTP', share: 1, kind: 'cePrice' },
    { key: 'strike', header: 'STRIKE', share: 1, kind: 'strike' },
    { key: 'pePrice', header: 'PE LTP', share: 1, kind: 'pePrice' },
    ...putSide,
  ];
}

export function getSelectedGreeks(selected: readonly GreekId[] | undefined): readonly GreekId[] {
  return selected && selected.length > 0 ? selected : defaultGreeks;
}

export function getChainColumns(view: ChainViewId, greeks: readonly GreekId[]): ChainColumn[] {
  if (view === 'oi') return oiColumns;
  if (view === 'greek') return greekColumns(getSelectedGreeks(greeks));
  return ltpColumns;
}

/** Minimum widths in px so the cells never squeeze below readability; the table scrolls instead. */
export function getChainMinWidths(view: ChainViewId, greekCount: number): { header: number; body: number } {
  if (view === 'greek') {
    const width = 340 + 130 * greekCount;
    return { header: width, body: width };
  }
  return { header: 700, body: 650 };
}

/** Call and put bars of every row share one scale: the largest OI on either side. */
export function getOiScale(rows: readonly ChainRowView[]): number {
  let largest = 0;
  for (const row of rows) {
    largest = Math.max(largest, row.ce_oi ?? 0, row.pe_oi ?? 0);
  }
  return largest > 0 ? largest : 1;
}

export function getOiBarPercent(oi: number | undefined, scale: number): number {
  if (!oi || oi <= 0 || scale <= 0) return 0;
  return Math.min(100, (oi / scale) * 100);
}

export function getStrikeText(strike: ChainRowView['strike']): string {
  return strike === null || strike === undefined || strike === '' ? '--' : String(strike);
}

/** Everything a chain row's drawing depends on. */
export interface ChainRowDrawInputs {
  row: ChainRowView;
  isAtm: boolean;
  ordersDisabled: boolean;
  position: number;
  view: ChainViewId;
  oiScale: number;
  selectedGreeks: readonly GreekId[];
  handlers: unknown;
}

const watchedRowFields = [
  'ce_price',
  'pe_price',
  'straddle',
  'ce_greeks',
  'pe_greeks',
  'ce_oi',
  'pe_oi',
  'ce_oi_change',
  'pe_oi_change',
] as const satisfies readonly (keyof ChainRowView)[];

/**
 * A row redraws only when a value it shows changed. Greeks records are compared by identity:
 * the store publishes a new record with each delta that carries greeks.
 */
export function areChainRowInputsEqual(prev: ChainRowDrawInputs, next: ChainRowDrawInputs): boolean {
  for (const field of watchedRowFields) {
    if (prev.row[field] !== next.row[field]) return false;
  }
  return (
    prev.isAtm === next.isAtm &&
    prev.ordersDisabled === next.ordersDisabled &&
    prev.position === next.position &&
    prev.view === next.view &&
    prev.oiScale === next.oiScale &&
    prev.selectedGreeks === next.selectedGreeks &&
    prev.handlers === next.handlers
  );
}

/** One remembered vertical scroll offset per index, for the life of the window. */
export class ScrollMemory {
  private readonly offsets = new Map<string, number>();

  remember(index: string, offset: number): void {
    this.offsets.set(index, offset);
  }

  getOffset(index: string): number {
    return this.offsets.get(index) ?? 0;
  }
}
