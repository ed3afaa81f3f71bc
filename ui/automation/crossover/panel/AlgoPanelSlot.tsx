import { lazy, Suspense, useState } from 'react';
import { useStore } from 'zustand';
import { rightPanelStore } from '../../../terminal/shell/rightPanelStore';
import { algoEngine, algoStore } from '../terminalAlgo';
import { countEnabledTags } from './algoPanelRules';

// The panel's own chunk: the terminal starts without it and loads it the first time it opens.
const AlgoPanel = lazy(() => import('./AlgoPanel').then((module) => ({ default: module.AlgoPanel })));

/**
 * The algo panel's place in the right-hand column. It mounts the panel the first time the
 * trader opens it and keeps it alive (hidden) afterwards, as the other panels there are.
 */
export function AlgoPanelSlot() {
  const shown = useStore(rightPanelStore, (s) => s.rightPanel === 'algo');
  const [opened, setOpened] = useState(shown);
  if (shown && !opened) setOpened(true);
  if (!opened) return null;
  return (
    <div className="right-column" style={shown ? undefined : { display: 'none' }}>
      <Suspense fallback={<div className="panel-empty">Loading…</div>}>
        <AlgoPanel store={algoStore} controls={algoEngine} />
      </Suspense>
    </div>
  );
}

/** The top bar's algo item: shown flag, count of running tags and the toggle. */
export function useAlgoToggle() {
  const shown = useStore(rightPanelStore, (s) => s.rightPanel === 'algo');
  const activeCount = useStore(algoStore, (s) => countEnabledTags(s.tags));
  return { shown, activeCount, toggle: toggleAlgoPanel };
}

const toggleAlgoPanel = () => rightPanelStore.getState().toggleRightPanel('algo');
