import { useEffect } from 'react';

/** Elements that the keyboard and the pad can focus. */
export const FOCUSABLE = [
  'button:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
  'a[href]',
  'input:not([disabled])',
  'select:not([disabled])',
].join(', ');

/** The open modal dialog drawn over the others (the last in the document), or null. */
export function topModal() {
  return [...document.querySelectorAll('[aria-modal="true"]')].at(-1) ?? null;
}

function focusablesIn(root) {
  return [...root.querySelectorAll(FOCUSABLE)];
}

/**
 * While a modal dialog is open, focus that lies outside it moves into the dialog: to its control marked
 * data-autofocus, else its first control. Answers whether focus was outside.
 */
export function pullFocusIntoModal() {
  const modal = topModal();
  if (!modal || modal.contains(document.activeElement)) return false;
  (modal.querySelector('[data-autofocus]') ?? focusablesIn(modal)[0] ?? modal).focus();
  return true;
}

// Tab and Shift+Tab go round the dialog's controls instead of leaving it.
function keepTabInside(event) {
  const modal = topModal();
  if (event.key !== 'Tab' || !modal) return;
  const controls = focusablesIn(modal);
  const active = document.activeElement;
  const wrapTo = event.shiftKey ? active === controls[0] && controls.at(-1) : active === controls.at(-1) && controls[0];
  if (wrapTo) {
    event.preventDefault();
    wrapTo.focus();
  } else if (!modal.contains(active) || controls.length === 0) {
    event.preventDefault();
    pullFocusIntoModal();
  }
}

/**
 * Keeps keyboard focus inside the open modal dialog: focus enters it when it opens, cannot leave it
 * while it is open, and goes back where it was when the last dialog closes.
 */
export function useModalFocusTrap() {
  useEffect(() => {
    let shown = null;
    let returnTo = null;
    const follow = () => {
      const modal = topModal();
      if (modal === shown) return;
      if (shown === null) returnTo = document.activeElement;
      shown = modal;
      if (modal) {
        pullFocusIntoModal();
      } else {
        if (returnTo?.isConnected && document.activeElement === document.body) returnTo.focus();
        returnTo = null;
      }
    };
    const observer = new MutationObserver(follow);
    observer.observe(document.body, {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ['aria-modal'],
    });
    const onFocusIn = () => pullFocusIntoModal();
    document.addEventListener('keydown', keepTabInside);
    document.addEventListener('focusin', onFocusIn);
    follow();
    return () => {
      observer.disconnect();
      document.removeEventListener('keydown', keepTabInside);
      document.removeEventListener('focusin', onFocusIn);
    };
  }, []);
}
