// Resizable splits of the terminal window, in percent of the size each is measured against.

export type SplitId = 'chainWidth' | 'ordersWidth' | 'upperHeight' | 'straddleHeight';

export const splitRanges: Record<SplitId, { initial: number; min: number; max: number }> = {
  chainWidth: { initial: 33, min: 30, max: 70 },
  ordersWidth: { initial: 48, min: 30, max: 70 },
  upperHeight: { initial: 50, min: 50, max: 85 },
  straddleHeight: { initial: 50, min: 30, max: 70 },
};

export type SplitSizes = Record<SplitId, number>;

export function getInitialSplits(): SplitSizes {
  return {
    chainWidth: splitRanges.chainWidth.initial,
    ordersWidth: splitRanges.ordersWidth.initial,
    upperHeight: splitRanges.upperHeight.initial,
    straddleHeight: splitRanges.straddleHeight.initial,
  };
}

/** One mouse move: the pixel movement as percent of the measured size, clamped to the range. */
export function moveSplit(split: SplitId, current: number, movedPx: number, measuredPx: number): number {
  const { min, max } = splitRanges[split];
  const moved = measuredPx > 0 ? (movedPx / measuredPx) * 100 : 0;
  return Math.min(max, Math.max(min, current + moved));
}

/** The upper area's height is measured against the frame minus the top bar's 60 px. */
export function getUpperMeasure(frameHeightPx: number): number {
  return Math.max(0, frameHeightPx - 60);
}

export function getLowerHeightPercent(upper: number): number {
  return 100 - upper - 10;
}
