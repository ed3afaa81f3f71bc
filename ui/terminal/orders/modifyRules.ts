// Field rules of the modify dialog: which price fields apply to which order type, and the
// request handed to the shell's modify handler.
import type { OrderView } from './orderCells';

export const modifyOrderTypes = ['MARKET', 'LIMIT', 'STOPLIMIT', 'STOPMARKET'] as const;
export type ModifyOrderType = (typeof modifyOrderTypes)[number];

export interface ModifyFields {
  quantity: string;
  orderType: string;
  limitPrice: string;
  stopPrice: string;
}

export interface ModifyRequest {
  app_order_id: string | number;
  modified_order_quantity: number;
  modified_limit_price: number;
  modified_stop_price: number;
  modified_order_type: string;
  modified_product_type: string;
  modified_disclosed_quantity: number;
}

export function isLimitEnabled(orderType: string): boolean {
  return orderType !== 'MARKET' && orderType !== 'STOPMARKET';
}

export function isStopEnabled(orderType: string): boolean {
  return orderType === 'STOPLIMIT' || orderType === 'STOPMARKET';
}

export function getInitialModifyFields(order: OrderView): ModifyFields {
  return {
    quantity: String(order.quantity ? order.quantity : 1),
    orderType: order.orderType ? order.orderType.toUpperCase() : 'LIMIT',
    limitPrice: String(order.limitPrice ?? 0),
    stopPrice: String(order.stopPrice ?? 0),
  };
}

function readDecimal(text: string): number {
  const value = Number.parseFloat(text);
  return Number.isFinite(value) ? value : 0;
}

/** The dialog does not check the fields; the service answers bad values with its message. */
export function buildModifyRequest(order: OrderView, fields: ModifyFields): ModifyRequest {
  const quantity = Number.parseInt(fields.quantity, 10);
  return {
    app_order_id: order.orderId,
    modified_order_quantity: Number.isFinite(quantity) ? quantity : 0,
    modified_limit_price: isLimitEnabled(fields.orderType) ? readDecimal(fields.limitPrice) : 0,
    modified_stop_price: isStopEnabled(fields.orderType) ? readDecimal(fields.stopPrice) : 0,
    modified_order_type: fields.orderType,
    modified_product_type: order.productType ? order.productType : 'NRML',
    modified_disclosed_quantity: 0,
  };
}
