// The window onto the non-directional manager. Every control passes ids to the manager,
// which looks the strategy up as it is at that moment; the panel keeps only its layout.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useStore } from 'zustand';
import type { ChainRow } from '../../state/optionChainStore';
import { getUngroupedPositions } from './detection';
import { getHedgeDefaults, type NonDirectionalManager } from './manager';
import {
  describeRunningRule,
  dragRightColumn,
  formatNeighbourPrice,
  formatWhole,
  getNeighbourPrice,
  getRuleWatch,
  getStrategyBadge,
  getStrategyName,
  pnlClass,
  RIGHT_COLUMN,
} from './panelView';
import { DEFAULT_DIFF_THRESHOLD, getDiffRule, getLtpRule, isRunning, readSetting } from './rules';
import { getEntryPrice } from '../../state/positionMath';
import { createStrategyValueCache, getHedgePnl, getMainLegPnl, getMtmBox } from './values';
import { moveHedgesKey, type LegType, type NdPosition, type Rule, type Strategy } from './types';
import './nondirectional.css';

export interface NonDirectionalPanelProps {
  manager: NonDirectionalManager;
  positions: Readonly<Record<string, NdPosition>>;
  priceOf: (instrumentId: number | string) => number;
  /** Changes with every price change the panel should draw. */
  ltpVersion: number;
  niftyRows: readonly ChainRow[];
  sensexRows: readonly ChainRow[];
  ordersDisabled: boolean;
}

interface HedgeDialog {
  strategyId: string;
  underlying: string;
  type: LegType;
  strike: string;
  quantity: string;
}

interface View {
  manager: NonDirectionalManager;
  priceOf: (instrumentId: number | string) => number;
  rowsOf: (underlying: string) => readonly ChainRow[];
  ordersDisabled: boolean;
  rules: readonly Rule[];
  busy: ReadonlySet<string>;
  moveHedges: Readonly<Record<string, boolean>>;
}

const money2 = (value: number) => value.toFixed(2);

function DiffRuleEditor({ view, strategy, difference }: { view: View; strategy: Strategy; difference: number }) {
  const rule = getDiffRule(view.rules, strategy.id);
  const running = isRunning(rule);
  const slot = { type: 'ltp_diff' as const };
  // Only the edited field is saved: the rest of the stored rule may have moved on since this drew.
  const save = (fields: Partial<Rule>) => view.manager.saveRule(strategy.id, { ...slot, ...fields });
  const alert = difference > readSetting(rule.threshold, DEFAULT_DIFF_THRESHOLD);
  return (
    <span className="nd-rule">
      Diff: <span className={alert ? 'nd-diff-alert' : undefined}>{difference.toFixed(1)}</span> &gt;
      <input aria-label="Price Diff threshold" className="nd-threshold" value={String(rule.threshold ?? '')} disabled={running} onChange={(e) => save({ threshold: e.target.value })} />
      <ActionToggle action={rule.action ?? 'closer'} disabled={running} onToggle={(action) => save({ action })} />
      {running ? (
        <button type="button" className="btn btn-small" onClick={() => view.manager.stopRule(strategy.id, slot)}>
          Stop
        </button>
      ) : (
        <button type="button" className="btn btn-small" onClick={() => view.manager.startRule(strategy.id, slot)}>
          Start
        </button>
      )}
    </span>
  );
}

function ActionToggle({ action, disabled, onToggle }: { action: 'closer' | 'away'; disabled: boolean; onToggle: (action: 'closer' | 'away') => void }) {
  return (
    <button
      type="button"
      className="btn btn-small nd-toggle"
      disabled={disabled}
      title={action === 'closer' ? 'Shift Closer - click to toggle' : 'Shift Away - click to toggle'}
      onClick={() => onToggle(action === 'closer' ? 'away' : 'closer')}
    >
      {action === 'closer' ? 'C' : 'A'}
    </button>
  );
}

