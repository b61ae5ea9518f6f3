import { useEffect } from 'react';

const LAYER = '[data-escape-layer]';

/**
 * The layer that an Escape press closes: of the open layers (elements marked data-escape-layer) that hold no
 * other open layer, the one that holds the focus, else the last one drawn.
 */
function innermostLayer() {
  const leaves = [...document.querySelectorAll(LAYER)].filter((layer) => !layer.querySelector(LAYER));
  return leaves.find((layer) => layer.contains(document.activeElement)) ?? leaves.at(-1) ?? null;
}

/**
 * Calls `onEscape` for Escape presses on the window while the component is mounted. With `layerRef` (the
 * layer's element, marked data-escape-layer), only when that layer is the innermost open one: one press closes
 * one layer, a menu before the panel that holds it.
 */
export function useEscape(onEscape, layerRef = null) {
  useEffect(() => {
    const onKeyDown = (event) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      if (layerRef) {
        if (innermostLayer() !== layerRef.current) return;
        // Taken: the layers whose listeners come later see that this press is spent.
        event.preventDefault();
      }
      onEscape();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [onEscape, layerRef]);
}
