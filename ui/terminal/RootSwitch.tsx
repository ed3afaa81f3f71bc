import { lazy, Suspense } from 'react';
import { SettingsProvider } from '../state/SettingsContext';
import { ErrorScreenGuard } from './shell/ErrorScreenGuard';
import { TerminalWindow } from './TerminalWindow';
import { getWindowView, type WindowView } from './windowView';

// The analysis windows arrive with their own work; until then each shows only its name.
const analysisTitles: Record<Exclude<WindowView, 'terminal'>, string> = {
  dashboard: 'Chart Dashboard',
  'oi-analysis': 'OI Analysis',
  backtest: 'Backtest Lab',
};

// Each analysis window is a chunk of its own, so the terminal's start bundle never carries it.
const BacktestLab = lazy(() => import('../analysis/backtest/BacktestLab'));

export function RootSwitch() {
  const view = getWindowView(window.location);
  return (
    <ErrorScreenGuard>
      {/* The view name on the outermost element tells tools (and the host's window test)
          which window rendered, whatever the window is showing at the moment. */}
      <div className="window-root" data-window-view={view}>
        {view === 'terminal' ? (
          <SettingsProvider>
            <TerminalWindow />
          </SettingsProvider>
        ) : view === 'backtest' ? (
          <Suspense fallback={null}>
            <BacktestLab />
          </Suspense>
        ) : (
          <main className="window-shell">
            <h1 className="window-title">{analysisTitles[view]}</h1>
          </main>
        )}
      </div>
    </ErrorScreenGuard>
  );
}