function LtpRuleEditor({ view, strategy, legType }: { view: View; strategy: Strategy; legType: LegType }) {
  const rule = getLtpRule(view.rules, strategy.id, legType);
  const running = isRunning(rule);
  const slot = { type: 'ltp_check' as const, legType };
  const save = (fields: Partial<Rule>) => view.manager.saveRule(strategy.id, { ...slot, ...fields });
  const condition = rule.condition ?? '>';
  return (
    <span className="nd-rule">
      LTP
      <button
        type="button"
        className={`btn btn-small nd-toggle ${condition === '>' ? 'profit' : 'loss'}`}
        disabled={running}
        title={condition === '>' ? 'Greater than - click to toggle' : 'Less than - click to toggle'}
        onClick={() => save({ condition: condition === '>' ? '<' : '>' })}
      >
        {condition}
      </button>
      <input aria-label={`${legType} LTP threshold`} className="nd-threshold" value={String(rule.ltpThreshold ?? '')} disabled={running} onChange={(e) => save({ ltpThreshold: e.target.value })} />
      <ActionToggle action={rule.action ?? 'away'} disabled={running} onToggle={(action) => save({ action })} />
      {running ? (
        <button type="button" className="btn btn-small" onClick={() => view.manager.stopRule(strategy.id, slot)}>
          Stop
        </button>
      ) : (
        <button type="button" className="btn btn-small" onClick={() => view.manager.startRule(strategy.id, slot)}>
          Start
        </button>
      )}
      <label className="nd-auto" title="Auto-update threshold after shift">
        <input type="checkbox" checked={rule.autoRearm === true} disabled={running} onChange={(e) => save({ autoRearm: e.target.checked })} />
        Auto
      </label>
      <input
        aria-label={`${legType} buffer percent`}
        className="nd-buffer"
        title="Buffer % for auto re-entry threshold"
        value={String(rule.bufferPercent ?? 30)}
        disabled={running}
        onChange={(e) => save({ bufferPercent: e.target.value })}
      />
      %
    </span>
  );
}

function LegRow({ view, strategy, leg, legType }: { view: View; strategy: Strategy; leg: NdPosition; legType: LegType }) {
  const ltp = view.priceOf(leg.instrumentId);
  const rows = view.rowsOf(strategy.underlying);
  const neighbour = (action: 'away' | 'closer') =>
    formatNeighbourPrice(getNeighbourPrice(rows, strategy.underlying, leg.strike, legType, action, view.priceOf), 2);
  const pending = getLtpRule(view.rules, strategy.id, legType).status === 'pending' || view.busy.has(String(leg.instrumentId));
  const pnl = getMainLegPnl(leg, ltp);
  const flagKey = moveHedgesKey(strategy.id, legType);
  return (
    <tr className="nd-leg" data-leg={`${strategy.id}_${legType}`}>
      <td>{strategy.underlying}</td>
      <td>{leg.strike}</td>
      <td className={leg.netQty < 0 ? 'sell' : 'buy'}>{leg.netQty}</td>
      <td>{getEntryPrice(leg).toFixed(1)}</td>
      <td>
        <span className={`nd-tag ${legType === 'CE' ? 'call' : 'put'}`}>{legType}</span>
      </td>
      <td className="nd-ltp">{ltp.toFixed(1)}</td>
      <td className="nd-actions">
        <button type="button" className="btn btn-small" disabled={view.ordersDisabled || pending} onClick={() => void view.manager.shiftLeg(strategy.id, legType, 'away', 1)}>
          Away ({neighbour('away')})
        </button>
        <button type="button" className="btn btn-small" disabled={view.ordersDisabled || pending} onClick={() => void view.manager.shiftLeg(strategy.id, legType, 'closer', 1)}>
          Closer ({neighbour('closer')})
        </button>
        <button type="button" className="btn btn-small btn-danger" disabled={pending} onClick={() => void view.manager.exitLeg(strategy.id, legType)}>
          Exit
        </button>
        <label className="nd-h" title="Move Hedges">
          <input type="checkbox" checked={view.moveHedges[flagKey] === true} onChange={(e) => view.manager.toggleMoveHedges(strategy.id, legType, e.target.checked)} />H
        </label>
      </td>
      <td>
        <LtpRuleEditor view={view} strategy={strategy} legType={legType} />
      </td>
      <td className={pnlClass(pnl)}>{formatWhole(pnl)}</td>
    </tr>
  );
}

