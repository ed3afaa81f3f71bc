import { memo, useState } from 'react';
import { readTypedQuantity, settleQuantity, stepDown, stepUp, type QuantityValue } from './quantityStepper';

interface QuantityStepperProps {
  quantity: QuantityValue;
  lot: number;
  autoAdjust: boolean;
  onChange: (quantity: QuantityValue) => void;
}

// Memoised: the top bar redraws with every spot change, and a redraw rewrites an input's
// attributes even when nothing it shows changed.
export const QuantityStepper = memo(function QuantityStepper({ quantity, lot, autoAdjust, onChange }: QuantityStepperProps) {
  // The field shows what was typed, even text the quantity ignores, until it is left.
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <span className="qty-stepper">
      <span className="label">Qty</span>
      <button type="button" className="btn btn-small" title={`Decrease by ${lot}`} onClick={() => onChange(stepDown(quantity, lot, autoAdjust))}>
        −
      </button>
      <input
        type="number"
        aria-label="Quantity"
        min={lot}
        step={lot}
        title={`Lot size: ${lot}`}
        value={draft ?? String(quantity)}
        onChange={(event) => {
          setDraft(event.target.value);
          const typed = readTypedQuantity(event.target.value);
          if (typed !== null) onChange(typed);
        }}
        onBlur={() => {
          setDraft(null);
          onChange(settleQuantity(quantity, lot, autoAdjust));
        }}
      />
      <button type="button" className="btn btn-small" title={`Increase by ${lot}`} onClick={() => onChange(stepUp(quantity, lot, autoAdjust))}>
        +
      </button>
    </span>
  );
});
