import { useCallback } from 'react';

interface ResizeBarProps {
  direction: 'column' | 'row';
  /** Called with the pointer movement in px since the previous move. */
  onMove: (movedPx: number) => void;
}

/** A drag bar between two areas; while held, the whole page shows the resize cursor. */
export function ResizeBar({ direction, onMove }: ResizeBarProps) {
  const start = useCallback(
    (event: React.MouseEvent) => {
      event.preventDefault();
      let last = direction === 'column' ? event.clientX : event.clientY;
      const body = document.body;
      const previousCursor = body.style.cursor;
      const previousSelect = body.style.userSelect;
      body.style.cursor = direction === 'column' ? 'col-resize' : 'row-resize';
      body.style.userSelect = 'none';
      const move = (moveEvent: MouseEvent) => {
        const now = direction === 'column' ? moveEvent.clientX : moveEvent.clientY;
        onMove(now - last);
        last = now;
      };
      const stop = () => {
        body.style.cursor = previousCursor;
        body.style.userSelect = previousSelect;
        window.removeEventListener('mousemove', move);
        window.removeEventListener('mouseup', stop);
      };
      window.addEventListener('mousemove', move);
      window.addEventListener('mouseup', stop);
    },
    [direction, onMove],
  );
  return (
    <div
      className={`resize-bar resize-bar-${direction}`}
      title="Drag to resize"
      role="separator"
      aria-orientation={direction === 'column' ? 'vertical' : 'horizontal'}
      onMouseDown={start}
    />
  );
}
