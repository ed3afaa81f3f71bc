// Every message the terminal showed, newest first, for the bell panel. Lives for the
// window's life only.
export type ToastKind = 'success' | 'error' | 'warning' | 'info' | 'loading' | (string & {});

export interface Notification {
  id: number;
  message: string;
  type: ToastKind;
  time: Date;
  read: boolean;
}

export const NOTIFICATION_LIMIT = 200;

export interface NotificationCentre {
  add(message: string, type: ToastKind): void;
  markAllRead(): void;
  clearAll(): void;
  getNotifications(): readonly Notification[];
  getUnreadCount(): number;
  subscribe(listener: () => void): () => void;
}

export function createNotificationCentre(now: () => number = Date.now): NotificationCentre {
  let notifications: readonly Notification[] = [];
  // A burst of fills lands within one millisecond, so the id is a counter, never the clock:
  // two entries with one id would make the bell's list drop or repeat one of them.
  let nextId = 1;
  let unread = 0;
  const listeners = new Set<() => void>();
  const tell = () => {
    for (const listener of [...listeners]) listener();
  };

  return {
    add(message, type) {
      const at = now();
      notifications = [{ id: nextId++, message, type, time: new Date(at), read: false }, ...notifications].slice(0, NOTIFICATION_LIMIT);
      unread += 1;
      tell();
    },
    markAllRead() {
      notifications = notifications.map((entry) => (entry.read ? entry : { ...entry, read: true }));
      unread = 0;
      tell();
    },
    clearAll() {
      notifications = [];
      unread = 0;
      tell();
    },
    getNotifications: () => notifications,
    getUnreadCount: () => unread,
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

/** The bell's badge: hidden at 0, capped at "99+". */
export function getBadgeText(unread: number): string | null {
  if (unread <= 0) return null;
  return unread > 99 ? '99+' : String(unread);
}

export const notificationCentre = createNotificationCentre();
