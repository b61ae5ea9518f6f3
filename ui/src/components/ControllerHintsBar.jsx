import { useEffect, useState } from 'react';
import { useControllerStore } from '../stores/controllerStore.js';
import { hintLabelsFor, libraryHints } from './ControllerHintLabels.js';

const selectControllers = (state) => state.controllers;
const selectActiveType = (state) => state.activeType;

/** Custom property holding the height kept free above the bottom edge for the bar (the screens' area ends above it). */
export const HINTS_HEIGHT_PROPERTY = '--korvane-hints-height';
const BAR_HEIGHT = '2.5rem';

// While the bar is shown, the screens end above it instead of under it.
function useReservedHeight(shown) {
  useEffect(() => {
    if (!shown) return undefined;
    const root = document.documentElement.style;
    root.setProperty(HINTS_HEIGHT_PROPERTY, BAR_HEIGHT);
    return () => root.removeProperty(HINTS_HEIGHT_PROPERTY);
  }, [shown]);
}

/** Marks a control whose pad confirm does more than a click says: the hints bar shows this text for it. */
export const CONFIRM_HINT_ATTRIBUTE = 'data-pad-confirm-hint';

const confirmHintOfFocus = () =>
  document.activeElement?.closest?.(`[${CONFIRM_HINT_ATTRIBUTE}]`)?.getAttribute(CONFIRM_HINT_ATTRIBUTE) ?? null;

// The confirm hint of the control that has focus, while the bar is shown.
function useFocusedConfirmHint(shown) {
  const [hint, setHint] = useState(null);
  useEffect(() => {
    if (!shown) return undefined;
    const update = () => setHint(confirmHintOfFocus());
    update();
    document.addEventListener('focusin', update);
    document.addEventListener('focusout', update);
    return () => {
      document.removeEventListener('focusin', update);
      document.removeEventListener('focusout', update);
    };
  }, [shown]);
  return hint;
}

/** Button hints along the bottom of the window while a pad is connected. */
export function ControllerHintsBar({ hints = libraryHints }) {
  const controllers = useControllerStore(selectControllers);
  const activeType = useControllerStore(selectActiveType);
  const shown = controllers.length > 0;
  useReservedHeight(shown);
  const focusedConfirmHint = useFocusedConfirmHint(shown);
  if (!shown) return null;
  const caps = hintLabelsFor(activeType);
  return (
    <div
      role="status"
      aria-label="Raccourcis manette"
      className="fixed inset-x-0 bottom-0 z-40 flex h-(--korvane-hints-height) items-center justify-center gap-6 border-t border-korvane-border/30 bg-korvane-bg/90 px-4 backdrop-blur-md"
    >
      {hints.map(({ buttonKey, label: screenLabel }) => {
        const cap = Object.hasOwn(caps, buttonKey) ? caps[buttonKey] : null;
        if (!cap) return null;
        const label = buttonKey === 'confirm' && focusedConfirmHint ? focusedConfirmHint : screenLabel;
        return (
          <span key={buttonKey} className="flex items-center gap-2">
            <span
              data-hint-cap={buttonKey}
              className={`flex h-6 w-6 items-center justify-center rounded-md border border-korvane-border text-[11px] font-bold shadow-sm ${cap.fill} ${cap.ink}`}
            >
              {cap.label}
            </span>
            {label ? <span className="text-xs text-korvane-muted">{label}</span> : null}
          </span>
        );
      })}
    </div>
  );
}
