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

export function RootSwitch() {
  const view = getWindowView(window.location);
  return (
    <ErrorScreenGuard>
      {view === 'terminal' ? (
        <SettingsProvider>
          <TerminalWindow />
        </SettingsProvider>
      ) : (
        <main className="window-shell" data-window-view={view}>
          <h1 className="window-title">{analysisTitles[view]}</h1>
        </main>
      )}
    </ErrorScreenGuard>
  );
}
