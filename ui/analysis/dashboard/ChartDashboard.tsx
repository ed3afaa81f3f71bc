// The multi-chart dashboard window: up to six charts on one market data stream of its own.
import { useEffect, useMemo, useState } from 'react';
import { useStore } from 'zustand';
import { isRecord } from '../../services/fieldReading';
import { globalFetch, requestJson, trimBase } from '../../services/httpJson';
import { marketDataPaths } from '../../services/marketDataRequests';
import { getServiceAddresses } from '../../services/serviceAddresses';
import { createStreamFilterSource, filteredSocketFactory } from '../../services/filteredSocket';
import { createMarketDataStream } from '../../services/streamClient';
import type { StreamFilter } from '../../services/streamFilter';
import { readText, writeJson } from '../../state/persistentStorage';
import { CandlestickChart } from '../chart/CandlestickChart';
import { CHART_EVENTS } from '../chart/liveTicks';
import { AddChartDialog } from './AddChartDialog';
import { ChartLayout } from './ChartLayout';
import { createDashboardStore, MAX_CHARTS, readStrikeList, type ChartChoice, type DashboardStore } from './dashboardStore';
import './dashboard.css';

async function loadStrikeLists(store: DashboardStore): Promise<void> {
  const base = trimBase(getServiceAddresses().marketDataBaseUrl);
  const outcome = await requestJson(globalFetch, `${base}${marketDataPaths.data()}`, { method: 'GET', mapHttpErrors: true });
  if (outcome.kind !== 'answer' || !isRecord(outcome.body)) {
    const error = outcome.kind === 'no-answer' ? outcome.error : new Error(outcome.kind === 'http-error' ? `HTTP ${outcome.status}` : 'answer is not a JSON record');
    console.error('Failed to fetch option chain:', error);
    return;
  }
  store.getState().setStrikes('NIFTY', readStrikeList(outcome.body, 'NIFTY'));
  store.getState().setStrikes('SENSEX', readStrikeList(outcome.body, 'SENSEX'));
}

function chartStreamFilter(charts: readonly { instrumentId: number }[]): StreamFilter {
  return { events: CHART_EVENTS, instruments: charts.map((entry) => entry.instrumentId) };
}

function ChartIcon() {
  return (
    <svg className="dash-icon" viewBox="0 0 24 24" width="18" height="18" aria-hidden="true">
      <path d="M3 3v18h18" fill="none" stroke="currentColor" strokeWidth="2" />
      <path d="M7 15l4-5 3 3 5-7" fill="none" stroke="#26a69a" strokeWidth="2" />
    </svg>
  );
}

export default function ChartDashboard() {
  const store = useMemo(() => createDashboardStore({ readText, write: writeJson }), []);
  // The charts need the prices of their own instruments only; under a full subscription that is
  // a handful of the thousands of messages a second, so the socket's worker drops the rest.
  const filters = useMemo(() => createStreamFilterSource(chartStreamFilter(store.getState().charts)), [store]);
  const stream = useMemo(() => createMarketDataStream({ createSocket: filteredSocketFactory(filters) }), [filters]);
  const charts = useStore(store, (s) => s.charts);
  const strikes = useStore(store, (s) => s.strikes);
  const [dialogOpen, setDialogOpen] = useState(false);
  // The dialog's choices stay as they were while the window is open.
  const [choice, setChoice] = useState<ChartChoice>({ index: 'NIFTY', strike: 'SPOT', optionType: 'CE' });

  useEffect(() => {
    filters.set(chartStreamFilter(charts));
  }, [filters, charts]);

  useEffect(() => {
    stream.connect();
    return () => stream.disconnect();
  }, [stream]);

  useEffect(() => {
    void loadStrikeLists(store);
  }, [store]);

  useEffect(() => {
    document.title = 'XTS Chart Dashboard';
  }, []);

  const byId = useMemo(() => new Map(charts.map((entry) => [entry.id, entry])), [charts]);
  const ids = useMemo(() => charts.map((entry) => entry.id), [charts]);
  const full = charts.length >= MAX_CHARTS;

  const add = () => {
    if (store.getState().addChart(choice)) setDialogOpen(false);
  };

  return (
    <main className="dash-window">
      <header className="dash-header">
        <ChartIcon />
        <h1>Multi-Chart Dashboard</h1>
        <span className="dash-count">({charts.length} charts)</span>
        <button type="button" className="primary" disabled={full} onClick={() => setDialogOpen(true)}>
          Add Chart
        </button>
      </header>
      {charts.length === 0 ? (
        <div className="dash-empty">
          <ChartIcon />
          <p>No charts added yet</p>
          <button type="button" className="primary" onClick={() => setDialogOpen(true)}>
            Add Your First Chart
          </button>
        </div>
      ) : (
        <ChartLayout
          ids={ids}
          renderChart={(id) => {
            const entry = byId.get(id);
            if (!entry) return null;
            return (
              <CandlestickChart
                instrumentId={entry.instrumentId}
                underlying={entry.underlying}
                optionType={entry.optionType}
                strike={entry.strike}
                stream={stream}
                onClose={() => store.getState().removeChart(entry.id)}
              />
            );
          }}
        />
      )}
      {dialogOpen && (
        <AddChartDialog choice={choice} strikes={strikes[choice.index]} onChoice={setChoice} onAdd={add} onClose={() => setDialogOpen(false)} />
      )}
    </main>
  );
}
