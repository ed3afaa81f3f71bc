import { useEffect, useState } from 'react';
import { formatAmount } from '../format';

export interface BalanceRecord {
  netMarginAvailable?: number;
  marginUtilized?: number;
  cashAvailable?: number;
  collateral?: number;
  realizedMTM?: number;
  unrealizedMTM?: number;
  accountID?: string;
}

export interface BalanceAnswer {
  success?: unknown;
  message?: unknown;
  data?: unknown;
}

interface BalanceDialogProps {
  getBalance: () => Promise<BalanceAnswer>;
  onClose: () => void;
}

type Shown = { kind: 'loading' } | { kind: 'error'; message: string } | { kind: 'balance'; balance: BalanceRecord };

function numberField(value: unknown): number | undefined {
  const number = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  return typeof number === 'number' && Number.isFinite(number) ? number : undefined;
}

export function BalanceDialog({ getBalance, onClose }: BalanceDialogProps) {
  const [shown, setShown] = useState<Shown>({ kind: 'loading' });

  useEffect(() => {
    let alive = true;
    getBalance().then(
      (answer) => {
        if (!alive) return;
        if (answer.success && answer.data && typeof answer.data === 'object') {
          setShown({ kind: 'balance', balance: answer.data as BalanceRecord });
        } else {
          setShown({ kind: 'error', message: typeof answer.message === 'string' && answer.message ? answer.message : 'Failed to fetch balance' });
        }
      },
      (error: unknown) => alive && setShown({ kind: 'error', message: error instanceof Error ? error.message : String(error) }),
    );
    return () => {
      alive = false;
    };
  }, [getBalance]);

  return (
    <div className="modal-backdrop" data-testid="balance-backdrop" onClick={onClose}>
      <div className="modal balance-dialog" role="dialog" aria-modal="true" aria-labelledby="balance-title" onClick={(e) => e.stopPropagation()}>
        <header className="modal-header">
          <h2 id="balance-title">
            <span aria-hidden="true">◈</span> Account Balance
          </h2>
          <button type="button" className="btn btn-icon" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </header>
        {shown.kind === 'loading' && <p>Loading...</p>}
        {shown.kind === 'error' && <p className="loss">{shown.message}</p>}
        {shown.kind === 'balance' && <BalanceGrid balance={shown.balance} />}
      </div>
    </div>
  );
}

function BalanceGrid({ balance }: { balance: BalanceRecord }) {
  const mtmTone = (value: number | undefined) => (value === undefined ? undefined : value >= 0 ? 'profit' : 'loss');
  const realized = numberField(balance.realizedMTM);
  const unrealized = numberField(balance.unrealizedMTM);
  const items: Array<[string, string, string | undefined]> = [
    ['Available Margin', formatAmount(numberField(balance.netMarginAvailable)), 'emphasis'],
    ['Margin Used', formatAmount(numberField(balance.marginUtilized)), 'emphasis'],
    ['Cash Available', formatAmount(numberField(balance.cashAvailable)), undefined],
    ['Collateral', formatAmount(numberField(balance.collateral)), undefined],
    ['Realized MTM', formatAmount(realized), mtmTone(realized)],
    ['Unrealized MTM', formatAmount(unrealized), mtmTone(unrealized)],
    ['Account ID', balance.accountID ? String(balance.accountID) : '--', undefined],
  ];
  return (
    <dl className="balance-grid">
      {items.map(([label, value, className]) => (
        <div key={label}>
          <dt>{label}</dt>
          <dd className={className}>{value}</dd>
        </div>
      ))}
    </dl>
  );
}
