import { useEffect, useRef } from 'react';
import { init, type ECharts } from './echartsKit';
import type { ChartOption } from './oiChartOptions';

interface EChartProps {
  option: ChartOption;
  label: string;
}

/**
 * One chart that lives as long as its card: made once, given each new option as a whole
 * (series replaced, not merged), sized with its card, disposed with it.
 */
export function EChart({ option, label }: EChartProps) {
  const holder = useRef<HTMLDivElement>(null);
  const chart = useRef<ECharts | null>(null);

  useEffect(() => {
    const element = holder.current;
    if (!element) return undefined;
    const made = init(element, undefined, { renderer: 'canvas' });
    chart.current = made;
    const resize = new ResizeObserver(() => made.resize());
    resize.observe(element);
    return () => {
      resize.disconnect();
      made.dispose();
      chart.current = null;
    };
  }, []);

  useEffect(() => {
    chart.current?.setOption(option, { replaceMerge: ['series'], lazyUpdate: true });
  }, [option]);

  return <div ref={holder} className="oi-chart" role="img" aria-label={label} data-chart={label} />;
}
