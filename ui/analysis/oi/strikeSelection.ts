// The OI vs Time strike choice belongs to the index and expiry it was made for: NIFTY's
// "25850 CE" names no SENSEX leg, so carrying it over a switch would leave the chart with
// only the spot line. Each view keeps its own choice and gets it back on return.

/** Selected series keys per index and expiry, in the order they were chosen. */
export type StrikeSelections = Readonly<Record<string, readonly string[]>>;

export function strikeViewKey(index: string, expiry: string | null): string {
  return `${index}|${expiry ?? ''}`;
}

const none: readonly string[] = [];

/** The view's own choice; empty when nothing was chosen for it yet, which brings its default. */
export function getViewSelection(selections: StrikeSelections, view: string): readonly string[] {
  return selections[view] ?? none;
}

/** A new map with the view's choice replaced and every other view's left as it was. */
export function withViewSelection(selections: StrikeSelections, view: string, selection: readonly string[]): StrikeSelections {
  if (selections[view] === selection) return selections;
  return { ...selections, [view]: selection };
}
