// The dashboard's cells for one to six charts, with split bars the user drags. Charts are not
// drawn inside the cells: each chart sits in one layer above them, placed over its cell, so
// that a change of layout (a chart added or removed) never remounts the other charts and
// they keep their data, timeframe and indicators.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Group, Panel, Separator, useGroupRef, useIsResizing, type Layout } from 'react-resizable-panels';

export interface CellRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

const MIN = '20';
const MAX = '80';
const STRIP_HEIGHT = 200;
const SAME = 0.01;
const ROW_IDS = ['dash-row-top', 'dash-row-bottom'] as const;

type Register = (id: number, element: HTMLDivElement | null) => void;

function Cell({ id, register }: { id: number; register: Register }) {
  const ref = useCallback((element: HTMLDivElement | null) => register(id, element), [id, register]);
  return <div className="dash-cell" data-cell={id} ref={ref} />;
}

function Bar({ direction }: { direction: 'column' | 'row' }) {
  return <Separator className={`dash-split dash-split-${direction}`} />;
}

/** A two-cell row whose split follows the shared vertical ratio (for the rows of four and more). */
function SyncedRow({ ids, vertical, onVertical, register, rowId }: { ids: [number, number]; vertical: number; onVertical: (v: number) => void; register: Register; rowId: string }) {
  const groupRef = useGroupRef();
  // A changing default would re-register the panel mid-drag; the ratio follows through setLayout.
  const [initial] = useState(() => String(vertical));
  // The row being dragged is left alone; the other follows it as the pointer moves.
  const dragging = useIsResizing(rowId);
  useEffect(() => {
    const group = groupRef.current;
    if (!group || dragging) return;
    const now = group.getLayout().left;
    if (now === undefined || Math.abs(now - vertical) > SAME) group.setLayout({ left: vertical, right: 100 - vertical });
  }, [vertical, groupRef, dragging]);
  return (
    <Group id={rowId} orientation="horizontal" groupRef={groupRef} onLayoutChange={(layout: Layout) => {
        if (layout.left !== undefined) onVertical(layout.left);
      }}>
      <Panel id="left" defaultSize={initial} minSize={MIN} maxSize={MAX}>
        <Cell id={ids[0]} register={register} />
      </Panel>
      <Bar direction="column" />
      <Panel id="right">
        <Cell id={ids[1]} register={register} />
      </Panel>
    </Group>
  );
}

function Cells({ ids, register }: { ids: readonly number[]; register: Register }) {
  // Ratios start at a half each time the window opens and are not saved.
  const [vertical, setVertical] = useState(50);
  const onVertical = useCallback((value: number) => setVertical((current) => (Math.abs(current - value) > SAME ? value : current)), []);
  if (ids.length === 1) return <Cell id={ids[0]} register={register} />;
  if (ids.length === 2) {
    return (
      <Group orientation="horizontal">
        <Panel defaultSize="50" minSize={MIN} maxSize={MAX}>
          <Cell id={ids[0]} register={register} />
        </Panel>
        <Bar direction="column" />
        <Panel>
          <Cell id={ids[1]} register={register} />
        </Panel>
      </Group>
    );
  }
  if (ids.length === 3) {
    return (
      <Group orientation="horizontal">
        <Panel defaultSize="50" minSize={MIN} maxSize={MAX}>
          <Cell id={ids[0]} register={register} />
        </Panel>
        <Bar direction="column" />
        <Panel>
          <Group orientation="vertical">
            <Panel defaultSize="50" minSize={MIN} maxSize={MAX}>
              <Cell id={ids[1]} register={register} />
            </Panel>
            <Bar direction="row" />
            <Panel>
              <Cell id={ids[2]} register={register} />
            </Panel>
          </Group>
        </Panel>
      </Group>
    );
  }
  return (
    <div className="dash-stack">
      <div className="dash-rows">
        <Group orientation="vertical">
          <Panel defaultSize="50" minSize={MIN} maxSize={MAX}>
            <SyncedRow rowId={ROW_IDS[0]} ids={[ids[0], ids[1]]} vertical={vertical} onVertical={onVertical} register={register} />
          </Panel>
          <Bar direction="row" />
          <Panel>
            <SyncedRow rowId={ROW_IDS[1]} ids={[ids[2], ids[3]]} vertical={vertical} onVertical={onVertical} register={register} />
          </Panel>
        </Group>
      </div>
      {ids.slice(4).map((id) => (
        <div key={id} className="dash-strip" style={{ height: STRIP_HEIGHT }}>
          <Cell id={id} register={register} />
        </div>
      ))}
    </div>
  );
}

export interface ChartLayoutProps {
  ids: readonly number[];
  renderChart: (id: number) => ReactNode;
}

export function ChartLayout({ ids, renderChart }: ChartLayoutProps) {
  const areaRef = useRef<HTMLDivElement>(null);
  const cells = useRef(new Map<number, HTMLDivElement>());
  const observer = useRef<ResizeObserver | null>(null);
  const [rects, setRects] = useState<Record<number, CellRect>>({});

  const measure = useCallback(() => {
    const area = areaRef.current;
    if (!area) return;
    const origin = area.getBoundingClientRect();
    const next: Record<number, CellRect> = {};
    for (const [id, element] of cells.current) {
      const box = element.getBoundingClientRect();
      next[id] = { left: box.left - origin.left, top: box.top - origin.top, width: box.width, height: box.height };
    }
    setRects((current) => (sameRects(current, next) ? current : next));
  }, []);

  const register = useCallback<Register>(
    (id, element) => {
      const previous = cells.current.get(id);
      if (previous && previous !== element) observer.current?.unobserve(previous);
      if (element) {
        cells.current.set(id, element);
        observer.current?.observe(element);
      } else if (previous) {
        cells.current.delete(id);
      }
    },
    [],
  );

  useLayoutEffect(() => {
    observer.current = new ResizeObserver(() => measure());
    if (areaRef.current) observer.current.observe(areaRef.current);
    for (const element of cells.current.values()) observer.current.observe(element);
    return () => observer.current?.disconnect();
  }, [measure]);

  // A new layout moves cells without always resizing them.
  useLayoutEffect(() => measure(), [ids, measure]);

  return (
    <div className="dash-area" ref={areaRef}>
      <div className="dash-cells">
        <Cells ids={ids} register={register} />
      </div>
      {ids.map((id) => {
        const rect = rects[id];
        return (
          <div
            key={id}
            className="dash-chart"
            data-chart-id={id}
            style={rect ? { left: rect.left, top: rect.top, width: rect.width, height: rect.height } : { visibility: 'hidden' }}
          >
            {renderChart(id)}
          </div>
        );
      })}
    </div>
  );
}

function sameRects(a: Record<number, CellRect>, b: Record<number, CellRect>): boolean {
  const keys = Object.keys(b);
  if (Object.keys(a).length !== keys.length) return false;
  return keys.every((key) => {
    const x = a[Number(key)];
    const y = b[Number(key)];
    return x !== undefined && x.left === y.left && x.top === y.top && x.width === y.width && x.height === y.height;
  });
}
