// The option chain panel alone in a real browser, fed the way the terminal feeds it: the
// chain comes from a store through the frame-sampled hook, so after an index switch the old
// index's rows are drawn for a moment before the new ones, exactly as in the window.
import { useCallback, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { createStore } from 'zustand/vanilla';
import type { ChainRow } from '../../state/optionChainStore';
import { OptionChainPanel } from '../../terminal/chain/OptionChainPanel';
import { useFrameSampled } from '../../terminal/shell/useFrameSampled';
import '../../terminal/terminal.css';

type Index = 'NIFTY' | 'SENSEX';

function rows(count: number, first: number, step: number, firstId: number): ChainRow[] {
  return Array.from({ length: count }, (_, k) => ({
    strike: first + k * step,
    ce_id: firstId + 2 * k,
    pe_id: firstId + 2 * k + 1,
    ce_price: 100 + k,
    pe_price: 100 - k / 2,
    straddle: 200 + k / 2,
  }));
}

const chains = createStore(() => ({ NIFTY: rows(120, 20000, 50, 1000), SENSEX: rows(8, 80000, 100, 5000) }));

function Harness() {
  const [index, setIndex] = useState<Index>('NIFTY');
  const select = useCallback((state: Record<Index, ChainRow[]>) => state[index], [index]);
  const chain = useFrameSampled(chains, select);
  (window as unknown as { switchIndex: (to: Index) => void }).switchIndex = setIndex;
  return (
    <OptionChainPanel
      chain={chain}
      selectedIndex={index}
      atmStrike={null}
      ordersDisabled
      view="ltp"
      selectedGreeks={['iv']}
      placeOrder={() => {}}
      placeStraddle={() => {}}
    />
  );
}

createRoot(document.getElementById('root')!).render(<Harness />);