function HedgeRow({ view, strategy, hedge }: { view: View; strategy: Strategy; hedge: NdPosition }) {
  const ltp = view.priceOf(hedge.instrumentId);
  const type = hedge.optionType as LegType;
  const rows = view.rowsOf(strategy.underlying);
  const neighbour = (action: 'away' | 'closer') =>
    formatNeighbourPrice(getNeighbourPrice(rows, strategy.underlying, hedge.strike, type, action, view.priceOf), 1);
  const pnl = getHedgePnl(hedge, ltp);
  return (
    <tr className="nd-hedge">
      <td>↳ 🛡️</td>
      <td>{hedge.strike}</td>
      <td className="buy">{hedge.netQty}</td>
      <td>{hedge.buyAvg.toFixed(1)}</td>
      <td>
        <span className={`nd-tag ${type === 'CE' ? 'call' : 'put'}`}>{type}</span>
      </td>
      <td className="nd-ltp">{ltp.toFixed(1)}</td>
      <td className="nd-actions">
        <button type="button" className="btn btn-small" disabled={view.ordersDisabled} onClick={() => void view.manager.shiftHedge(hedge.instrumentId, 'away')}>
          Away ({neighbour('away')})
        </button>
        <button type="button" className="btn btn-small" disabled={view.ordersDisabled} onClick={() => void view.manager.shiftHedge(hedge.instrumentId, 'closer')}>
          Closer ({neighbour('closer')})
        </button>
        <button type="button" className="btn btn-small btn-danger" onClick={() => view.manager.exitHedge(hedge.instrumentId)}>
          Exit
        </button>
      </td>
      <td className="muted">- Hedge Protection -</td>
      <td className={pnlClass(pnl)}>{formatWhole(pnl)}</td>
    </tr>
  );
}

function StrategyRows({ view, strategy, pnl, difference, onAddHedge }: { view: View; strategy: Strategy; pnl: number; difference: number; onAddHedge: () => void }) {
  return (
    <tbody className="nd-strategy" data-strategy={strategy.id}>
      <tr className="nd-strategy-head">
        <td colSpan={6}>
          <span className={`nd-badge ${strategy.isManual ? 'manual' : ''}`}>{getStrategyBadge(strategy)}</span>
          <span className="nd-name">{getStrategyName(strategy)}</span>
          {strategy.isManual && (
            <button type="button" className="btn btn-small" title="Ungroup/Delete Strategy" onClick={() => view.manager.deleteManualStrategy(strategy.id)}>
              🗑️
            </button>
          )}
        </td>
        <td>
          <button type="button" className="btn btn-small" title="Add Hedge" onClick={onAddHedge}>
            + Hedge
          </button>
        </td>
        <td>{strategy.ce && strategy.pe && <DiffRuleEditor view={view} strategy={strategy} difference={difference} />}</td>
        <td className={`nd-strategy-pnl ${pnlClass(pnl)}`}>{formatWhole(pnl)}</td>
      </tr>
      {strategy.ce && <LegRow view={view} strategy={strategy} leg={strategy.ce} legType="CE" />}
      {strategy.ceHedges.map((hedge) => (
        <HedgeRow key={String(hedge.instrumentId)} view={view} strategy={strategy} hedge={hedge} />
      ))}
      {strategy.pe && <LegRow view={view} strategy={strategy} leg={strategy.pe} legType="PE" />}
      {strategy.peHedges.map((hedge) => (
        <HedgeRow key={String(hedge.instrumentId)} view={view} strategy={strategy} hedge={hedge} />
      ))}
    </tbody>
  );
}

function CreateStrategyDialog({ view, positions, onClose }: { view: View; positions: readonly NdPosition[]; onClose: () => void }) {
  const [name, setName] = useState('');
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const toggle = (id: string) => {
    const next = new Set(selected);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setSelected(next);
  };
  const create = () => {
    view.manager.createManualStrategy(
      name,
      positions.filter((p) => selected.has(String(p.instrumentId))).map((p) => p.instrumentId),
    );
    onClose();
  };
  return (
    <div className="modal-backdrop">
      <div className="modal nd-dialog" role="dialog" aria-label="Create Custom Strategy">
        <div className="modal-header">
          <h2>📊 Create Custom Strategy</h2>
          <button type="button" className="btn btn-small" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </div>
        <label className="field">
          Strategy Name
          <input value={name} placeholder="e.g. My Iron Fly, Protected Straddle" onChange={(e) => setName(e.target.value)} />
        </label>
        <div className="nd-select-head">
          Select Legs <span className="muted">{selected.size} selected</span>
        </div>
        {positions.length === 0 ? (
          <div className="panel-empty">
            <div>📭</div>
            <div>No ungrouped positions available</div>
            <div className="hint">Add positions that aren't part of any strategy</div>
          </div>
        ) : (
          <div className="nd-cards">
            {positions.map((p) => {
              const id = String(p.instrumentId);
              const ltp = view.priceOf(p.instrumentId);
              const pnl = p.netQty > 0 ? getHedgePnl(p, ltp) : getMainLegPnl(p, ltp);
              return (
                <div key={id} className={`nd-card ${selected.has(id) ? 'selected' : ''}`} role="checkbox" aria-checked={selected.has(id)} tabIndex={0} onClick={() => toggle(id)}>
                  <input type="checkbox" readOnly checked={selected.has(id)} tabIndex={-1} />
                  <span className="nd-card-title">
                    {p.underlying} {p.strike} {p.optionType}
                  </span>
                  <span>
                    Qty <span className={p.netQty < 0 ? 'sell' : 'buy'}>{p.netQty}</span>
                  </span>
                  <span>Entry {getEntryPrice(p).toFixed(1)}</span>
                  <span>LTP {ltp.toFixed(1)}</span>
                  <span>
                    P&amp;L{' '}
                    <span className={pnlClass(pnl)}>
                      {pnl >= 0 ? '+' : ''}
                      {formatWhole(pnl)}
                    </span>
                  </span>
                </div>
              );
            })}
          </div>
        )}
        <div className="modal-actions">
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn btn-primary" disabled={name.trim() === '' || selected.size === 0} onClick={create}>
            Create Strategy
          </button>
        </div>
      </div>
    </div>
  );
}

