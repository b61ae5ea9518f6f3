import { describe, expect, it } from 'vitest';
import { render, screen, within } from '@testing-library/react';
import { ShortcutsPanel } from './ShortcutsPanel.jsx';

const rowsOf = (title) =>
  within(screen.getByRole('heading', { name: title }).closest('section'))
    .getAllByRole('listitem')
    .map((row) => [row.firstChild.textContent, [...row.querySelectorAll('kbd')].map((cap) => cap.textContent)]);

describe('shortcuts panel', () => {
  it('draws nothing while closed', () => {
    const view = render(<ShortcutsPanel open={false} onClose={() => {}} />);
    expect(view.container).toBeEmptyDOMElement();
  });

  it('lists the keyboard and gamepad shortcuts in order', () => {
    render(<ShortcutsPanel open onClose={() => {}} />);
    expect(rowsOf('Clavier')).toEqual([
      ['Rechercher un jeu', ['Ctrl', 'F']],
      ['Ouvrir ce panneau', ['Ctrl', '/']],
      ['Fermer un panneau / annuler', ['Échap']],
      ['Lancer le jeu sélectionné', ['Entrée']],
      ['Lancer le jeu sélectionné', ['Espace']],
      ['Naviguer dans le menu overlay', ['↑', '↓']],
    ]);
    expect(rowsOf('Manette')).toEqual([
      ['Confirmer / Lancer', ['A / ✕']],
      ['Retour / Fermer', ['B / ○']],
      ['Ajouter / Retirer des favoris', ['Y / △']],
      ['Console précédente', ['LB']],
      ['Console suivante', ['RB']],
      ['Navigation spatiale', ['D-Pad']],
    ]);
  });
});
