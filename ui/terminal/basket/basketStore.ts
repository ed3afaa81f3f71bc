// The basket list lives as long as the terminal window: closing the dialog keeps it; only a
// successful send, "Clear All" and the per-item remove empty it.
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { BasketItem } from './basketRules';

export interface ExecuteResult {
  success: boolean;
}

export interface BasketState {
  open: boolean;
  sending: boolean;
  items: readonly BasketItem[];
  openDialog: () => void;
  close: () => void;
  add: (item: Omit<BasketItem, 'id'>, now: number) => void;
  remove: (id: number) => void;
  clear: () => void;
  /** Sends the whole list; the list is emptied only when the handler reports success. */
  execute: (handler: (items: readonly BasketItem[]) => Promise<ExecuteResult>) => Promise<void>;
}

export function createBasketStore(): StoreApi<BasketState> {
  let lastId = 0;
  return createStore<BasketState>()((set, get) => ({
    open: false,
    sending: false,
    items: [],
    openDialog: () => set({ open: true }),
    close: () => set({ open: false }),
    add: (item, now) => {
      // The id is the creation time; two adds in one millisecond must still be two items,
      // or removing one would remove both.
      lastId = Math.max(now, lastId + 1);
      set({ items: [...get().items, { ...item, id: lastId }] });
    },
    remove: (id) => set({ items: get().items.filter((item) => item.id !== id) }),
    clear: () => set({ items: [] }),
    execute: async (handler) => {
      const { items, sending } = get();
      if (sending || items.length === 0) return;
      set({ sending: true });
      try {
        const result = await handler(items);
        if (result.success) set({ items: [] });
      } catch (error) {
        console.error('Basket execution error:', error);
      } finally {
        set({ sending: false });
      }
    },
  }));
}

/** The terminal window's basket. */
export const basketStore = createBasketStore();
