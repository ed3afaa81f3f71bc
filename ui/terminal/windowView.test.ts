import { describe, expect, it } from 'vitest';
import { getWindowView } from './windowView';

describe('getWindowView', () => {
  it.each([
    ['/', '', 'terminal'],
    ['/index.html', '', 'terminal'],
    ['/', '?view=dashboard', 'dashboard'],
    ['/', '?view=oi-analysis', 'oi-analysis'],
    ['/', '?view=backtest', 'backtest'],
    ['/dashboard', '', 'dashboard'],
    ['/oi-analysis', '', 'oi-analysis'],
    ['/backtest/', '', 'backtest'],
    ['/', '?view=unknown', 'terminal'],
    ['/somewhere-else', '', 'terminal'],
    ['/dashboard', '?view=backtest', 'backtest'],
  ])('%s%s is the %s window', (pathname, search, expected) => {
    expect(getWindowView({ pathname, search })).toBe(expected);
  });
});
