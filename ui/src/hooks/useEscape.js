import { useEffect } from 'react';

/** Calls `onEscape` for every Escape press on the window while the component is mounted. */
export function useEscape(onEscape) {
  useEffect(() => {
    const onKeyDown = (event) => {
      if (event.key === 'Escape') onEscape();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [onEscape]);
}
