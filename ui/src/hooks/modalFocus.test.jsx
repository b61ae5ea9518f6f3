import { describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { useModalFocusTrap } from './modalFocus.js';

function Page() {
  useModalFocusTrap();
  const [open, setOpen] = useState(false);
  return (
    <div>
      <button type="button" onClick={() => setOpen(true)}>
        Ouvrir
      </button>
      <button type="button">Derrière</button>
      {open ? (
        <div role="dialog" aria-modal="true">
          <button type="button">Premier</button>
          <button type="button" disabled>
            Éteint
          </button>
          <button type="button" onClick={() => setOpen(false)}>
            Dernier
          </button>
        </div>
      ) : null}
    </div>
  );
}

const button = (name) => screen.getByRole('button', { name });
const focused = () => document.activeElement.textContent;
const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement, { key: 'Tab', shiftKey });
const settled = () => act(async () => {});

describe('modal focus trap', () => {
  it('moves focus into a dialog as it opens, keeps Tab and focus inside, and gives focus back on close', async () => {
    render(<Page />);
    button('Ouvrir').focus();
    fireEvent.click(button('Ouvrir'));
    await settled();
    expect(focused()).toBe('Premier');
    tab(true);
    expect(focused()).toBe('Dernier');
    tab();
    expect(focused()).toBe('Premier');
    act(() => button('Derrière').focus());
    expect(focused()).toBe('Premier');
    fireEvent.click(button('Dernier'));
    await settled();
    expect(focused()).toBe('Ouvrir');
  });

  it('leaves Tab alone while no dialog is open', () => {
    render(<Page />);
    button('Ouvrir').focus();
    expect(fireEvent.keyDown(document.activeElement, { key: 'Tab' })).toBe(true);
    expect(focused()).toBe('Ouvrir');
  });
});
