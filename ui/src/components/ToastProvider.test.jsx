import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, renderHook, screen } from '@testing-library/react';
import { ToastProvider, useToast } from './ToastProvider.jsx';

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
});
