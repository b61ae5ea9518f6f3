import { useRef } from 'react';

/** A ref that always holds the value of the latest render. */
export function useLatest(value) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}
