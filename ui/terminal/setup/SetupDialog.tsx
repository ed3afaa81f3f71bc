import { useEffect, useRef, useState } from 'react';
import type { MarketDataAnswer, MarketDataClient } from '../../services/marketDataClient';
import {
  buildSubscriptions,
  countInstruments,
  createEmptyRow,
  getConfiguredRows,
  getSavedEntries,
  hasSavedSubscription,
  isExpiryInUse,
  settleStrike,
  sortExpiriesByDate,
  type SetupRow,
} from './setupRules';

export type SetupClient = Pick<
  MarketDataClient,
  'generateMaster' | 'getUnderlyings' | 'getExpiries' | 'getStrikeRange' | 'getSavedSubscription' | 'subscribeInstruments'
>;

interface SetupDialogProps {
  client: SetupClient;
  onComplete: () => void;
  /** Pause between the success text and closing, so the trader can read it. */
  completeDelayMs?: number;
}

function list(answer: MarketDataAnswer, field: string): string[] {
  const value = answer[field];
  return Array.isArray(value) ? value.map(String) : [];
}

function num(answer: MarketDataAnswer, field: string): number {
  const value = Number(answer[field]);
  return Number.isFinite(value) ? value : 0;
}

function errorOf(answer: MarketDataAnswer, fallback: string): string {
  return typeof answer.error === 'string' && answer.error ? answer.error : fallback;
}

