import { useEffect, useRef, useState } from 'react';
import { Check, X } from 'lucide-react';
import { listen } from '../../lib/korvane.js';
import { subscription } from '../../lib/subscription.js';
import { useLatest } from '../../hooks/useLatest.js';
import { buttonDisplayName, isCapturable, mappingActionLabels } from './controllerMapping.js';

export const CAPTURE_END_MS = 500;

// Capture of one pad button for one role at a time; any pad's press counts while the window has focus.
function useButtonCapture(onAssign) {
  const [capturedRole, setCapturedRole] = useState(null);
  const [capturedButton, setCapturedButton] = useState(null);
  const roleRef = useLatest(capturedRole);
  const assignRef = useLatest(onAssign);
  const timers = useRef(new Set());

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  const capturing = capturedRole !== null;
  useEffect(() => {
    if (!capturing) return undefined;
    const accept = ({ payload }) => {
      const role = roleRef.current;
      const button = payload?.button;
      if (role === null || !isCapturable(button) || !document.hasFocus()) return;
      setCapturedButton(button);
      assignRef.current(role, button);
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        setCapturedRole(null);
        setCapturedButton(null);
      }, CAPTURE_END_MS);
      timers.current.add(timer);
    };
    return subscription(() => listen('controller_input', accept));
  }, [capturing, roleRef, assignRef]);

  const capture = (role) => {
    // A press shown for one role is not shown for the next one.
    if (role !== roleRef.current) setCapturedButton(null);
    setCapturedRole(role);
  };
  const stopCapture = () => {
    setCapturedRole(null);
    setCapturedButton(null);
  };
  return { capturedRole, capturedButton, capture, stopCapture, roleRef };
}

function RoleRow({ label, button, captured, capturedButton, onCapture, first }) {
  return (
    <li
      className={`flex items-center justify-between gap-4 rounded-lg border px-3 py-2 ${
        captured ? 'border-korvane-accent/30 bg-korvane-accent/10' : 'border-transparent'
      }`}
    >
      <span className="text-sm text-korvane-text">{label}</span>
      <button
        type="button"
        tabIndex={0}
        data-autofocus={first || undefined}
        onClick={onCapture}
        className="min-w-24 rounded-lg border border-korvane-border bg-korvane-surface px-3 py-1 text-sm text-korvane-text hover:border-korvane-accent focus-ring"
      >
        {captured ? (
          <span className="animate-pulse text-korvane-accent-text">
            {capturedButton === null ? 'Appuie sur un bouton...' : `✓ ${buttonDisplayName(capturedButton)}`}
          </span>
        ) : (
          buttonDisplayName(button)
        )}
      </button>
    </li>
  );
}

/** Modal editor of a pad's mapping: a click on a role's button waits for the next pad press. */
export function RemapDialog({ mapping, onAssign, onCancel, onSave }) {
  const { capturedRole, capturedButton, capture, stopCapture, roleRef } = useButtonCapture(onAssign);
  const cancelRef = useLatest(onCancel);
  const stopRef = useLatest(stopCapture);

  useEffect(() => {
    // Escape ends a wait for a press (the pad may have gone meanwhile), else closes the editor. While a role
    // waits, the pad's own presses (its Back too) are the press, not Escape.
    const onKeyDown = (event) => {
      if (event.key !== 'Escape') return;
      if (roleRef.current === null) cancelRef.current();
      else stopRef.current();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [roleRef, cancelRef, stopRef]);

  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-label="Remapping manette"
      data-pad-capturing={(capturedRole !== null && capturedButton === null) || undefined}
      className="fixed inset-0 z-50 flex animate-fade-in items-center justify-center bg-black/60 p-4 backdrop-blur-sm"
    >
      <div className="flex w-full max-w-[448px] animate-scale-in flex-col gap-4 rounded-2xl border border-korvane-border bg-korvane-card p-6">
        <header className="flex items-center justify-between">
          <h2 className="text-lg font-semibold text-korvane-text">Reconfigurer les boutons</h2>
          <button
            type="button"
            tabIndex={0}
            aria-label="Fermer"
            onClick={onCancel}
            className="rounded-lg p-1 text-korvane-muted hover:text-korvane-text focus-ring"
          >
            <X size={18} aria-hidden="true" />
          </button>
        </header>
        <ul className="flex flex-col gap-1">
          {mappingActionLabels.map(({ role, label }, index) => (
            <RoleRow
              key={role}
              first={index === 0}
              label={label}
              button={mapping[role]}
              captured={capturedRole === role}
              capturedButton={capturedButton}
              onCapture={() => capture(role)}
            />
          ))}
        </ul>
        <footer className="flex justify-end gap-2">
          <button
            type="button"
            tabIndex={0}
            onClick={onCancel}
            className="rounded-lg px-4 py-2 text-sm text-korvane-muted hover:text-korvane-text focus-ring"
          >
            Annuler
          </button>
          <button
            type="button"
            tabIndex={0}
            onClick={onSave}
            className="flex items-center gap-2 rounded-lg bg-korvane-accent-fill px-4 py-2 text-sm font-semibold text-korvane-on-accent hover:bg-korvane-accent-hover focus-visible:ring-offset-2 focus-visible:ring-offset-korvane-card focus-ring"
          >
            <Check size={16} aria-hidden="true" />
            Sauvegarder
          </button>
        </footer>
      </div>
    </div>
  );
}
