import { useEffect } from 'react';
import { useLatest } from '../hooks/useLatest.js';

/**
 * Runs `subscribe` (which answers a promise of a stop function) and answers a function that
 * ends the subscription, also when the subscription is confirmed only after that.
 */
export function subscription(subscribe, onError) {
  let stopped = false;
  let stop = null;
  subscribe().then(
    (unlisten) => {
      if (stopped) unlisten?.();
      else stop = unlisten;
    },
    (error) => onError?.(error),
  );
  return () => {
    stopped = true;
    stop?.();
    stop = null;
  };
}

/** Makes a hook that listens to an event through `listen` while the component is mounted. */
export function eventHook(listen) {
  return function useEvent(event, handler) {
    const handlerRef = useLatest(handler);
    useEffect(() => subscription(() => listen(event, (message) => handlerRef.current(message))), [event, handlerRef]);
  };
}
