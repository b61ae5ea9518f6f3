import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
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

/**
 * Holds the toasts and draws them after its children, unless a component hosts them (see useHostedToasts). A toast
 * lives from when it is first shown (see ToastItem), so one waiting for room in its strip is not lost meanwhile.
 */
export function ToastProvider({ children }) {
  const [toasts, setToasts] = useState([]);
  const [hosted, setHosted] = useState(false);

  const removeToast = useCallback((id) => {
    setToasts((current) => current.filter((toast) => toast.id !== id));
  }, []);

  const addToast = useCallback((type, message) => {
    lastToastId += 1;
    const id = lastToastId;
    setToasts((current) => [...current, { id, type, message }]);
  }, []);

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

const TOAST_MIN_WIDTH = 280;
const TOAST_GAP = 8;

/** How many toasts side by side fit the width of `ref`'s element, at least one; all of them where nothing measures. */
function useToastRoom(ref) {
  const [room, setRoom] = useState(Infinity);
  useEffect(() => {
    const element = ref.current;
    if (typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(([entry]) => {
      const { width } = entry.contentRect;
      setRoom(Math.max(1, Math.floor((width + TOAST_GAP) / (TOAST_MIN_WIDTH + TOAST_GAP))));
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return room;
}

/**
 * The toasts side by side on one row, oldest first, as many as the row holds (room for one is kept while there
 * are some: what shares the row gives way); the others wait, counted, for room. A toast once shown stays shown
 * (made narrower if it must) until it goes.
 */
export function ToastStack({ toasts, onClose }) {
  const rowRef = useRef(null);
  const room = useToastRoom(rowRef);
  const shownIds = useRef(new Set());
  const alreadyShown = toasts.filter((toast) => shownIds.current.has(toast.id)).length;
  const shown = toasts.slice(0, Math.max(room, alreadyShown));
  useEffect(() => {
    shownIds.current = new Set(shown.map((toast) => toast.id));
  });
  const waiting = toasts.length - shown.length;
  const close = useFocusHandedOn(rowRef, toasts, onClose);
  return (
    <div
      ref={rowRef}
      className={`flex min-w-0 flex-nowrap items-center justify-end gap-2 ${toasts.length > 0 ? 'flex-[1_0_280px]' : ''}`}
    >
      {shown.map((toast) => (
        <ToastItem key={toast.id} toast={toast} onClose={close} />
      ))}
      <WaitingCount count={waiting} />
    </div>
  );
}

// Always drawn, so that a screen reader hears the count as it changes.
function WaitingCount({ count }) {
  return (
    <span
      aria-live="polite"
      aria-atomic="true"
      className="shrink-0 text-xs font-semibold text-korvane-muted empty:hidden"
    >
      {count > 0 ? (
        <>
          <span aria-hidden="true">+{count}</span>
          <span className="sr-only">{`${count} notification${count === 1 ? '' : 's'} en attente`}</span>
        </>
      ) : null}
    </span>
  );
}

const CLOSE_BUTTONS = 'button[data-toast-close]';
const focusLost = () => document.activeElement === null || document.activeElement === document.body;

/**
 * `onClose` for the toasts' close buttons, such that a toast closed from its focused button hands the focus to
 * the toast that takes its place, else the one before, else back where it was before it entered the toasts.
 */
function useFocusHandedOn(rowRef, toasts, onClose) {
  const handing = useRef(null);
  const cameFrom = useRef(null);
  useEffect(() => {
    const row = rowRef.current;
    const onFocusIn = (event) => {
      if (event.relatedTarget && !row.contains(event.relatedTarget)) cameFrom.current = event.relatedTarget;
    };
    row.addEventListener('focusin', onFocusIn);
    return () => row.removeEventListener('focusin', onFocusIn);
  }, [rowRef]);
  useLayoutEffect(() => {
    const index = handing.current;
    if (index === null) return;
    handing.current = null;
    if (!focusLost()) return;
    const buttons = [...rowRef.current.querySelectorAll(CLOSE_BUTTONS)];
    const target = buttons[Math.min(index, buttons.length - 1)] ?? cameFrom.current;
    if (target?.isConnected) target.focus();
  }, [rowRef, toasts]);
  return useCallback(
    (id) => {
      const buttons = [...rowRef.current.querySelectorAll(CLOSE_BUTTONS)];
      const index = buttons.indexOf(document.activeElement);
      if (index >= 0 && buttons[index].closest('[data-toast-id]')?.dataset.toastId === String(id))
        handing.current = index;
      onClose(id);
    },
    [rowRef, onClose],
  );
}

/** Removes the toast `TOAST_DURATION_MS` after it is shown, its time held while it holds focus. */
function useToastLife(id, onClose, reading) {
  useEffect(() => {
    if (reading) return undefined;
    const timer = setTimeout(() => onClose(id), TOAST_DURATION_MS);
    return () => clearTimeout(timer);
  }, [id, onClose, reading]);
}

const isCut = (element) => element !== null && element.scrollHeight > element.clientHeight;

// Holding focus (keyboard and pad reach its close button), the toast is being read: its time is held. Pointed at
// or holding focus, the text of `messageRef`, when cut, is shown whole. A pointer resting there holds nothing.
function useReading(messageRef) {
  const [pointed, setPointed] = useState(false);
  const [focused, setFocused] = useState(false);
  const [cut, setCut] = useState(false);
  const handlers = {
    onMouseEnter: () => {
      setCut(isCut(messageRef.current));
      setPointed(true);
    },
    onMouseLeave: () => setPointed(false),
    onFocus: () => {
      setCut(isCut(messageRef.current));
      setFocused(true);
    },
    onBlur: (event) => {
      if (!event.currentTarget.contains(event.relatedTarget)) setFocused(false);
    },
  };
  return { reading: focused, showWhole: (pointed || focused) && cut, handlers };
}

function ToastItem({ toast, onClose }) {
  const messageRef = useRef(null);
  const { reading, showWhole, handlers } = useReading(messageRef);
  useToastLife(toast.id, onClose, reading);
  const style = toastStyles[toast.type] ?? toastStyles.info;
  const Icon = style.icon;
  return (
    <div
      role={toast.type === 'error' ? 'alert' : 'status'}
      data-toast={toast.type}
      data-toast-id={toast.id}
      {...handlers}
      className={`relative flex min-w-0 max-w-[420px] flex-1 basis-[280px] animate-slide-in items-center gap-3 rounded-xl border px-4 py-3 shadow-lg ${style.className}`}
    >
      <Icon size={16} className="shrink-0" aria-hidden="true" />
      {/* Two lines at most, so a toast keeps to the strip's height; while it is read, its whole text shows above. */}
      <span ref={messageRef} className="line-clamp-2 flex-1 text-sm font-medium">
        {toast.message}
      </span>
      {showWhole ? (
        <span
          data-toast-whole
          aria-hidden="true"
          className={`absolute inset-x-0 bottom-full mb-2 whitespace-pre-wrap break-words rounded-xl border px-4 py-3 text-sm font-medium shadow-lg ${style.className}`}
        >
          {toast.message}
        </span>
      ) : null}
      <button
        type="button"
        aria-label="Fermer la notification"
        data-toast-close
        onClick={() => onClose(toast.id)}
        className="shrink-0 rounded-sm focus-ring hover:opacity-70"
      >
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
}
