import { useEffect } from 'react';

// The keys that press the focused control.
const PRESSING_KEYS = new Set(['Enter', ' ']);

/**
 * A key held down presses only the control it went down on: once focus has moved on (a choice that leads to the
 * form's button), its repeats are dropped, so holding Enter on a game never presses the button it leads to.
 */
export function useHeldKeysStayPut() {
  useEffect(() => {
    const pressedOn = new Map();
    const onKeyDown = (event) => {
      if (!PRESSING_KEYS.has(event.key)) return;
      if (!event.repeat) {
        pressedOn.set(event.key, event.target);
      } else if (pressedOn.get(event.key) !== event.target) {
        event.preventDefault();
        event.stopPropagation();
      }
    };
    const onKeyUp = (event) => pressedOn.delete(event.key);
    window.addEventListener('keydown', onKeyDown, true);
    window.addEventListener('keyup', onKeyUp, true);
    return () => {
      window.removeEventListener('keydown', onKeyDown, true);
      window.removeEventListener('keyup', onKeyUp, true);
    };
  }, []);
}
