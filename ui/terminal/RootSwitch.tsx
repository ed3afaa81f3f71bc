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

// Each analysis window is its own chunk, loaded only by the window that shows it.
const OIAnalysisWindow = lazy(() => import('../analysis/oi/OIAnalysisWindow'));
const ChartDashboard = lazy(() => import('../analysis/dashboard/ChartDashboard'));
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
        ) : view === 'oi-analysis' ? (
          <Suspense fallback={null}>
            <OIAnalysisWindow />
          </Suspense>
        ) : view === 'dashboard' ? (
          <Suspense fallback={null}>
            <ChartDashboard />
          </Suspense>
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
