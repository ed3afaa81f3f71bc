// The terminal's chart tab: one chart panel on the terminal's own market data stream.
import { getTerminalMarketDataStream } from '../../terminal/shell/terminalMarketData';
import { CandlestickChart } from './CandlestickChart';

export interface ChartTabProps {
  instrumentId: number;
  optionType: string;
  strike: number | string;
  underlying: string;
  onClose: () => void;
}

export default function ChartTab(props: ChartTabProps) {
  return (
    <div className="chart-tab" role="tabpanel" aria-label="Chart">
      <CandlestickChart {...props} stream={getTerminalMarketDataStream()} />
    </div>
  );
}
