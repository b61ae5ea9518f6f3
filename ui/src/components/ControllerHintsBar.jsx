import { useEffect, useState } from 'react';
import { useControllerStore } from '../stores/controllerStore.js';
import { hintLabelsFor, libraryHints } from './ControllerHintLabels.js';

const selectControllers = (state) => state.controllers;
const selectActiveType = (state) => state.activeType;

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

/** Button hints, in the notice strip's kept room, while a pad is connected. */
export function ControllerHintsBar({ hints = libraryHints }) {
  const controllers = useControllerStore(selectControllers);
  const activeType = useControllerStore(selectActiveType);
  const shown = controllers.length > 0;
  const focusedConfirmHint = useFocusedConfirmHint(shown);
  if (!shown) return null;
  const caps = hintLabelsFor(activeType);
  return (
    <div role="status" aria-label="Raccourcis manette" className="flex shrink-0 items-center gap-4">
      {hints.map(({ buttonKey, label: screenLabel }) => {
        const cap = Object.hasOwn(caps, buttonKey) ? caps[buttonKey] : null;
        if (!cap) return null;
        const label = buttonKey === 'confirm' && focusedConfirmHint ? focusedConfirmHint : screenLabel;
        return (
          <span key={buttonKey} className="flex items-center gap-2">
            <span
              data-hint-cap={buttonKey}
              data-own-fill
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
