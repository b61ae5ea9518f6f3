import { useCallback, useSyncExternalStore } from 'react';
import { useLatest } from '../hooks/useLatest.js';

const wholeState = (state) => state;

/**
 * A small page-wide store. `initializer(set, get)` answers the initial state (data and actions).
 * Answers a hook `useStore(selector)` that also carries `setState`, `getState` and `subscribe`.
 */
export function createStore(initializer) {
  let state;
  const listeners = new Set();

  const getState = () => state;

  const setState = (partial, replace) => {
    const result = typeof partial === 'function' ? partial(state) : partial;
    if (Object.is(result, state)) return;
    const previous = state;
    const isObject = typeof result === 'object' && result !== null;
    const replaces = replace ?? !isObject;
    state = replaces ? result : { ...state, ...result };
    for (const listener of [...listeners]) listener(state, previous);
  };

  const subscribe = (listener) => {
    listeners.add(listener);
    return () => listeners.delete(listener);
  };

  state = initializer(setState, getState);

  function useStore(selector = wholeState) {
    const selectorRef = useLatest(selector);
    const getSelected = useCallback(() => selectorRef.current(state), [selectorRef]);
    return useSyncExternalStore(subscribe, getSelected, getSelected);
  }

  useStore.setState = setState;
  useStore.getState = getState;
  useStore.subscribe = subscribe;
  return useStore;
}
