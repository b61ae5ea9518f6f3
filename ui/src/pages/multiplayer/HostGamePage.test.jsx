import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen } from '@testing-library/react';
import { backend } from '../../test/fakeKorvane.js';
import { HostGamePage } from './HostGamePage.jsx';
import { location, renderPage } from './renderPage.jsx';

vi.mock('../../lib/korvane.js', () => import('../../test/fakeKorvane.js'));

const renderHost = () => renderPage('/multiplayer/create', HostGamePage, '/multiplayer');

const settled = () => act(async () => {});
const press = (name) => act(() => fireEvent.click(screen.getByRole('button', { name })));
const launchButton = () => screen.getByRole('button', { name: 'Lancer la partie' });
const zelda = { id: 7, name: 'zelda', console_id: 'snes', metadata: { title: 'The Legend of Zelda' } };
const contra = { id: 9, name: 'Contra', console_id: 'nes', metadata: null };

async function hostZelda() {
  await renderHost();
  await press(/The Legend of Zelda/);
  await press('Lancer la partie');
  await settled();
}

let writeText;
beforeEach(() => {
  backend.reset();
  backend.on('get_all_games', () => [contra, zelda]);
  backend.on('netplay_detect_ip', () => '25.4.5.6');
  backend.on('netplay_host', () => ({ success: true, message: '25.4.5.6:55435' }));
  writeText = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('host page', () => {
  it('shows the detected address, focuses the search and needs a game to launch', async () => {
    await renderHost();
    expect(screen.getByText('Hamachi detecte : 25.4.5.6')).toBeInTheDocument();
    expect(screen.getByPlaceholderText('Rechercher un jeu...')).toHaveFocus();
    expect(launchButton()).toBeDisabled();
    fireEvent.change(screen.getByPlaceholderText('Rechercher un jeu...'), { target: { value: 'xyz' } });
    expect(screen.getByText('Aucun jeu trouve')).toBeInTheDocument();
  });

  it('leads a chosen game on to "Lancer la partie", which lies one press after the search', async () => {
    await renderHost();
    const search = screen.getByPlaceholderText('Rechercher un jeu...');
    const order = () => [...document.querySelectorAll('input, button:not([disabled])')];
    const zeldaChoice = screen.getByRole('button', { name: /The Legend of Zelda/ });
    expect(zeldaChoice).toHaveAttribute('data-pad-confirm-hint', 'Choisir, puis Lancer');
    act(() => zeldaChoice.focus());
    await press(/The Legend of Zelda/);
    expect(launchButton()).toHaveFocus();
    expect(order()[order().indexOf(search) + 1]).toBe(launchButton());
  });

  it('hosts the chosen game and shows the address to share', async () => {
    await hostZelda();
    expect(backend.calls('netplay_host')).toEqual([{ gameId: 7 }]);
    expect(screen.getByText('Partie en cours !')).toBeInTheDocument();
    expect(screen.getByText('Jeu : The Legend of Zelda')).toBeInTheDocument();
    expect(screen.getByTestId('host-address')).toHaveTextContent('25.4.5.6:55435');
    await act(() => fireEvent.click(screen.getAllByRole('button', { name: 'Retour' })[1]));
    expect(location.path).toBe('/multiplayer');
  });

  it('without Hamachi shows no green line and shares the host answer', async () => {
    backend.on('netplay_detect_ip', () => 'Hamachi non detecte');
    backend.on('netplay_host', () => ({ success: true, message: 'Hamachi non detecte:55435' }));
    await renderHost();
    expect(screen.queryByText(/Hamachi detecte :/)).toBeNull();
    await press(/Contra/);
    await press('Lancer la partie');
    await settled();
    expect(screen.getByTestId('host-address')).toHaveTextContent('Hamachi non detecte:55435');
  });

  it.each([
    ['a failed answer', () => ({ success: false, message: 'RetroArch introuvable' }), 'RetroArch introuvable'],
    ['a failed answer without text', () => ({ success: false, message: '' }), 'Erreur de lancement'],
    [
      'a text rejection',
      () => {
        throw "Console 'gc' non supportee pour le netplay";
      },
      "Console 'gc' non supportee pour le netplay",
    ],
    [
      'another rejection',
      () => {
        throw { code: 1 };
      },
      'Impossible de lancer la partie',
    ],
  ])('%s shows its text above the list, and a retry clears it', async (_, answer, text) => {
    backend.on('netplay_host', answer);
    await hostZelda();
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(launchButton()).toBeEnabled();
    backend.pending('netplay_host');
    await press('Lancer la partie');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Lancement de RetroArch...')).toBeInTheDocument();
  });

  it('shows a failed game list with its text and a retry, and ignores a failed detection', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('get_all_games', () => {
      throw 'Erreur lock DB : poisoned';
    });
    backend.on('netplay_detect_ip', () => {
      throw 'never';
    });
    await renderHost();
    expect(error).toHaveBeenCalledWith('Erreur chargement jeux :', 'Erreur lock DB : poisoned');
    expect(error).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('alert')).toHaveTextContent(/Impossible de charger les jeux.*Erreur lock DB : poisoned/);
    expect(screen.queryByText('Aucun jeu trouve')).toBeNull();
    expect(launchButton()).toBeDisabled();

    backend.on('get_all_games', () => {
      throw { code: 5 };
    });
    await press('Réessayer');
    await settled();
    expect(screen.getByRole('alert')).toHaveTextContent(/Impossible de charger les jeux.*erreur inconnue/);
    backend.on('get_all_games', () => [contra, zelda]);
    await press('Réessayer');
    await settled();
    expect(screen.queryByRole('alert')).toBeNull();
    await press(/Contra/);
    expect(launchButton()).toBeEnabled();
  });

  it('shows "Aucun jeu trouve" for an empty library', async () => {
    backend.on('get_all_games', () => []);
    await renderHost();
    expect(screen.getByText('Aucun jeu trouve')).toBeInTheDocument();
  });

  it('copies the address; the check mark ends 2 s after the first of two clicks', async () => {
    await hostZelda();
    vi.useFakeTimers();
    await press('Copier');
    expect(writeText).toHaveBeenCalledWith('25.4.5.6:55435');
    expect(screen.getByTestId('copied')).toBeInTheDocument();
    await act(() => vi.advanceTimersByTime(1000));
    await press('Copier');
    await act(() => vi.advanceTimersByTime(999));
    expect(screen.getByTestId('copied')).toBeInTheDocument();
    await act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByTestId('copied')).toBeNull();
  });

  it('goes back in history from the header', async () => {
    await renderHost();
    await act(() => fireEvent.click(screen.getByRole('button', { name: 'Retour' })));
    expect(location.path).toBe('/multiplayer');
  });
});
