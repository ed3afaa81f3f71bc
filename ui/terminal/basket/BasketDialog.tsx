import { useEffect, useMemo, useState } from 'react';
import { useStore } from 'zustand';
import type { StoreApi } from 'zustand/vanilla';
import { formatPrice } from '../format';
import {
  buildBasketItem,
  commitTypedQuantity,
  getBasketStrikes,
  getBasketTotals,
  getOpeningQuantity,
  getStepRule,
  stepDown,
  stepUp,
  type BasketChainRow,
  type BasketItem,
  type OptionType,
  type PerIndex,
  type Side,
} from './basketRules';
import type { BasketState, ExecuteResult } from './basketStore';
import './basket.css';

export interface BasketDialogProps {
  store: StoreApi<BasketState>;
  rows: readonly BasketChainRow[];
  index: string;
  lot: number;
  autoAdjust: boolean;
  defaultQuantity: PerIndex;
  /** The price of an instrument now; 0 or undefined when there is none. */
  getLtp: (instrumentId: number) => number | undefined;
  /** Changes whenever prices do, so the LTP column follows them. */
  ltpVersion: number;
  execute: (items: readonly BasketItem[]) => Promise<ExecuteResult>;
  now?: () => number;
}

/** Drawn only while open; the list itself lives in the store. */
export function BasketDialog({ store, rows, index, lot, autoAdjust, defaultQuantity, getLtp, execute, now = Date.now }: BasketDialogProps) {
  const items = useStore(store, (s) => s.items);
  const sending = useStore(store, (s) => s.sending);
  const rule = getStepRule(lot, autoAdjust);
  const openingQuantity = getOpeningQuantity(defaultQuantity, index, lot, autoAdjust);
  const [quantity, setQuantity] = useState(openingQuantity);
  const [typed, setTyped] = useState(String(openingQuantity));
  const [strike, setStrike] = useState('');
  const [optionType, setOptionType] = useState<OptionType>('CE');
  const [side, setSide] = useState<Side>('BUY');
  const strikes = useMemo(() => getBasketStrikes(rows), [rows]);
  const totals = getBasketTotals(items);

  // Opening, another index or new settings: start again from the default quantity.
  useEffect(() => {
    setQuantity(openingQuantity);
    setTyped(String(openingQuantity));
  }, [openingQuantity]);

  const setBoth = (value: number) => {
    setQuantity(value);
    setTyped(String(value));
  };
  const close = () => store.getState().close();

  const add = () => {
    const chosen = Number(strike);
    const outcome = buildBasketItem({ rows, strike: chosen, optionType, side, quantity, index, lot, autoAdjust });
    if (outcome.kind === 'not-found') {
      console.error('Option not found for strike:', chosen, strikes);
      return;
    }
    if (outcome.kind === 'invalid-id') {
      console.error('Invalid instrument ID:', outcome.instrumentId);
      return;
    }
    console.log('Adding to basket:', outcome.item);
    store.getState().add(outcome.item, now());
  };

  return (
    <div className="modal-backdrop" data-testid="basket-backdrop" onClick={close}>
      <div className="modal basket-dialog" role="dialog" aria-modal="true" aria-labelledby="basket-title" onClick={(e) => e.stopPropagation()}>
        <header className="modal-header">
          <h2 id="basket-title">
            <span aria-hidden="true">🗂️</span> Basket Orders
          </h2>
          <button type="button" className="btn btn-icon" aria-label="Close" onClick={close}>
            ✕
          </button>
        </header>

        <div className="basket-controls">
          <label>
            <span className="label">Strike</span>
            <select aria-label="Strike" value={strike} onChange={(e) => setStrike(e.target.value)}>
              <option value="">Select Strike</option>
              {strikes.map((s) => (
                <option key={s} value={String(s)}>
                  {s}
                </option>
              ))}
            </select>
          </label>
          <label>
            <span className="label">Type</span>
            <select aria-label="Type" value={optionType} onChange={(e) => setOptionType(e.target.value as OptionType)}>
              <option value="CE">CE</option>
              <option value="PE">PE</option>
            </select>
          </label>
          <label>
            <span className="label">Side</span>
            <select aria-label="Side" value={side} onChange={(e) => setSide(e.target.value as Side)}>
              <option value="BUY">BUY</option>
              <option value="SELL">SELL</option>
            </select>
          </label>
          <div className="basket-quantity">
            <span className="label">Quantity</span>
            <span className="qty-stepper">
              <button type="button" className="btn btn-small" title="Decrease" disabled={sending} onClick={() => setBoth(stepDown(typed, quantity, rule))}>
                −
              </button>
              <input
                aria-label="Basket quantity"
                inputMode="numeric"
                value={typed}
                disabled={sending}
                onChange={(e) => setTyped(e.target.value)}
                onBlur={() => setBoth(commitTypedQuantity(typed, quantity, rule))}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') setBoth(commitTypedQuantity(typed, quantity, rule));
                }}
              />
              <button type="button" className="btn btn-small" title="Increase" disabled={sending} onClick={() => setBoth(stepUp(typed, quantity, rule))}>
                +
              </button>
            </span>
            <span className="hint">Lot: {lot}</span>
          </div>
          <button type="button" className="btn btn-primary" disabled={strike === '' || sending} onClick={add}>
            ➕ Add
          </button>
          <button type="button" className="btn btn-danger" disabled={items.length === 0 || sending} onClick={() => store.getState().clear()}>
            🗑️ Clear All
          </button>
        </div>

        <div className="basket-table" role="table" aria-label="Basket items">
          <div className="basket-row basket-head" role="row">
            {['Strike', 'Type', 'Side', 'Quantity', 'LTP', 'Symbol', ''].map((title, k) => (
              <span key={k} role="columnheader">
                {title}
              </span>
            ))}
          </div>
          {items.length === 0 ? (
            <div className="panel-empty">No orders in basket. Add orders using the controls above.</div>
          ) : (
            items.map((item) => {
              const ltp = getLtp(item.instrumentId);
              return (
                <div key={item.id} className="basket-row" role="row">
                  <span role="cell">{item.strike}</span>
                  <span role="cell" className={item.optionType === 'CE' ? 'call' : 'put'}>
                    {item.optionType}
                  </span>
                  <span role="cell" className={item.side === 'BUY' ? 'buy' : 'sell'}>
                    {item.side}
                  </span>
                  <span role="cell">{item.quantity}</span>
                  <span role="cell" className={ltp ? undefined : 'muted'}>
                    {formatPrice(ltp)}
                  </span>
                  <span role="cell" className="muted">
                    {item.tradingSymbol}
                  </span>
                  <span role="cell">
                    <button type="button" className="btn btn-small btn-icon" title="Remove" aria-label="Remove" onClick={() => store.getState().remove(item.id)}>
                      ✕
                    </button>
                  </span>
                </div>
              );
            })
          )}
        </div>

        <footer className="modal-actions basket-footer">
          <span className="basket-totals">
            <span>
              Total Orders: <strong data-testid="basket-total-orders">{totals.orders}</strong>
            </span>
            <span>
              Total Quantity: <strong data-testid="basket-total-quantity">{totals.quantity}</strong>
            </span>
          </span>
          <button type="button" className="btn" disabled={sending} onClick={close}>
            Cancel
          </button>
          <button
            type="button"
            className="btn btn-primary"
            disabled={items.length === 0 || sending}
            onClick={() => void store.getState().execute(execute)}
          >
            {sending ? 'Executing...' : 'Execute Basket'}
          </button>
        </footer>
      </div>
    </div>
  );
}
