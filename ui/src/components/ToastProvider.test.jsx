import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { TOAST_DURATION_MS, ToastProvider, useToast } from './ToastProvider.jsx';

function renderToasts() {
  return renderHook(() => useToast(), { wrapper: ToastProvider });
}
const shownToasts = () => [...document.querySelectorAll('[data-toast]')];
const shownMessages = () => shownToasts().map((toast) => toast.textContent);

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('shows each toast for 4 s, newest last, with ids from one counter', () => {
    const { result } = renderToasts();
    act(() => result.current.addToast('success', 'un'));
    act(() => vi.advanceTimersByTime(1000));
    for (const type of ['error', 'warning', 'info', 'info']) act(() => result.current.addToast(type, type));
    expect(shownMessages()).toEqual(['un', 'error', 'warning', 'info', 'info']);
    const ids = result.current.toasts.map((toast) => toast.id);
    expect(ids.slice(1)).toEqual([ids[0] + 1, ids[0] + 2, ids[0] + 3, ids[0] + 4]);
    act(() => vi.advanceTimersByTime(2999));
    expect(shownMessages()).toHaveLength(5);
    act(() => vi.advanceTimersByTime(1));
    expect(shownMessages()).toEqual(['error', 'warning', 'info', 'info']);
    act(() => vi.advanceTimersByTime(1000));
    expect(shownMessages()).toEqual([]);
  });

  it('removes a toast at once by its close button or by id, once', () => {
    const { result } = renderToasts();
    act(() => {
      result.current.addToast('info', 'a');
      result.current.addToast('error', 'b');
    });
    const [first] = result.current.toasts;
    act(() => screen.getAllByRole('button', { name: 'Fermer la notification' })[1].click());
    expect(shownMessages()).toEqual(['a']);
    act(() => result.current.removeToast(first.id));
    act(() => result.current.removeToast(first.id));
    expect(result.current.toasts).toEqual([]);
    act(() => vi.advanceTimersByTime(4000));
    expect(result.current.toasts).toEqual([]);
  });

  it('hands the focus of a closed toast to the one that takes its place, then back where it came from', () => {
    const { result } = renderToasts();
    const before = document.createElement('button');
    document.body.append(before);
    act(() => ['a', 'b', 'c'].forEach((text) => result.current.addToast('info', text)));
    const closeButtons = () => screen.getAllByRole('button', { name: 'Fermer la notification' });
    act(() => before.focus());
    act(() => closeButtons()[1].focus());
    act(() => closeButtons()[1].click());
    expect(shownMessages()).toEqual(['a', 'c']);
    expect(closeButtons()[1]).toHaveFocus();
    act(() => closeButtons()[1].click());
    expect(closeButtons()[0]).toHaveFocus();
    act(() => closeButtons()[0].click());
    expect(shownMessages()).toEqual([]);
    expect(before).toHaveFocus();
    before.remove();
  });

  it('keeps addToast and removeToast stable across changes', () => {
    const { result } = renderToasts();
    const { addToast, removeToast } = result.current;
    act(() => addToast('info', 'a'));
    act(() => vi.advanceTimersByTime(4000));
    expect(result.current.addToast).toBe(addToast);
    expect(result.current.removeToast).toBe(removeToast);
  });

  it('draws the fixed colours of each type', () => {
    const { result } = renderToasts();
    act(() => {
      result.current.addToast('success', 's');
      result.current.addToast('error', 'e');
    });
    const [success, error] = shownToasts();
    expect(success.className).toContain('bg-korvane-success-toast');
    expect(success.className).toContain('text-korvane-success-toast-text');
    expect(error.className).toContain('border-korvane-danger-tint/30');
  });

  it('refuses to be used outside its provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    function Orphan() {
      useToast();
      return null;
    }
    expect(() => render(<Orphan />)).toThrow('useToast must be used within ToastProvider');
  });

  describe('in a row with room for some', () => {
    // The row's width as a layout would measure it: room for two toasts of 280 px with their 8 px gap.
    let rowWidth;
    let rows;
    class RowObserver {
      constructor(callback) {
        this.callback = callback;
        rows.push(this);
      }
      observe(element) {
        this.element = element;
        this.callback([{ target: element, contentRect: { width: rowWidth } }]);
      }
      disconnect() {}
    }
    const resizeRow = (width) =>
      act(() => {
        rowWidth = width;
        for (const row of rows) row.callback([{ target: row.element, contentRect: { width } }]);
      });
    beforeEach(() => {
      rowWidth = 2 * 280 + 8;
      rows = [];
      vi.stubGlobal('ResizeObserver', RowObserver);
    });
    afterEach(() => vi.unstubAllGlobals());

    it('shows every toast for its whole time: the others wait, counted, and their time starts when they show', () => {
      const { result } = renderToasts();
      act(() => ['un', 'deux', 'trois', 'quatre', 'cinq'].forEach((text) => result.current.addToast('error', text)));
      expect(shownMessages()).toEqual(['un', 'deux']);
      // A live region, there before the count shows, so that the count is heard as it changes.
      const count = screen.getByText('3 notifications en attente').closest('[aria-live="polite"]');
      expect(count).toHaveTextContent('+3');
      act(() => vi.advanceTimersByTime(TOAST_DURATION_MS));
      expect(shownMessages()).toEqual(['trois', 'quatre']);
      resizeRow(280);
      act(() => vi.advanceTimersByTime(TOAST_DURATION_MS - 1));
      expect(shownMessages()).toEqual(['trois', 'quatre']);
      act(() => vi.advanceTimersByTime(1));
      expect(shownMessages()).toEqual(['cinq']);
      expect(count).toBeInTheDocument();
      expect(count).toHaveTextContent('');
      act(() => vi.advanceTimersByTime(TOAST_DURATION_MS));
      expect(shownMessages()).toEqual([]);
    });

    it('keeps a toast while it holds focus, and shows its whole text, there or under the pointer, when the row cuts it', () => {
      const { result } = renderToasts();
      const reason = 'Impossible de lire le dossier : '.repeat(8);
      act(() => result.current.addToast('error', reason));
      const [toast] = shownToasts();
      const message = toast.querySelector('.line-clamp-2');
      Object.defineProperties(message, { scrollHeight: { value: 120 }, clientHeight: { value: 40 } });
      const close = screen.getByRole('button', { name: 'Fermer la notification' });
      act(() => close.focus());
      expect(toast.querySelector('[data-toast-whole]')).toHaveTextContent(reason.trim());
      act(() => vi.advanceTimersByTime(3 * TOAST_DURATION_MS));
      expect(shownToasts()).toHaveLength(1);
      act(() => close.blur());
      expect(toast.querySelector('[data-toast-whole]')).toBeNull();
      // The pointer shows the whole text too, but a pointer left resting there holds no toast.
      fireEvent.mouseEnter(toast);
      expect(toast.querySelector('[data-toast-whole]')).toHaveTextContent(reason.trim());
      act(() => vi.advanceTimersByTime(TOAST_DURATION_MS));
      expect(shownToasts()).toEqual([]);
    });
  });
});
