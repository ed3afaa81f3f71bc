// The fixed texts of the order notifications. Builders return what to show; `notify*`
// hands it to a toast function so the shell and tests can pass their own.
import type { ToastKind } from './notificationCentre';
import type { ShowToast } from './showToast';
import type { SoundName } from './soundPlayer';

export interface OrderLike {
  side?: string | null;
  quantity?: number | string | null;
  strike?: number | string | null;
  optionType?: string | null;
  underlying?: string | null;
  fillPrice?: number | null;
}

export interface OrderNotification {
  text: string;
  kind: ToastKind;
  sound?: SoundName;
}

const part = (value: unknown) => (value === undefined || value === null ? '' : String(value));
const missing = (value: unknown) => value === undefined || value === null || value === '';
const marker = (side: unknown) => (side === 'BUY' ? '🟢' : '🔴');
const legOf = (order: OrderLike) => `${part(order.underlying)} ${part(order.strike)} ${part(order.optionType)}`.trim();
const withReason = (text: string, reason?: string | null) => (reason ? `${text}: ${reason}` : text);

export function orderSentNotification(order: OrderLike): OrderNotification {
  return { text: `${marker(order.side)} ${part(order.side)} ${part(order.quantity)} ${legOf(order)} - Order Sent`, kind: 'info' };
}

export function straddleSentNotification(order: Pick<OrderLike, 'side' | 'strike' | 'quantity'>): OrderNotification {
  return { text: `📊 ${part(order.side)} Straddle @ ${part(order.strike)} (${part(order.quantity)} qty) - Order Sent`, kind: 'info' };
}

export function filledNotification(order: OrderLike): OrderNotification {
  const price = typeof order.fillPrice === 'number' && order.fillPrice > 0 ? ` @ ₹${order.fillPrice.toFixed(2)}` : '';
  return { text: `${marker(order.side)} ${part(order.side)} ${part(order.quantity)} ${legOf(order)}${price}`, kind: 'success', sound: 'filled' };
}

export function rejectedNotification(order: OrderLike, reason?: string | null): OrderNotification {
  const text = missing(order.strike) || missing(order.optionType) ? '❌ Order Rejected' : `❌ ${part(order.side)} ${part(order.quantity)} ${legOf(order)} Rejected`;
  return { text: withReason(text, reason), kind: 'error', sound: 'rejected' };
}

export function cancelledNotification(order: OrderLike, reason?: string | null): OrderNotification {
  const text = missing(order.strike) || missing(order.optionType) ? '⚠️ Order Cancelled' : `⚠️ ${part(order.side)} ${part(order.quantity)} ${legOf(order)} Cancelled`;
  return { text: withReason(text, reason), kind: 'warning', sound: 'cancelled' };
}

export function notify(show: ShowToast, notification: OrderNotification): void {
  show(notification.text, notification.kind, notification.sound);
}

/** The notification for a recorded order event with a final status, if it has one. */
export function finalStatusNotification(order: OrderLike & { status: string; cancelRejectReason?: string }): OrderNotification | null {
  switch (order.status) {
    case 'Filled':
      return filledNotification(order);
    case 'Rejected':
      return rejectedNotification(order, order.cancelRejectReason);
    case 'Cancelled':
    case 'Canceled':
      return cancelledNotification(order, order.cancelRejectReason);
    default:
      return null;
  }
}
