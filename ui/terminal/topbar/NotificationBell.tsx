import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { getBadgeText, type NotificationCentre } from '../notifications/notificationCentre';

function clock(time: Date): string {
  return [time.getHours(), time.getMinutes(), time.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
}

export function NotificationBell({ centre }: { centre: NotificationCentre }) {
  const notifications = useSyncExternalStore(centre.subscribe, centre.getNotifications);
  const unread = useSyncExternalStore(centre.subscribe, centre.getUnreadCount);
  const [open, setOpen] = useState(false);
  const bellRef = useRef<HTMLButtonElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const close = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!bellRef.current?.contains(target) && !panelRef.current?.contains(target)) setOpen(false);
    };
    document.addEventListener('mousedown', close);
    return () => document.removeEventListener('mousedown', close);
  }, [open]);

  const badge = getBadgeText(unread);
  return (
    <span className="bell-item">
      <button
        ref={bellRef}
        type="button"
        className={open ? 'btn btn-icon active' : 'btn btn-icon'}
        title="Notifications"
        aria-label="Notifications"
        onClick={() => {
          if (!open) centre.markAllRead();
          setOpen(!open);
        }}
      >
        <svg viewBox="0 0 16 16" width="15" height="15" aria-hidden="true">
          <path d="M8 1.5a4 4 0 0 0-4 4v3L2.5 11h11L12 8.5v-3a4 4 0 0 0-4-4zM6.5 12.5a1.5 1.5 0 0 0 3 0" fill="none" stroke="currentColor" strokeWidth="1.3" />
        </svg>
        {badge && <span className="badge" data-testid="unread-badge">{badge}</span>}
      </button>
      {open && (
        <div ref={panelRef} className="notification-panel" role="dialog" aria-label="Notifications">
          <header>
            <strong>Notifications</strong>
            <button type="button" className="btn btn-small" title="Clear all" onClick={() => centre.clearAll()}>
              Clear
            </button>
          </header>
          {notifications.length === 0 ? (
            <p className="panel-empty">No notifications</p>
          ) : (
            <ul>
              {notifications.map((entry) => (
                <li key={entry.id} className={`notice notice-${entry.type}`}>
                  <span className="notice-message">{entry.message}</span>
                  <time>{clock(entry.time)}</time>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </span>
  );
}
