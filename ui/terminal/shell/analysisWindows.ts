// Opening the analysis windows: inside the host one window per label (shown and focused
// when it exists), in a browser a new tab that cannot reach back to this one.
import type { HostWindow, HostWindowOptions } from '../../services/host';

export type AnalysisWindowId = 'dashboard' | 'oiAnalysis' | 'backtest';

interface AnalysisWindowSpec extends HostWindowOptions {
  label: string;
  failLog: string;
  failToast: string;
  errorLog: string;
  errorToast: string;
}

export const analysisWindows: Record<AnalysisWindowId, AnalysisWindowSpec> = {
  dashboard: {
    label: 'chart-dashboard',
    url: '/?view=dashboard',
    title: 'XTS Chart Dashboard',
    width: 1500,
    height: 940,
    minWidth: 1100,
    minHeight: 700,
    failLog: '[App] Failed to open dashboard window:',
    failToast: 'Failed to open chart dashboard window',
    errorLog: '[App] Dashboard open failed:',
    errorToast: 'Unable to open chart dashboard',
  },
  oiAnalysis: {
    label: 'oi-analysis',
    url: '/?view=oi-analysis',
    title: 'XTS OI Analysis',
    width: 1500,
    height: 940,
    minWidth: 1100,
    minHeight: 700,
    failLog: '[App] Failed to open OI Analysis window:',
    failToast: 'Failed to open OI Analysis window',
    errorLog: '[App] OI Analysis open failed:',
    errorToast: 'Unable to open OI Analysis',
  },
  backtest: {
    label: 'strategy-backtest',
    url: '/?view=backtest',
    title: 'Strategy Backtest Lab',
    width: 1500,
    height: 940,
    minWidth: 1100,
    minHeight: 720,
    failLog: '[App] Failed to open backtest window:',
    failToast: 'Failed to open strategy backtest window',
    errorLog: '[App] Backtest open failed:',
    errorToast: 'Unable to open strategy backtest',
  },
};

export interface WindowOpenerDeps {
  insideHost: () => boolean;
  getWindowByLabel: (label: string) => Promise<Pick<HostWindow, 'show' | 'setFocus'> | null>;
  createHostWindow: (label: string, options: HostWindowOptions) => Pick<HostWindow, 'onError'>;
  openTab: (url: string) => void;
  showToast: (message: string, kind: 'error') => void;
  logError?: (...parts: unknown[]) => void;
}

export async function openAnalysisWindow(id: AnalysisWindowId, deps: WindowOpenerDeps): Promise<void> {
  const spec = analysisWindows[id];
  const logError = deps.logError ?? console.error;
  if (!deps.insideHost()) {
    deps.openTab(spec.url);
    return;
  }
  try {
    const existing = await deps.getWindowByLabel(spec.label);
    if (existing) {
      await existing.show();
      await existing.setFocus();
      return;
    }
    const { url, title, width, height, minWidth, minHeight } = spec;
    const created = deps.createHostWindow(spec.label, { url, title, width, height, minWidth, minHeight, resizable: true, center: true });
    created.onError((message) => {
      logError(spec.failLog, message);
      deps.showToast(spec.failToast, 'error');
    });
  } catch (error) {
    logError(spec.errorLog, error);
    deps.showToast(spec.errorToast, 'error');
  }
}

/** A browser tab with no opener and no referrer. */
export function openBrowserTab(url: string): void {
  window.open(url, '_blank', 'noopener,noreferrer');
}
