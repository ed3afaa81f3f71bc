import type { ChartChoice, DashboardIndex, StrikeRow } from './dashboardStore';

export interface AddChartDialogProps {
  choice: ChartChoice;
  strikes: readonly StrikeRow[];
  onChoice: (choice: ChartChoice) => void;
  onAdd: () => void;
  onClose: () => void;
}

const INDEXES: readonly DashboardIndex[] = ['NIFTY', 'SENSEX'];

export function AddChartDialog({ choice, strikes, onChoice, onAdd, onClose }: AddChartDialogProps) {
  return (
    <div className="dash-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <div className="dash-dialog" role="dialog" aria-label="Add Chart">
        <header>
          <h2>Add Chart</h2>
          <button type="button" className="dash-close" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </header>
        <div className="dash-group">
          <label>Index</label>
          <div className="dash-buttons">
            {INDEXES.map((index) => (
              <button
                key={index}
                type="button"
                className={choice.index === index ? 'active' : ''}
                aria-pressed={choice.index === index}
                // Another index has other strikes, so the strike goes back to the spot.
                onClick={() => onChoice({ ...choice, index, strike: 'SPOT' })}
              >
                {index}
              </button>
            ))}
          </div>
        </div>
        <div className="dash-group">
          <label htmlFor="dash-strike">Strike</label>
          <select id="dash-strike" value={choice.strike} onChange={(event) => onChoice({ ...choice, strike: event.target.value })}>
            <option value="SPOT">SPOT (Index)</option>
            {strikes.map((row) => (
              <option key={row.strike} value={String(row.strike)}>
                {row.strike}
              </option>
            ))}
          </select>
        </div>
        {choice.strike !== 'SPOT' && (
          <div className="dash-group">
            <label>Option Type</label>
            <div className="dash-buttons">
              {(['CE', 'PE'] as const).map((type) => (
                <button
                  key={type}
                  type="button"
                  className={choice.optionType === type ? 'active' : ''}
                  aria-pressed={choice.optionType === type}
                  onClick={() => onChoice({ ...choice, optionType: type })}
                >
                  {type === 'CE' ? 'CE (Call)' : 'PE (Put)'}
                </button>
              ))}
            </div>
          </div>
        )}
        <footer>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="primary" onClick={onAdd}>
            Add Chart
          </button>
        </footer>
      </div>
    </div>
  );
}
