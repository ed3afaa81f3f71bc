import { getWindowView, type WindowView } from './windowView';

const windowTitles: Record<WindowView, string> = {
  terminal: 'Kestrel Zudadi',
  dashboard: 'Chart Dashboard',
  'oi-analysis': 'OI Analysis',
  backtest: 'Backtest Lab',
};

export function RootSwitch() {
  const view = getWindowView(window.location);
  return (
    <main className="window-shell" data-window-view={view}>
      <h1 className="window-title">{windowTitles[view]}</h1>
    </main>
  );
}
