import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useHeldKeysStayPut } from './useHeldKeysStayPut.js';

function TwoButtons({ onKeyDown }) {
  useHeldKeysStayPut();
  return (
    <>
      <button type="button" onKeyDown={onKeyDown}>
        Choix
      </button>
      <button type="button" onKeyDown={onKeyDown}>
        Suite
      </button>
      <input aria-label="Champ" onKeyDown={onKeyDown} />
    </>
  );
}

describe('useHeldKeysStayPut', () => {
  it.each([
    ['Enter', 'Enter'],
    ['Space', ' '],
  ])('drops the repeats of %s held from one control onto the next, and keeps those on its own', (_, key) => {
    const onKeyDown = vi.fn();
    render(<TwoButtons onKeyDown={onKeyDown} />);
    const choice = screen.getByRole('button', { name: 'Choix' });
    const next = screen.getByRole('button', { name: 'Suite' });

    fireEvent.keyDown(choice, { key });
    expect(fireEvent.keyDown(choice, { key, repeat: true })).toBe(true);
    expect(fireEvent.keyDown(next, { key, repeat: true })).toBe(false);
    expect(onKeyDown).toHaveBeenCalledTimes(2);

    // Let go and pressed anew, the key presses the control it now goes down on.
    fireEvent.keyUp(next, { key });
    expect(fireEvent.keyDown(next, { key })).toBe(true);
    expect(onKeyDown).toHaveBeenCalledTimes(3);
  });

  it('leaves other keys and repeats in a field alone', () => {
    const onKeyDown = vi.fn();
    render(<TwoButtons onKeyDown={onKeyDown} />);
    const field = screen.getByRole('textbox', { name: 'Champ' });
    fireEvent.keyDown(screen.getByRole('button', { name: 'Choix' }), { key: 'ArrowDown' });
    expect(fireEvent.keyDown(field, { key: 'ArrowDown', repeat: true })).toBe(true);
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(fireEvent.keyDown(field, { key: 'Enter', repeat: true })).toBe(true);
    expect(onKeyDown).toHaveBeenCalledTimes(4);
  });

  it('drops a repeat whose key went down before the page had it', () => {
    render(<TwoButtons onKeyDown={() => {}} />);
    expect(fireEvent.keyDown(screen.getByRole('button', { name: 'Suite' }), { key: 'Enter', repeat: true })).toBe(
      false,
    );
  });
});
