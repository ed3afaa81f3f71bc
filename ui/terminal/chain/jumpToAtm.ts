// The chain never scrolls by itself (a row must not move under a click), so the trader brings
// the ATM row back into view on request: a button over the list and Alt+A.

export interface AtmScrollInput {
  rows: readonly { strike?: number | string | null }[];
  atmStrike: number | null;
  rowHeight: number;
  /** The sticky column header above the rows, inside the scrolled box. */
  headerHeight: number;
  viewportHeight: number;
}

/** The scroll offset that puts the ATM row in the middle of the list, or null when there is none. */
export function getAtmScrollTop(input: AtmScrollInput): number | null {
  if (input.atmStrike === null) return null;
  const index = input.rows.findIndex((row) => row.strike !== null && row.strike !== undefined && row.strike !== '' && Number(row.strike) === input.atmStrike);
  if (index < 0) return null;
  const rowMiddle = input.headerHeight + index * input.rowHeight + input.rowHeight / 2;
  // The header covers the top of the box, so the middle of the rows' visible part is lower.
  const visibleMiddle = input.headerHeight + (input.viewportHeight - input.headerHeight) / 2;
  return Math.max(0, Math.round(rowMiddle - visibleMiddle));
}

/** Alt+A, whatever the keyboard layout prints for it. */
export function isJumpToAtmKey(event: Pick<KeyboardEvent, 'altKey' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'code'>): boolean {
  return event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey && event.code === 'KeyA';
}
