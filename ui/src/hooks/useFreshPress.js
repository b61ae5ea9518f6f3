import { useRef } from 'react';

/**
 * Event props for a control whose action can change under the user's hand (a play button that turns into a stop
 * button, a question drawn where the control that asked it was): a press begun before the control took its
 * current `action` does not act on it, neither the second click of a double click nor the repeats of a key held
 * down. A fresh press (a first click, a key pressed anew, a pad's confirm) acts as usual.
 */
export function useFreshPress(action, onPress) {
  const begunOn = useRef({ pointer: null, key: null });
  return {
    onMouseDown: (event) => {
      if (event.detail <= 1) begunOn.current.pointer = action;
    },
    onKeyDown: (event) => {
      if (!event.repeat) begunOn.current.key = action;
      else if (begunOn.current.key !== action) event.preventDefault();
    },
    onClick: (event) => {
      if (event.detail > 1 && begunOn.current.pointer !== action) return;
      onPress?.(event);
    },
  };
}