export function SetupDialog({ client, onComplete, completeDelayMs = 800 }: SetupDialogProps) {
  const [step, setStep] = useState<'init' | 'select'>('init');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [info, setInfo] = useState('');
  const [hasMaster, setHasMaster] = useState(false);
  const [underlyings, setUnderlyings] = useState<string[]>([]);
  const [hasSaved, setHasSaved] = useState(false);
  const [rows, setRows] = useState<SetupRow[]>([]);
  const [subscribeOi, setSubscribeOi] = useState(false);
  const nextRowId = useRef(1);

  const newRow = () => createEmptyRow(nextRowId.current++);
  const addRowWhenEmpty = () => setRows((current) => (current.length === 0 ? [newRow()] : current));
  const updateRow = (id: number, change: (row: SetupRow) => SetupRow) =>
    setRows((current) => current.map((row) => (row.id === id ? change(row) : row)));

  useEffect(() => {
    let alive = true;
    (async () => {
      try {
        const answer = await client.getUnderlyings();
        if (!alive) return;
        const found = list(answer, 'underlyings');
        if (answer.success && found.length > 0) {
          setHasMaster(true);
          setUnderlyings(found);
          setStep('select');
          addRowWhenEmpty();
        }
        const saved = await client.getSavedSubscription();
        if (alive && hasSavedSubscription(saved)) setHasSaved(true);
      } catch (caught) {
        console.error('Startup init error', caught);
      }
    })();
    return () => {
      alive = false;
    };
    // Opening runs once; the client does not change while the dialog is open.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  async function generate() {
    setBusy(true);
    setError('');
    setInfo('Fetching master data from XTS...');
    try {
      const answer = await client.generateMaster();
      if (!answer.success) {
        setError(errorOf(answer, 'Failed to generate master file'));
        return;
      }
      setInfo(`Saved ${num(answer, 'count')} instruments.`);
      setHasMaster(true);
      const found = await client.getUnderlyings();
      if (found.success) {
        setUnderlyings(list(found, 'underlyings'));
        setStep('select');
        addRowWhenEmpty();
      }
    } finally {
      setBusy(false);
    }
  }

  async function chooseUnderlying(id: number, underlying: string) {
    updateRow(id, (row) => ({ ...createEmptyRow(row.id), underlying }));
    if (!underlying) return;
    const answer = await client.getExpiries(underlying);
    if (answer.success) {
      updateRow(id, (row) => (row.underlying === underlying ? { ...row, expiries: list(answer, 'expiries') } : row));
    }
  }

  async function chooseExpiry(id: number, underlying: string, expiry: string) {
    updateRow(id, (row) => ({ ...row, expiry, strikeMin: 0, strikeMax: 0, range: { min: 0, max: 0 } }));
    if (!expiry) return;
    const answer = await client.getStrikeRange(underlying, expiry);
    if (answer.success) {
      const range = { min: num(answer, 'min'), max: num(answer, 'max') };
      updateRow(id, (row) =>
        row.expiry === expiry ? { ...row, range, strikeMin: range.min, strikeMax: range.max } : row,
      );
    }
  }

  async function loadLastSaved() {
    setBusy(true);
    setError('');
    try {
      const entries = getSavedEntries(await client.getSavedSubscription());
      if (entries.length === 0) {
        setError('No saved subscriptions found.');
        return;
      }
      const loaded = await Promise.all(
        entries.map(async (entry): Promise<SetupRow> => {
          const [expiries, range] = await Promise.all([
            client.getExpiries(entry.underlying),
            client.getStrikeRange(entry.underlying, entry.expiry),
          ]);
          return {
            id: nextRowId.current++,
            underlying: entry.underlying,
            expiry: entry.expiry,
            strikeMin: entry.strike_min,
            strikeMax: entry.strike_max,
            expiries: expiries.success ? list(expiries, 'expiries') : [],
            range: { min: num(range, 'min'), max: num(range, 'max') },
          };
        }),
      );
      setRows(loaded);
      setStep('select');
    } catch (caught) {
      setError(`Failed to load previous selection: ${caught instanceof Error ? caught.message : String(caught)}`);
    } finally {
      setBusy(false);
    }
  }

  async function subscribeAll() {
    const configured = getConfiguredRows(rows);
    if (configured.length === 0) {
      setError('Please configure at least one subscription.');
      return;
    }
    setBusy(true);
    setError('');
    setInfo(`Subscribing to ${configured.length} configurations...`);
    try {
      const answer = await client.subscribeInstruments(buildSubscriptions(rows), subscribeOi);
      if (answer.success) {
        setInfo(`Success! Subscribed to ${num(answer, 'count')} instruments.`);
        setTimeout(onComplete, completeDelayMs);
      } else {
        setError(errorOf(answer, 'Subscription failed.'));
      }
    } finally {
      setBusy(false);
    }
  }

  const count = countInstruments(rows);

  return (
    <div className="modal-backdrop">
      <div className="modal setup-dialog" role="dialog" aria-modal="true" aria-labelledby="setup-title">
        <h2 id="setup-title">Market Data Setup</h2>
        {error ? <div className="setup-error" role="alert">{error}</div> : info ? <div className="setup-info">{info}</div> : null}

        {step === 'init' && !hasMaster && (
          <div className="setup-step">
            <p>Master file is missing. Please generate it to continue.</p>
            <button type="button" className="btn btn-primary" disabled={busy} onClick={generate}>
              {busy ? 'Generating...' : 'Generate Master File'}
            </button>
            <p className="hint">
              If you think this is a false message and the master file is already generated, please refresh the page to
              continue.
            </p>
          </div>
        )}
        {step === 'init' && hasMaster && (
          <div className="setup-step">
            <button type="button" className="btn btn-primary" onClick={() => setStep('select')}>
              Continue to Selection
            </button>
            <button type="button" className="btn" disabled={busy} onClick={generate}>
              Regenerate Master
            </button>
          </div>
        )}

        {step === 'select' && (
          <div className="setup-step">
            <div className="setup-actions">
              <button type="button" className="btn" disabled={busy} onClick={generate}>
                ↻ Regenerate Master
              </button>
              {hasSaved && (
                <button type="button" className="btn" disabled={busy} onClick={loadLastSaved}>
                  📥 Load Last Saved
                </button>
              )}
            </div>
            <table className="setup-table">
              <thead>
                <tr>
                  <th>Underlying</th>
                  <th>Expiry</th>
                  <th>Min Strike</th>
                  <th>Max Strike</th>
                  <th aria-label="Remove" />
                </tr>
              </thead>
              <tbody>
                {rows.map((row) => (
                  <tr key={row.id}>
                    <td>
                      <select
                        aria-label="Underlying"
                        value={row.underlying}
                        onChange={(event) => void chooseUnderlying(row.id, event.target.value)}
                      >
                        <option value="">Select</option>
                        {underlyings.map((name) => (
                          <option key={name} value={name}>
                            {name}
                          </option>
                        ))}
                      </select>
                    </td>
                    <td>
                      <select
                        aria-label="Expiry"
                        value={row.expiry}
                        disabled={!row.underlying}
                        onChange={(event) => void chooseExpiry(row.id, row.underlying, event.target.value)}
                      >
                        <option value="">Select</option>
                        {sortExpiriesByDate(row.expiries).map((expiry) => {
                          const inUse = isExpiryInUse(rows, row.id, row.underlying, expiry);
                          return (
                            <option key={expiry} value={expiry} disabled={inUse}>
                              {inUse ? `${expiry} (in use)` : expiry}
                            </option>
                          );
                        })}
                      </select>
                    </td>
                    {(['strikeMin', 'strikeMax'] as const).map((field) => (
                      <td key={field}>
                        <input
                          type="number"
                          aria-label={field === 'strikeMin' ? 'Min Strike' : 'Max Strike'}
                          disabled={!row.expiry}
                          value={row[field]}
                          onChange={(event) => updateRow(row.id, (r) => ({ ...r, [field]: event.target.value }))}
                          onBlur={() => updateRow(row.id, (r) => settleStrike(r, field))}
                        />
                        {field === 'strikeMin' && row.range.min > 0 && (
                          <div className="hint">
                            Range: {row.range.min} - {row.range.max}
                          </div>
                        )}
                      </td>
                    ))}
                    <td>
                      {rows.length > 1 && (
                        <button
                          type="button"
                          className="btn btn-icon"
                          aria-label="Remove instrument"
                          onClick={() => setRows((current) => current.filter((r) => r.id !== row.id))}
                        >
                          ✕
                        </button>
                      )}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
            <button type="button" className="btn" onClick={() => setRows((current) => [...current, newRow()])}>
              + Add Instrument
            </button>
            {count.total > 0 && (
              <div className="setup-count" data-testid="setup-count">
                {count.perUnderlying.map(({ underlying, count: n }) => (
                  <span key={underlying}>
                    {underlying}: {n}
                  </span>
                ))}
                <strong>Total Selected: {count.total}</strong>
              </div>
            )}
            <label className="check">
              <input type="checkbox" checked={subscribeOi} onChange={(event) => setSubscribeOi(event.target.checked)} />
              Subscribe to Open Interest (OI) data
            </label>
            <button type="button" className="btn btn-primary" disabled={busy} onClick={subscribeAll}>
              {busy ? 'Subscribing...' : 'Subscribe All'}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