function AddHedgeDialog({ view, dialog, onChange, onClose }: { view: View; dialog: HedgeDialog; onChange: (next: HedgeDialog) => void; onClose: () => void }) {
  const buy = () => {
    if (view.manager.addHedge(dialog.underlying, dialog.type, dialog.strike, dialog.quantity, dialog.strategyId)) onClose();
  };
  return (
    <div className="modal-backdrop">
      <div className="modal nd-dialog" role="dialog" aria-label="Add Hedge">
        <h2>Add Hedge</h2>
        <div className="nd-hedge-form">
          <span>Type</span>
          <span role="group" aria-label="Type">
            {(['CE', 'PE'] as const).map((type) => (
              <button key={type} type="button" className={dialog.type === type ? 'btn btn-small active' : 'btn btn-small'} aria-pressed={dialog.type === type} onClick={() => onChange({ ...dialog, type })}>
                {type}
              </button>
            ))}
          </span>
          <label htmlFor="nd-hedge-strike">Strike</label>
          <input id="nd-hedge-strike" type="number" value={dialog.strike} onChange={(e) => onChange({ ...dialog, strike: e.target.value })} />
          <label htmlFor="nd-hedge-qty">Quantity</label>
          <input id="nd-hedge-qty" type="number" placeholder="e.g. 50" value={dialog.quantity} onChange={(e) => onChange({ ...dialog, quantity: e.target.value })} />
        </div>
        <div className="modal-actions">
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn btn-primary" onClick={buy}>
            Buy Hedge
          </button>
        </div>
      </div>
    </div>
  );
}

