import { describe, expect, it, vi } from 'vitest';
import { openAnalysisWindow, type WindowOpenerDeps } from './analysisWindows';

function hostWith(existing: Set<string>) {
  const shown: string[] = [];
  const errorListeners: Array<(message: string) => void> = [];
  const deps = {
    insideHost: () => true,
    getWindowByLabel: vi.fn(async (label: string) =>
      existing.has(label)
        ? { show: async () => void shown.push(`show ${label}`), setFocus: async () => void shown.push(`focus ${label}`) }
        : null,
    ),
    createHostWindow: vi.fn((label: string) => {
      existing.add(label);
      return { onError: (listener: (message: string) => void) => (errorListeners.push(listener), () => {}) };
    }),
    openTab: vi.fn(),
    showToast: vi.fn(),
    logError: vi.fn(),
  } satisfies WindowOpenerDeps;
  return { deps, shown, errorListeners };
}

describe('opening analysis windows', () => {
  it('creates the OI analysis window once and shows and focuses it the second time', async () => {
    const { deps, shown } = hostWith(new Set());
    await openAnalysisWindow('oiAnalysis', deps);
    await openAnalysisWindow('oiAnalysis', deps);
    expect(deps.createHostWindow).toHaveBeenCalledTimes(1);
    expect(deps.createHostWindow).toHaveBeenCalledWith('oi-analysis', {
      url: '/?view=oi-analysis',
      title: 'XTS OI Analysis',
      width: 1500,
      height: 940,
      minWidth: 1100,
      minHeight: 700,
      resizable: true,
      center: true,
    });
    expect(shown).toEqual(['show oi-analysis', 'focus oi-analysis']);
  });

  it('reports a creation failure of the host', async () => {
    const { deps, errorListeners } = hostWith(new Set());
    await openAnalysisWindow('backtest', deps);
    errorListeners[0]('no display');
    expect(deps.logError).toHaveBeenCalledWith('[App] Failed to open backtest window:', 'no display');
    expect(deps.showToast).toHaveBeenCalledWith('Failed to open strategy backtest window', 'error');
  });

  it('reports an exception while asking the host', async () => {
    const { deps } = hostWith(new Set());
    deps.getWindowByLabel.mockRejectedValueOnce(new Error('bridge gone'));
    await openAnalysisWindow('dashboard', deps);
    expect(deps.logError).toHaveBeenCalledWith('[App] Dashboard open failed:', expect.any(Error));
    expect(deps.showToast).toHaveBeenCalledWith('Unable to open chart dashboard', 'error');
  });

  it('opens a browser tab outside the host', async () => {
    const { deps } = hostWith(new Set());
    await openAnalysisWindow('dashboard', { ...deps, insideHost: () => false });
    expect(deps.openTab).toHaveBeenCalledWith('/?view=dashboard');
    expect(deps.getWindowByLabel).not.toHaveBeenCalled();
  });
});
