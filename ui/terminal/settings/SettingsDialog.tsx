import { useEffect, useMemo, useState } from 'react';
import { useSettings } from '../../state/SettingsContext';
import {
  getDefaultSettings,
  GREEKS,
  INDEX_NAMES,
  OPTION_CHAIN_VIEWS,
  PRODUCT_TYPES,
  TIME_IN_FORCE_CHOICES,
  type IndexName,
  type TradingSettings,
} from '../../state/tradingSettings';
import {
  getErrorSummary,
  getFieldError,
  getLotsHint,
  getMaxQuantityNotes,
  getQuantityStep,
  readMaxQuantityText,
  readProtectionText,
  readQuantityText,
  readTriggerTicksText,
  roundProtectionOnBlur,
  roundQuantityOnBlur,
  stepQuantity,
  toggleGreek,
  validateSettings,
  type SettingsField,
} from '../../state/settingsValidation';

function copyOf(settings: TradingSettings): TradingSettings {
  return structuredClone(settings);
}

function FieldError({ message }: { message: string | null }) {
  return message ? <div className="field-error">{message}</div> : null;
}

export function SettingsDialog({ onClose }: { onClose: () => void }) {
  const { settings, updateSettings } = useSettings();
  const [work, setWork] = useState(() => copyOf(settings));
  const [tab, setTab] = useState<'orders' | 'optionChain'>('orders');
  const [askingReset, setAskingReset] = useState(false);

  // A change of the stored settings (say, the view toggle of the top bar) restarts the copy.
  useEffect(() => {
    setWork(copyOf(settings));
    setTab('orders');
  }, [settings]);

  const errors = useMemo(() => validateSettings(work), [work]);
  const errorOf = (field: SettingsField) => getFieldError(errors, field);
  const edit = (change: (draft: TradingSettings) => void) =>
    setWork((current) => {
      const next = copyOf(current);
      change(next);
      return next;
    });

  const quantityField = (index: IndexName, section: 'freezeLimits' | 'defaultQuantity') => {
    const step = getQuantityStep(work.lotSizes[index], settings.lotSizes[index]);
    const label = section === 'freezeLimits' ? 'freeze limit' : 'default quantity';
    const value = work[section][index];
    const field: SettingsField = `${section}.${index}`;
    return (
      <div className={errorOf(field) ? 'field invalid' : 'field'}>
        <span className="field-label">{section === 'freezeLimits' ? 'Freeze Limit' : 'Default Qty'}</span>
        <span className="stepper">
          <button
            type="button"
            className="btn btn-small"
            aria-label={`Decrease ${index} ${label} by lot size`}
            onClick={() => edit((d) => void (d[section][index] = stepQuantity(value, step, -1)))}
          >
            −
          </button>
          <input
            type="number"
            aria-label={`${index} ${section === 'freezeLimits' ? 'Freeze Limit' : 'Default Qty'}`}
            min={step}
            max={10000}
            step={step}
            value={value}
            onChange={(event) => edit((d) => void (d[section][index] = readQuantityText(event.target.value)))}
            onBlur={() => edit((d) => void (d[section][index] = roundQuantityOnBlur(d[section][index], step)))}
          />
          <button
            type="button"
            className="btn btn-small"
            aria-label={`Increase ${index} ${label} by lot size`}
            onClick={() => edit((d) => void (d[section][index] = stepQuantity(value, step, 1)))}
          >
            +
          </button>
        </span>
        <span className="hint">{section === 'freezeLimits' ? `Step: ${step}` : getLotsHint(value, step)}</span>
        <FieldError message={errorOf(field)} />
      </div>
    );
  };

  const summary = getErrorSummary(errors);

  return (
    <div className="modal-backdrop" data-testid="settings-backdrop" onClick={onClose}>
      <div className="modal settings-dialog" role="dialog" aria-modal="true" aria-labelledby="settings-title" onClick={(e) => e.stopPropagation()}>
        <header className="modal-header">
          <h2 id="settings-title">Trading Settings</h2>
          <button type="button" className="btn btn-icon" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </header>
        <div className="tabs" role="tablist">
          <button type="button" role="tab" aria-selected={tab === 'orders'} onClick={() => setTab('orders')}>
            Orders
          </button>
          <button type="button" role="tab" aria-selected={tab === 'optionChain'} onClick={() => setTab('optionChain')}>
            Option Chain
          </button>
        </div>

        {tab === 'orders' && (
          <div role="tabpanel" className="settings-body">
            <section>
              <h3>Index Configuration</h3>
              <div className="index-columns">
                {INDEX_NAMES.map((index) => (
                  <div key={index} className="index-column">
                    <h4>{index}</h4>
                    <div className={errorOf(`lotSizes.${index}`) ? 'field invalid' : 'field'}>
                      <span className="field-label">Lot Size</span>
                      <input
                        type="number"
                        aria-label={`${index} Lot Size`}
                        min={1}
                        max={1000}
                        value={work.lotSizes[index]}
                        onChange={(event) => edit((d) => void (d.lotSizes[index] = readQuantityText(event.target.value)))}
                      />
                      <FieldError message={errorOf(`lotSizes.${index}`)} />
                    </div>
                    {quantityField(index, 'freezeLimits')}
                    {quantityField(index, 'defaultQuantity')}
                  </div>
                ))}
              </div>
            </section>
            <section>
              <h3>Order Defaults</h3>
              <label className="field">
                <span className="field-label">Product Type</span>
                <select
                  value={work.orderDefaults.productType}
                  onChange={(event) => edit((d) => void (d.orderDefaults.productType = event.target.value))}
                >
                  {PRODUCT_TYPES.map((type) => (
                    <option key={type}>{type}</option>
                  ))}
                </select>
              </label>
              <label className="field">
                <span className="field-label">Time in Force</span>
                <select
                  value={work.orderDefaults.timeInForce}
                  onChange={(event) => edit((d) => void (d.orderDefaults.timeInForce = event.target.value))}
                >
                  {TIME_IN_FORCE_CHOICES.map((choice) => (
                    <option key={choice}>{choice}</option>
                  ))}
                </select>
              </label>
              <div className={errorOf('maxQuantityPerOrder') ? 'field invalid' : 'field'}>
                <span className="field-label">Max Qty Per Order</span>
                <input
                  type="number"
                  aria-label="Max Qty Per Order"
                  min={100}
                  max={50000}
                  value={work.maxQuantityPerOrder}
                  onChange={(event) => edit((d) => void (d.maxQuantityPerOrder = readMaxQuantityText(event.target.value)))}
                />
                {getMaxQuantityNotes(work).map((note) => (
                  <span key={note} className="hint">
                    {note}
                  </span>
                ))}
                <FieldError message={errorOf('maxQuantityPerOrder')} />
              </div>
            </section>
            <section>
              <h3>Other</h3>
              <div className={errorOf('triggerTicks') ? 'field invalid' : 'field'}>
                <span className="field-label">Trigger Confirmation Ticks</span>
                <input
                  type="number"
                  aria-label="Trigger Confirmation Ticks"
                  min={1}
                  max={20}
                  value={work.triggerTicks}
                  onChange={(event) => edit((d) => void (d.triggerTicks = readTriggerTicksText(event.target.value)))}
                />
                <span className="hint">Actions fire after N consecutive true ticks</span>
                <FieldError message={errorOf('triggerTicks')} />
              </div>
              <label className="check">
                <input
                  type="checkbox"
                  checked={work.autoAdjustQuantity}
                  onChange={(event) => edit((d) => void (d.autoAdjustQuantity = event.target.checked))}
                />
                Auto-adjust quantity to nearest lot size multiple
              </label>
              <label className="check">
                <input
                  type="checkbox"
                  checked={work.marketProtection.enabled}
                  onChange={(event) => edit((d) => void (d.marketProtection.enabled = event.target.checked))}
                />
                Market Protection (convert market orders to limit)
              </label>
              {work.marketProtection.enabled && (
                <div className={errorOf('marketProtection.percentage') ? 'field indented invalid' : 'field indented'}>
                  <span className="field-label">Protection %</span>
                  <input
                    type="number"
                    aria-label="Protection %"
                    min={0.1}
                    max={10}
                    step={0.1}
                    value={work.marketProtection.percentage}
                    onChange={(event) => edit((d) => void (d.marketProtection.percentage = readProtectionText(event.target.value)))}
                    onBlur={() =>
                      edit((d) => void (d.marketProtection.percentage = roundProtectionOnBlur(d.marketProtection.percentage)))
                    }
                  />
                  <span className="hint">
                    BUY at LTP+{work.marketProtection.percentage}%, SELL at LTP-{work.marketProtection.percentage}%
                  </span>
                  <FieldError message={errorOf('marketProtection.percentage')} />
                </div>
              )}
            </section>
          </div>
        )}

        {tab === 'optionChain' && (
          <div role="tabpanel" className="settings-body">
            <section>
              <h3>Default View</h3>
              <div className="view-cards">
                {OPTION_CHAIN_VIEWS.map((view) => (
                  <button
                    key={view.id}
                    type="button"
                    className={work.optionChain.viewMode === view.id ? 'view-card active' : 'view-card'}
                    aria-pressed={work.optionChain.viewMode === view.id}
                    onClick={() => edit((d) => void (d.optionChain.viewMode = view.id))}
                  >
                    <strong>{view.label}</strong>
                    <span>{view.text}</span>
                  </button>
                ))}
              </div>
            </section>
            <section>
              <h3>Greek Columns</h3>
              <p className="hint">These columns are shown when Greek View is selected.</p>
              <p className="hint">Selected: {work.optionChain.selectedGreeks.length}</p>
              <div className="chips">
                {GREEKS.map((greek) => {
                  const selected = work.optionChain.selectedGreeks.includes(greek.id);
                  return (
                    <button
                      key={greek.id}
                      type="button"
                      className={selected ? 'chip-toggle active' : 'chip-toggle'}
                      aria-pressed={selected}
                      onClick={() =>
                        edit((d) => void (d.optionChain.selectedGreeks = toggleGreek(d.optionChain.selectedGreeks, greek.id)))
                      }
                    >
                      {greek.label}
                    </button>
                  );
                })}
              </div>
              <p className="hint">At least one greek must stay enabled.</p>
            </section>
          </div>
        )}

        <footer className="modal-actions">
          {askingReset ? (
            <span className="reset-question">
              Reset all settings to default?
              <button
                type="button"
                className="btn btn-small"
                onClick={() => {
                  setWork(getDefaultSettings());
                  setAskingReset(false);
                }}
              >
                Yes
              </button>
              <button type="button" className="btn btn-small" onClick={() => setAskingReset(false)}>
                No
              </button>
            </span>
          ) : (
            <>
              <button type="button" className="btn" title="Reset to defaults" onClick={() => setAskingReset(true)}>
                Reset
              </button>
              <button type="button" className="btn" onClick={onClose}>
                Cancel
              </button>
              <button
                type="button"
                className="btn btn-primary"
                disabled={errors.length > 0}
                onClick={() => {
                  updateSettings(work);
                  onClose();
                }}
              >
                Save Changes
              </button>
            </>
          )}
        </footer>
        {summary && <div className="field-error summary">{summary}</div>}
      </div>
    </div>
  );
}
