import { useState } from 'react';
import { buildModifyRequest, getInitialModifyFields, isLimitEnabled, isStopEnabled, modifyOrderTypes, type ModifyRequest } from './modifyRules';
import type { OrderView } from './orderCells';

interface ModifyDialogProps {
  order: OrderView;
  onModify: (request: ModifyRequest) => void;
  onClose: () => void;
}

export function ModifyDialog({ order, onModify, onClose }: ModifyDialogProps) {
  const [fields, setFields] = useState(() => getInitialModifyFields(order));
  const limitOn = isLimitEnabled(fields.orderType);
  const stopOn = isStopEnabled(fields.orderType);
  const set = (field: keyof typeof fields) => (event: React.ChangeEvent<HTMLInputElement | HTMLSelectElement>) =>
    setFields((current) => ({ ...current, [field]: event.target.value }));

  return (
    <div className="modal-backdrop" data-testid="modify-backdrop" onClick={onClose}>
      <div
        className="modal modify-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="modify-title"
        onClick={(event) => event.stopPropagation()}
      >
        <header className="modal-header">
          <h2 id="modify-title">Modify Order #{String(order.orderId)}</h2>
          <button type="button" className="btn btn-icon" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </header>
        <dl className="modify-facts">
          <dt>Symbol</dt>
          <dd>{order.tradingSymbol || 'N/A'}</dd>
          <dt>Side</dt>
          <dd className={order.side === 'BUY' ? 'buy' : 'sell'}>{order.side}</dd>
        </dl>
        <label className="field">
          Qty
          <input type="number" min={1} value={fields.quantity} onChange={set('quantity')} />
        </label>
        <label className="field">
          Type
          <select value={fields.orderType} onChange={set('orderType')}>
            {modifyOrderTypes.map((type) => (
              <option key={type} value={type}>
                {type}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          Limit ₹
          <input
            type="number"
            step={0.05}
            disabled={!limitOn}
            value={limitOn ? fields.limitPrice : 0}
            onChange={set('limitPrice')}
          />
        </label>
        <label className="field">
          Stop ₹
          <input
            type="number"
            step={0.05}
            disabled={!stopOn}
            value={stopOn ? fields.stopPrice : 0}
            onChange={set('stopPrice')}
          />
        </label>
        <div className="modal-actions">
          <button
            type="button"
            className="btn btn-primary"
            onClick={() => {
              onModify(buildModifyRequest(order, fields));
              onClose();
            }}
          >
            Modify
          </button>
        </div>
      </div>
    </div>
  );
}
