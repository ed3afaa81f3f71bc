import { useEffect, useRef } from 'react';
import { echarts, type ChartOption } from './echartsSetup';

/** One echarts canvas that fills its box; a new option replaces the drawn one. */
export function EChart({ option, label }: { option: ChartOption; label: string }) {
  const boxRef = useRef<HTMLDivElement>(null);
  const chartRef = useRef<echarts.ECharts | null>(null);

  useEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    const chart = echarts.init(box, undefined, { renderer: 'canvas' });
    chartRef.current = chart;
    // The column is resized by its drag bars and hidden while another panel takes it.
    const observer = new ResizeObserver(() => chart.resize());
    observer.observe(box);
    return () => {
      observer.disconnect();
      chart.dispose();
      chartRef.current = null;
    };
  }, []);

  useEffect(() => {
    chartRef.current?.setOption(option, { notMerge: true, lazyUpdate: true });
  }, [option]);

  return <div ref={boxRef} className="echart-box" role="img" aria-label={label} />;
}
