// Which window this page is. Inside the host every window loads the same start page
// (unknown paths answer with it), so the address alone decides what to render.
export type WindowView = 'terminal' | 'dashboard' | 'oi-analysis' | 'backtest';

const analysisViews: readonly WindowView[] = ['dashboard', 'oi-analysis', 'backtest'];

function asView(text: string | null): WindowView | null {
  if (!text) return null;
  const wanted = text.toLowerCase();
  return analysisViews.find((view) => view === wanted) ?? null;
}

/** The query form ("/?view=backtest") wins over the path form ("/backtest"). */
export function getWindowView(location: { pathname: string; search: string }): WindowView {
  const fromQuery = asView(new URLSearchParams(location.search).get('view'));
  if (fromQuery) return fromQuery;
  const firstSegment = location.pathname.split('/').filter(Boolean)[0] ?? null;
  return asView(firstSegment) ?? 'terminal';
}