function ActiveRules({ view, strategies }: { view: View; strategies: readonly Strategy[] }) {
  const following = useStore(view.manager.store, (s) => s.followingRuleIds);
  const running = view.rules.filter(isRunning);
  const byId = new Map(strategies.map((s) => [s.id, s]));
  return (
    <section className="nd-active" aria-label="Active Rules">
      <div className="nd-section-head">
        <span>🎯 Active Rules ({running.length})</span>
        {running.length > 0 && (
          <button type="button" className="btn btn-small" title="Stop all active rules" onClick={() => view.manager.stopAllRules()}>
            Clear All
          </button>
        )}
      </div>
      {running.length === 0 ? (
        <div className="muted nd-none">No active rules</div>
      ) : (
        <ul className="nd-rule-list">
          {running.map((rule) => {
            const strategy = byId.get(rule.strategyId);
            const watch = getRuleWatch(rule, strategy, following);
            return (
              <li key={rule.id} className={`nd-rule-${watch}`}>
                {describeRunningRule(rule, strategy)}
                {watch === 'following' && <span className="nd-watch"> · following the shifted position…</span>}
                {watch === 'gone' && <span className="nd-watch loss"> · ⚠️ strategy gone: not watching anything</span>}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

function ActivityLog({ manager }: { manager: NonDirectionalManager }) {
  const log = useStore(manager.store, (s) => s.log);
  const listRef = useRef<HTMLDivElement>(null);
  const lastId = log.at(-1)?.id;
  useEffect(() => {
    const list = listRef.current;
    if (list) list.scrollTop = list.scrollHeight;
  }, [lastId]);
  return (
    <section className="nd-log" aria-label="Activity Log">
      <div className="nd-section-head">📜 Activity Log</div>
      <div className="nd-log-list" ref={listRef}>
        {log.length === 0 ? (
          <div className="muted nd-none">No activity yet...</div>
        ) : (
          log.map((entry) => (
            <div key={entry.id} className={`nd-log-entry nd-log-${entry.type}`}>
              <span className="nd-log-time">{entry.time}</span> {entry.message}
            </div>
          ))
        )}
      </div>
    </section>
  );
}

export default function NonDirectionalPanel(props: NonDirectionalPanelProps) {
  const { manager } = props;
  const strategies = useStore(manager.store, (s) => s.strategies);
  const rules = useStore(manager.store, (s) => s.rules);
  const manualStrategies = useStore(manager.store, (s) => s.manualStrategies);
  const moveHedges = useStore(manager.store, (s) => s.moveHedges);
  const busy = useStore(manager.store, (s) => s.busyInstruments);
  const [width, setWidth] = useState<number>(RIGHT_COLUMN.initial);
  const [creating, setCreating] = useState(false);
  const [hedgeDialog, setHedgeDialog] = useState<HedgeDialog | null>(null);
  const [cache] = useState(createStrategyValueCache);

  const view: View = {
    manager,
    priceOf: props.priceOf,
    rowsOf: (underlying) => (underlying === 'SENSEX' ? props.sensexRows : props.niftyRows),
    ordersDisabled: props.ordersDisabled,
    rules,
    busy,
    moveHedges,
  };
  const positions = Object.values(props.positions);
  const mtm = getMtmBox(positions, props.priceOf);
  cache.retain(new Set(strategies.map((s) => s.id)));

  const startDrag = (event: ReactPointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    let lastX = event.clientX;
    const move = (e: PointerEvent) => {
      const moved = e.clientX - lastX;
      lastX = e.clientX;
      setWidth((current) => dragRightColumn(current, moved));
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      document.body.style.userSelect = '';
    };
    document.body.style.userSelect = 'none';
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  return (
    <div className="panel nd-panel" role="region" aria-label="Non-Directional Trading" data-ltp-version={props.ltpVersion}>
      <div className="nd-main">
        <div className="panel-header">
          <span className="panel-title">Non-Directional Trading</span>
          <button type="button" className="btn btn-small" onClick={() => setCreating(true)}>
            + Create Strategy
          </button>
          <span className="nd-mtm">
            Realized: <span className={pnlClass(mtm.realized)}>{money2(mtm.realized)}</span> Unrealized:{' '}
            <span className={pnlClass(mtm.unrealized)}>{money2(mtm.unrealized)}</span> Total:{' '}
            <span className={pnlClass(mtm.total)} data-testid="nd-total">
              {money2(mtm.total)}
            </span>
          </span>
        </div>
        {strategies.length === 0 ? (
          <div className="panel-empty">No active Straddles or Strangles detected.</div>
        ) : (
          <div className="nd-table-scroll">
            <table className="nd-table">
              <thead>
                <tr>
                  {['Instrument', 'Strike', 'Qty', 'Entry', 'Type', 'LTP', 'Actions', 'Price Check', 'P&L'].map((title) => (
                    <th key={title}>{title}</th>
                  ))}
                </tr>
              </thead>
              {strategies.map((strategy) => {
                const values = cache.get(strategy, props.priceOf);
                return (
                  <StrategyRows
                    key={strategy.id}
                    view={view}
                    strategy={strategy}
                    pnl={values.pnl}
                    difference={values.difference}
                    onAddHedge={() => {
                      const defaults = getHedgeDefaults(strategy);
                      setHedgeDialog({ strategyId: strategy.id, underlying: strategy.underlying, type: defaults.type, strike: String(defaults.strike), quantity: String(defaults.quantity) });
                    }}
                  />
                );
              })}
            </table>
          </div>
        )}
      </div>
      <div className="nd-drag" role="separator" aria-orientation="vertical" aria-label="Resize rules column" onPointerDown={startDrag} />
      <div className="nd-side" style={{ width }}>
        <ActiveRules view={view} strategies={strategies} />
        <ActivityLog manager={manager} />
      </div>
      {creating && <CreateStrategyDialog view={view} positions={getUngroupedPositions(positions, manualStrategies)} onClose={() => setCreating(false)} />}
      {hedgeDialog && <AddHedgeDialog view={view} dialog={hedgeDialog} onChange={setHedgeDialog} onClose={() => setHedgeDialog(null)} />}
    </div>
  );
}
