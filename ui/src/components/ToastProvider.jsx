import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';
import { CircleCheck, CircleX, Info, TriangleAlert, X } from 'lucide-react';

export const TOAST_DURATION_MS = 4000;

// Each tint lies on the fixed dark surface, so the light text reads in light themes as well.
export const toastStyles = {
  success: {
    icon: CircleCheck,
    className: 'bg-korvane-success-toast border-korvane-success-tint/30 text-korvane-success-toast-text',
  },
  error: {
    icon: CircleX,
    className: 'bg-korvane-danger-toast border-korvane-danger-tint/30 text-korvane-danger-toast-text',
  },
  warning: {
    icon: TriangleAlert,
    className: 'bg-korvane-warning-toast border-korvane-warning-tint/30 text-korvane-warning-toast-text',
  },
  info: { icon: Info, className: 'bg-korvane-info-toast border-korvane-info-tint/30 text-korvane-info-toast-text' },
};

// One counter for the whole page: the first toast is 1.
let lastToastId = 0;

const ToastContext = createContext(null);

/** Holds the toasts and draws them after its children, unless a component hosts them (see useHostedToasts). */
export function ToastProvider({ children }) {
  const [toasts, setToasts] = useState([]);
  const [hosted, setHosted] = useState(false);
  const timers = useRef(new Map());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending.values()) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const removeToast = useCallback((id) => {
    clearTimeout(timers.current.get(id));
    timers.current.delete(id);
    setToasts((current) => current.filter((toast) => toast.id !== id));
  }, []);

  const addToast = useCallback(
    (type, message) => {
      lastToastId += 1;
      const id = lastToastId;
      setToasts((current) => [...current, { id, type, message }]);
      timers.current.set(
        id,
        setTimeout(() => removeToast(id), TOAST_DURATION_MS),
      );
    },
    [removeToast],
  );

  const value = useMemo(
    () => ({ toasts, addToast, removeToast, setHosted }),
    [toasts, addToast, removeToast, setHosted],
  );

  return (
    <ToastContext.Provider value={value}>
      {children}
      {hosted ? null : <ToastStack toasts={toasts} onClose={removeToast} />}
    </ToastContext.Provider>
  );
}

export function useToast() {
  const value = useContext(ToastContext);
  if (!value) throw new Error('useToast must be used within ToastProvider');
  return value;
}

/** The toasts for a component that draws them in its own place; the provider then draws none itself. */
export function useHostedToasts() {
  const { toasts, removeToast, setHosted } = useToast();
  useEffect(() => {
    setHosted(true);
    return () => setHosted(false);
  }, [setHosted]);
  return { toasts, removeToast };
}

/** The toasts side by side on one row, newest last, aligned on the right. */
export function ToastStack({ toasts, onClose }) {
  if (toasts.length === 0) return null;
  return (
    <div className="flex shrink-0 flex-nowrap justify-end gap-2">
      {toasts.map((toast) => (
        <ToastItem key={toast.id} toast={toast} onClose={onClose} />
      ))}
    </div>
  );
}

function ToastItem({ toast, onClose }) {
  const style = toastStyles[toast.type] ?? toastStyles.info;
  const Icon = style.icon;
  return (
    <div
      role={toast.type === 'error' ? 'alert' : 'status'}
      data-toast={toast.type}
      className={`flex min-w-[280px] max-w-[420px] shrink-0 animate-slide-in items-center gap-3 rounded-xl border px-4 py-3 shadow-lg ${style.className}`}
    >
      <Icon size={16} className="shrink-0" aria-hidden="true" />
      {/* Two lines at most, so a toast keeps to the strip's height; the whole text stays its tooltip. */}
      <span title={toast.message} className="line-clamp-2 flex-1 text-sm font-medium">
        {toast.message}
      </span>
      <button
        type="button"
        aria-label="Fermer la notification"
        onClick={() => onClose(toast.id)}
        className="shrink-0 rounded-sm focus-ring hover:opacity-70"
      >
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
}
