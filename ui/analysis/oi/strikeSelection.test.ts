import { describe, expect, it } from 'vitest';
import { getViewSelection, strikeViewKey, withViewSelection, type StrikeSelections } from './strikeSelection';

const NIFTY_DEC = strikeViewKey('NIFTY', '2026-12-17');
const NIFTY_JAN = strikeViewKey('NIFTY', '2026-12-24');
const SENSEX_DEC = strikeViewKey('SENSEX', '2026-12-17');

type Step = { view: string; choose?: readonly string[]; expect: readonly string[] };

describe('strike selection per index and expiry', () => {
  it.each<[string, Step[]]>([
    [
      'a switch to another index shows nothing of the first one, and switching back restores it',
      [
        { view: NIFTY_DEC, choose: ['25850_CE', '25850_PE'], expect: ['25850_CE', '25850_PE'] },
        { view: SENSEX_DEC, expect: [] },
        { view: NIFTY_DEC, expect: ['25850_CE', '25850_PE'] },
      ],
    ],
    [
      'each index keeps its own choice across several switches',
      [
        { view: NIFTY_DEC, choose: ['25850_CE'], expect: ['25850_CE'] },
        { view: SENSEX_DEC, choose: ['84500_PE', '84600_CE'], expect: ['84500_PE', '84600_CE'] },
        { view: NIFTY_DEC, expect: ['25850_CE'] },
        { view: SENSEX_DEC, expect: ['84500_PE', '84600_CE'] },
      ],
    ],
    [
      'another expiry of the same index is a view of its own',
      [
        { view: NIFTY_DEC, choose: ['25850_CE'], expect: ['25850_CE'] },
        { view: NIFTY_JAN, expect: [] },
        { view: NIFTY_JAN, choose: ['26000_PE'], expect: ['26000_PE'] },
        { view: NIFTY_DEC, expect: ['25850_CE'] },
      ],
    ],
    [
      'clearing one view leaves the other views alone',
      [
        { view: NIFTY_DEC, choose: ['25850_CE'], expect: ['25850_CE'] },
        { view: SENSEX_DEC, choose: ['84500_PE'], expect: ['84500_PE'] },
        { view: SENSEX_DEC, choose: [], expect: [] },
        { view: NIFTY_DEC, expect: ['25850_CE'] },
      ],
    ],
  ])('%s', (_name, steps) => {
    let selections: StrikeSelections = {};
    for (const step of steps) {
      if (step.choose) selections = withViewSelection(selections, step.view, step.choose);
      expect(getViewSelection(selections, step.view)).toEqual(step.expect);
    }
  });

  it('replaces the map rather than changing it, and keeps it when nothing changed', () => {
    const chosen = ['25850_CE'];
    const before: StrikeSelections = { [NIFTY_DEC]: chosen };
    const after = withViewSelection(before, SENSEX_DEC, ['84500_PE']);
    expect(after).not.toBe(before);
    expect(before).toEqual({ [NIFTY_DEC]: chosen });
    expect(withViewSelection(before, NIFTY_DEC, chosen)).toBe(before);
  });

  it('tells a view with no expiry yet apart from one with an expiry', () => {
    expect(strikeViewKey('NIFTY', null)).not.toBe(strikeViewKey('NIFTY', '2026-12-17'));
    expect(strikeViewKey('NIFTY', '2026-12-17')).not.toBe(strikeViewKey('SENSEX', '2026-12-17'));
  });
});
