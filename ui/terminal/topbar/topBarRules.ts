// Small rules of the top bar: connection chips, badges and reordering of its items.

export interface ConnectionStatus {
  connected: boolean;
  status?: string | null;
}

/**
 * Green when connected; red when a status text says why not; amber while nothing is known yet,
 * and amber too when connected but no price has come for a while (a frozen feed looks live).
 */
export type ChipTone = 'live' | 'offline' | 'connecting' | 'stale';

export function getChipTone(status: ConnectionStatus, staleSeconds: number | null = null): ChipTone {
  if (status.connected) return staleSeconds === null ? 'live' : 'stale';
  return status.status ? 'offline' : 'connecting';
}

export function getStaleText(seconds: number): string {
  return `stale ${seconds}s`;
}

/** A toggle shows its count only while its panel is hidden. */
export function getToggleBadge(shown: boolean, activeCount: number): number | null {
  return !shown && activeCount > 0 ? activeCount : null;
}

export interface TopBarLayout {
  left: string[];
  right: string[];
}

/**
 * Drop of one item onto another of the same side: it takes that item's place and the others
 * shift. Anything else (itself, nothing, the other side) gives null: nothing changes.
 */
export function getReorderedLayout(
  layout: TopBarLayout,
  activeId: string,
  overId: string | null,
): TopBarLayout | null {
  if (!overId || overId === activeId) return null;
  for (const side of ['left', 'right'] as const) {
    const items = layout[side];
    const from = items.indexOf(activeId);
    const to = items.indexOf(overId);
    if (from === -1 && to === -1) continue;
    if (from === -1 || to === -1) return null;
    const moved = [...items];
    moved.splice(from, 1);
    moved.splice(to, 0, activeId);
    return { ...layout, [side]: moved };
  }
  return null;
}

export const spotInstruments = {
  NIFTY: 26000,
  SENSEX: 26065,
} as const;

export function formatSpot(value: number | null | undefined): string {
  return typeof value === 'number' && Number.isFinite(value) && value !== 0 ? value.toFixed(2) : '--';
}
