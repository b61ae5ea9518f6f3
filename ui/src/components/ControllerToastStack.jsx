import { useEffect, useState } from 'react';
import { Gamepad2, TriangleAlert } from 'lucide-react';
import { useControllerStore } from '../stores/controllerStore.js';

const noticeStyles = {
  connected: {
    Icon: Gamepad2,
    title: 'Manette détectée',
    square: 'bg-korvane-accent/20 text-korvane-accent-text',
    border: 'border-korvane-accent/30',
  },
  disconnected: {
    Icon: TriangleAlert,
    title: 'Manette déconnectée',
    square: 'bg-korvane-warning-tint/20 text-korvane-warning-mark',
    border: 'border-korvane-warning-tint/30',
  },
};

/** One pad notice; it slides in from 32 px to the right from the next animation frame. */
export function ControllerToast({ notif }) {
  const [entered, setEntered] = useState(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() => setEntered(true));
    return () => cancelAnimationFrame(frame);
  }, []);
  const style = noticeStyles[notif.type] ?? noticeStyles.connected;
  const { Icon } = style;
  return (
    <div
      role="alert"
      data-notice={notif.type}
      className={`flex items-center gap-3 rounded-xl border ${style.border} bg-korvane-surface/95 px-4 py-3 shadow-lg backdrop-blur-md transition-all duration-300 ${
        entered ? 'translate-x-0 opacity-100' : 'translate-x-8 opacity-0'
      }`}
    >
      <span className={`flex h-9 w-9 shrink-0 items-center justify-center rounded-lg ${style.square}`}>
        <Icon size={18} aria-hidden="true" />
      </span>
      {/* Narrowed for room, a notice keeps its title whole and cuts the pad's name. */}
      <span className="flex flex-col">
        <span className="whitespace-nowrap text-sm font-semibold text-korvane-text">{style.title}</span>
        <span className="max-w-[200px] truncate text-xs text-korvane-muted">{notif.name}</span>
      </span>
    </div>
  );
}

const selectNotifications = (state) => state.notifications;

/** Pad notices side by side, oldest first; the notice strip places them. */
export function ControllerToastStack() {
  const notifications = useControllerStore(selectNotifications);
  if (notifications.length === 0) return null;
  return (
    <div aria-live="polite" className="flex flex-nowrap justify-end gap-2">
      {notifications.map((notif) => (
        <ControllerToast key={notif.id} notif={notif} />
      ))}
    </div>
  );
}
