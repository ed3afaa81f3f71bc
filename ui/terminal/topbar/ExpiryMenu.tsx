import { useEffect, useRef, useState } from 'react';
import { formatExpiryKey } from '../format';

interface ExpiryMenuProps {
  expiries: readonly string[];
  selected: string;
  onSelect: (expiry: string) => void;
}

/** Absent while the index has no expiry; keys are listed in plain text order. */
export function ExpiryMenu({ expiries, selected, onSelect }: ExpiryMenuProps) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLSpanElement>(null);

  useEffect(() => {
    if (!open) return;
    const close = (event: MouseEvent) => {
      if (ref.current && !ref.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', close);
    return () => document.removeEventListener('mousedown', close);
  }, [open]);

  if (expiries.length === 0) return null;
  const sorted = [...expiries].sort();
  return (
    <span className="expiry-menu" ref={ref}>
      <span className="label">Expiry</span>
      <button type="button" className="btn btn-small" title="Select expiry" aria-expanded={open} onClick={() => setOpen(!open)}>
        {formatExpiryKey(selected)}
      </button>
      {open && (
        <ul className="dropdown" role="listbox" aria-label="Expiries">
          {sorted.map((expiry) => (
            <li
              key={expiry}
              role="option"
              aria-selected={expiry === selected}
              className={expiry === selected ? 'active' : undefined}
              onClick={() => {
                onSelect(expiry);
                setOpen(false);
              }}
            >
              {formatExpiryKey(expiry)}
              {expiry === selected && ' ✓'}
            </li>
          ))}
        </ul>
      )}
    </span>
  );
}
