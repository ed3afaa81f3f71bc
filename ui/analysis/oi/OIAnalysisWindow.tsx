// The OI analysis window: its own store and market data stream, a header with the index,
// expiry and the day's figures, and a resizable grid of the OI table and three charts.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Group, Panel, Separator } from 'react-resizable-panels';
import { useStore } from 'zustand';
import { offThreadSocketFactory, type WorkerLike } from '../../services/offThreadSocket';
import { createMarketDataStream } from '../../services/streamClient';
import { formatExpiryKey } from '../../terminal/format';
import { MaxPainCard, OiTimeCard, OpenInterestCard } from './OICharts';
import { OITable } from './OITable';
import { createOIAnalysisStore, type OIAnalysisStore, type OIIndex } from './oiAnalysisStore';
import { formatSpot, formatTotalOi, getOiTotals, getPcrFigure, getSpotAtmStrike } from './oiMath';
import { createHistoryLoader, createOIRequest, refreshFromDb, runOIStartup, switchIndex, wireOIStream, type OIRequest } from './oiStartup';
import { strikeViewKey } from './strikeSelection';
import { useOIView } from './useOIView';
import './oiAnalysis.css';

function ExpirySelector({ expiries, selected, onSelect }: { expiries: string[]; selected: string | null; onSelect: (expiry: string) => void }) {
  const [open, setOpen] = useState(false);
  const area = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return undefined;
    const onDown = (event: MouseEvent) => {
      if (area.current && !area.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);
  return (
    <div className="oi-dropdown" ref={area}>
      <button type="button" className="oi-btn" title="Select expiry" onClick={() => setOpen((o) => !o)}>
        <span className="oi-muted">Expiry</span> {selected !== null ? formatExpiryKey(selected) : 'Select Expiry'} {open ? '▲' : '▼'}
      </button>
      {open && (
        <div className="oi-menu" role="menu">
          {expiries.map((expiry) => (
            <button
              key={expiry}
              type="button"
              role="menuitem"
              className="oi-menu-item"
              onClick={() => {
                onSelect(expiry);
                setOpen(false);
              }}
            >
              <span className="oi-check-mark">{expiry === selected ? '✓' : ''}</span>
              {formatExpiryKey(expiry)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function Figure({ label, value, className = '' }: { label: string; value: string; className?: string }) {
  return (
    <div className="oi-figure">
      <span className="oi-figure-label">{label}</span>
      <span className={`oi-figure-value ${className}`} data-figure={label}>
        {value}
      </span>
    </div>
  );
}

function Card({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section className="oi-card" aria-label={title}>
      <h2 className="oi-card-title">{title}</h2>
      <div className="oi-card-body">{children}</div>
    </section>
  );
}

function WaitingScreen() {
  return (
    <div className="oi-waiting">
      <div className="oi-waiting-icon">📊</div>
      <div>Waiting for OI data...</div>
      <div className="oi-muted">Make sure OI subscription is enabled at startup</div>
    </div>
  );
}

// The window's socket lives in a worker that digests the stream for it (oiStreamDigest.ts).
function startOISocketWorker(): WorkerLike {
  return new Worker(new URL('./oiSocketWorker.ts', import.meta.url), { type: 'module', name: 'oi-market-data-socket' }) as unknown as WorkerLike;
}

interface OIAnalysisWindowProps {
  /** Tests and the bench bring their own; the window makes one otherwise. */
  store?: OIAnalysisStore;
  request?: OIRequest;
  connectStream?: boolean;
}

export default function OIAnalysisWindow({ store: given, request: givenRequest, connectStream = true }: OIAnalysisWindowProps) {
  const [store] = useState(() => given ?? createOIAnalysisStore());
  const [request] = useState(() => givenRequest ?? createOIRequest());
  const [history] = useState(() => createHistoryLoader({ store, request }));

  useEffect(() => {
    if (!connectStream) return undefined;
    const stream = createMarketDataStream({ createSocket: offThreadSocketFactory(startOISocketWorker) });
    const unwire = wireOIStream(stream, store);
    stream.connect();
    return () => {
      unwire();
      stream.disconnect();
    };
  }, [store, connectStream]);

  useEffect(() => {
    void runOIStartup({ store, request, history });
  }, [store, request, history]);

  const view = useOIView(store);
  const connected = useStore(store, (s) => s.isConnected);
  const mode = useStore(store, (s) => s.oiViewMode);
  const { rows, spot, index } = view;
  const atmStrike = useMemo(() => getSpotAtmStrike(rows, spot), [rows, spot]);
  const pcr = useMemo(() => getPcrFigure(rows), [rows]);
  const total = useMemo(() => {
    const { ce, pe } = getOiTotals(rows);
    return ce + pe;
  }, [rows]);

  const selectIndex = (next: OIIndex) => {
    switchIndex(store, next);
    // The day record keeps the shown index's series; the other index's come from the service.
    const expiry = store.getState().selectedExpiry;
    if (expiry !== null) void history.load(next, expiry);
  };

  return (
    <main className="oi-window">
      <header className="oi-header">
        <div className="oi-header-left">
          <h1 className="oi-title">OI Analysis</h1>
          <div className="oi-toggle" role="group" aria-label="Index">
            {(['NIFTY', 'SENSEX'] as const).map((name) => (
              <button key={name} type="button" className={`oi-btn${index === name ? ' oi-btn-active' : ''}`} onClick={() => selectIndex(name)}>
                {name}
              </button>
            ))}
          </div>
          {view.expiries.length > 0 && <ExpirySelector expiries={view.expiries} selected={view.expiry} onSelect={(e) => store.getState().setSelectedExpiry(e)} />}
          <Figure label="Spot" value={formatSpot(spot)} />
          <Figure label="PCR" value={pcr.text} className={`oi-pcr-${pcr.tone}`} />
          <Figure label="Total OI" value={formatTotalOi(total)} />
        </div>
        <div className="oi-header-right">
          <button type="button" className="oi-btn" title="Refresh OI data from database" onClick={() => void refreshFromDb({ store, request })}>
            ↻ Refresh DB
          </button>
          <span className={`oi-live ${connected ? 'oi-live-on' : 'oi-live-off'}`}>
            <span className="oi-live-dot" />
            {connected ? 'Live' : 'Connecting...'}
          </span>
        </div>
      </header>
      {rows.length === 0 ? (
        <WaitingScreen />
      ) : (
        // The split sizes are the window's own and start afresh with each opening.
        <div className="oi-body">
          <Group orientation="horizontal" className="oi-grid">
            <Panel defaultSize="50" minSize="20" maxSize="80">
              <Card title="OI Table">
                <OITable rows={rows} baseline={view.baseline} atmStrike={atmStrike} />
              </Card>
            </Panel>
            <Separator className="oi-split oi-split-column" />
            <Panel>
              <Group orientation="vertical" className="oi-stack">
                <Panel defaultSize="34" minSize="20" maxSize="80">
                  <Card title="OI vs Time">
                    <OiTimeCard
                      rows={rows}
                      spot={spot}
                      indexName={index}
                      baseline={view.baseline}
                      series={view.series}
                      spotHistory={view.spotHistory}
                      mode={mode}
                      setMode={(m) => store.getState().setOiViewMode(m)}
                      view={strikeViewKey(index, view.expiry)}
                    />
                  </Card>
                </Panel>
                <Separator className="oi-split oi-split-row" />
                <Panel defaultSize="33" minSize="5">
                  <Card title="Open Interest">
                    <OpenInterestCard rows={rows} atmStrike={atmStrike} spot={spot} indexName={index} view={`${index} ${view.expiry}`} />
                  </Card>
                </Panel>
                <Separator className="oi-split oi-split-row" />
                <Panel defaultSize="33" minSize="20" maxSize="80">
                  <Card title="Max Pain">
                    <MaxPainCard rows={rows} spot={spot} view={`${index} ${view.expiry}`} />
                  </Card>
                </Panel>
              </Group>
            </Panel>
          </Group>
        </div>
      )}
    </main>
  );
}
