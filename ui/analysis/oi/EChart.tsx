import { useEffect, useRef } from 'react';
import { init } from './echartsKit';
import type { ChartOption } from './oiChartOptions';
import { createRedrawPacer, type RedrawPacer } from './redrawPacer';

interface EChartProps {
  option: ChartOption;
  label: string;
  /** Shortest time between two redraws while data streams in; 0 draws every option at once. */
  paceMs?: number;
  /** What the chart shows (index and expiry): a new view is drawn without waiting. */
  view?: string;
}

/**
 * One chart that lives as long as its card: made once, given each new option as a whole
 * (series replaced, not merged), sized with its card, disposed with it.
 */
export function EChart({ option, label, paceMs = 0, view }: EChartProps) {
  const holder = useRef<HTMLDivElement>(null);
  const pacer = useRef<RedrawPacer<ChartOption> | null>(null);

  useEffect(() => {
    const element = holder.current;
    if (!element) return undefined;
    const made = init(element, undefined, { renderer: 'canvas' });
    const paced = createRedrawPacer<ChartOption>((next) => made.setOption(next, { replaceMerge: ['series'], lazyUpdate: true }), paceMs);
    pacer.current = paced;
    const resize = new ResizeObserver(() => made.resize());
    resize.observe(element);
    return () => {
      resize.disconnect();
      paced.dispose();
      made.dispose();
      pacer.current = null;
    };
  }, [paceMs]);

  useEffect(() => {
    pacer.current?.offer(option, view);
  }, [option, view]);

  return <div ref={holder} className="oi-chart" role="img" aria-label={label} data-chart={label} />;
}
