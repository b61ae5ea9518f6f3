import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen } from '@testing-library/react';
import { backend } from '../../test/fakeKorvane.js';
import { MultiplayerPage } from './MultiplayerPage.jsx';
import { location, renderPage } from './renderPage.jsx';

vi.mock('../../lib/korvane.js', () => import('../../test/fakeKorvane.js'));

const renderMenu = () => renderPage('/multiplayer', MultiplayerPage, '/');

const settled = () => act(async () => {});
const press = (name) => act(() => fireEvent.click(screen.getByRole('button', { name })));
const type = (element, value) => act(() => fireEvent.change(element, { target: { value } }));
const addressField = () => screen.getByPlaceholderText('25.x.x.x');
const portField = () => screen.getByRole('textbox', { name: 'Port' });
const portSummary = () => screen.getByText('Port (avance)');
const joinButton = () => screen.getByRole('button', { name: 'Rejoindre' });
const headerBack = () => screen.getAllByRole('button', { name: 'Retour' })[0];

// The control after `element` in the order Tab walks (the page sets no tab index beyond 0).
const nextByTab = (element) => {
  const order = [...document.querySelectorAll('input, button:not([disabled]), summary')];
  return order[order.indexOf(element) + 1];
};

const zelda = { id: 7, name: 'zelda', console_id: 'snes', metadata: { title: 'The Legend of Zelda' } };
const contra = { id: 9, name: 'Contra', console_id: 'nes', metadata: null };

async function openForm() {
  await renderMenu();
  await press(/Rejoindre une partie/);
  await settled();
}

async function fillForm(address, port) {
  await type(addressField(), address);
  if (port !== undefined) {
    if (!screen.queryByRole('textbox', { name: 'Port' })) await act(() => fireEvent.click(portSummary()));
    await type(portField(), port);
  }
  await press(/Contra/);
}

beforeEach(() => {
  backend.reset();
  backend.on('get_all_games', () => [contra, zelda]);
  backend.on('netplay_join', () => ({ success: true, message: 'Connecte a 25.1.2.3:55435' }));
});

describe('online play menu', () => {
  it('shows the guide, leads to hosting, and goes back in history from the menu', async () => {
    await renderMenu();
    expect(screen.getByText('Comment ca marche ?')).toBeInTheDocument();
    expect(screen.getByText('4. RetroArch se connecte automatiquement 🎮')).toBeInTheDocument();
    expect(backend.calls('get_all_games')).toEqual([]);
    await press(/Heberger une partie/);
    expect(location.path).toBe('/multiplayer/create');
  });

  it('goes back in history from the menu', async () => {
    await renderMenu();
    await act(() => fireEvent.click(headerBack()));
    expect(location.path).toBe('/');
  });
});

describe('join form', () => {
  it('focuses the address, lists games by title, and enables joining only with an address and a game', async () => {
    await openForm();
    expect(addressField()).toHaveFocus();
    expect(screen.getByRole('button', { name: /The Legend of Zelda/ })).toHaveTextContent('SNES');
    expect(joinButton()).toBeDisabled();
    await type(addressField(), '   ');
    await press(/Contra/);
    expect(screen.getByRole('button', { name: /Contra/ })).toHaveAttribute('aria-pressed', 'true');
    expect(joinButton()).toBeDisabled();
    await type(addressField(), '25.1.2.3');
    expect(joinButton()).toBeEnabled();
  });

  it.each([
    ['25.1.2.3', 'Rejoindre', 'Choisir, puis Rejoindre'],
    ['', 'IP Hamachi de l hote', "Choisir, puis l'IP"],
  ])(
    'with the address %j, choosing a game by confirm takes focus on to %s, as its hint says',
    async (address, next, hint) => {
      await openForm();
      await type(addressField(), address);
      const contraChoice = screen.getByRole('button', { name: /Contra/ });
      expect(contraChoice).toHaveAttribute('data-pad-confirm-hint', hint);
      act(() => contraChoice.focus());
      await press(/Contra/);
      expect(document.activeElement).toBe(next === 'Rejoindre' ? joinButton() : addressField());
    },
  );

  it.each(['the game', 'the address'])(
    'with %s chosen first, one press from the last choice reaches Rejoindre, and Enter in the address joins',
    async (first) => {
      await openForm();
      const chooseContra = async () => {
        act(() => screen.getByRole('button', { name: /Contra/ }).focus());
        await press(/Contra/);
      };
      if (first === 'the game') {
        await chooseContra();
        expect(addressField()).toHaveFocus();
        await act(() => fireEvent.keyDown(addressField(), { key: 'Enter' }));
        await type(addressField(), '25.1.2.3');
        expect(nextByTab(addressField())).toBe(joinButton());
      } else {
        await type(addressField(), '25.1.2.3');
        await act(() => fireEvent.keyDown(addressField(), { key: 'Enter' }));
        await chooseContra();
        expect(joinButton()).toHaveFocus();
      }
      expect(backend.calls('netplay_join')).toEqual([]);
      act(() => addressField().focus());
      await act(() => fireEvent.keyDown(addressField(), { key: 'Enter' }));
      await settled();
      expect(backend.calls('netplay_join')).toEqual([{ hostIp: '25.1.2.3', hostPort: 55435, gameId: 9 }]);
    },
  );

  it.each([
    ['', 55435],
    ['  ', 55435],
    ['7000', 7000],
    [' 7000 ', 7000],
    ['0', 0],
    ['-5', -5],
    ['65536', 65536],
    ['99999', 99999],
  ])('port text %j sends %i as typed, with the address trimmed', async (port, hostPort) => {
    await openForm();
    await fillForm('  25.1.2.3 ', port);
    await press('Rejoindre');
    await settled();
    expect(backend.calls('netplay_join')).toEqual([{ hostIp: '25.1.2.3', hostPort, gameId: 9 }]);
    expect(screen.getByText('Connecte !')).toBeInTheDocument();
  });

  it("shows the back end's refusal of a port out of range", async () => {
    backend.on('netplay_join', ({ hostPort }) => {
      throw `Port de l'hôte invalide : ${hostPort} (1-65535 uniquement)`;
    });
    await openForm();
    await fillForm('25.1.2.3', '99999');
    await press('Rejoindre');
    await settled();
    expect(screen.getByRole('alert')).toHaveTextContent("Port de l'hôte invalide : 99999 (1-65535 uniquement)");
    expect(portField()).toHaveValue('99999');
  });

  it.each(['abc', '12ab', '0x1F90', '1.5', '99999999999'])(
    'port text %j, which no port argument can carry, is refused without joining',
    async (port) => {
      await openForm();
      await fillForm('25.1.2.3', port);
      await press('Rejoindre');
      await settled();
      expect(backend.calls('netplay_join')).toEqual([]);
      expect(screen.getByRole('alert')).toHaveTextContent(`Port de l'hôte invalide : ${port} (1-65535 uniquement)`);
    },
  );

  it('shows the port field only while its section is open, so the pad cannot land in it hidden', async () => {
    await openForm();
    expect(screen.queryByRole('textbox', { name: 'Port' })).toBeNull();
    expect(portSummary()).toHaveAttribute('tabindex', '0');
    await act(() => fireEvent.click(portSummary()));
    expect(portField()).toHaveValue('55435');
    await act(() => fireEvent.click(portSummary()));
    expect(screen.queryByRole('textbox', { name: 'Port' })).toBeNull();
  });

  it('shows the untrimmed address while joining', async () => {
    backend.pending('netplay_join');
    await openForm();
    await fillForm(' 25.1.2.3 ');
    await press('Rejoindre');
    expect(screen.getByRole('status').textContent).toBe('Connexion a  25.1.2.3 ...');
  });

  it.each([
    ['a failed answer', () => ({ success: false, message: 'Connexion refusee' }), 'Connexion refusee'],
    [
      'a text rejection',
      () => {
        throw 'Core snes9x_libretro.so introuvable';
      },
      'Core snes9x_libretro.so introuvable',
    ],
    [
      'another rejection',
      () => {
        throw new Error('boom');
      },
      'Impossible de rejoindre la partie',
    ],
  ])('%s shows its text above the kept form', async (_, answer, text) => {
    backend.on('netplay_join', answer);
    await openForm();
    await fillForm('25.1.2.3');
    await press('Rejoindre');
    await settled();
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(addressField()).toHaveValue('25.1.2.3');
    expect(backend.calls('get_all_games')).toHaveLength(1);
  });

  it('keeps what was typed across the menu and reloads the games when the form opens again', async () => {
    await openForm();
    await fillForm('25.9.9.9', '7000');
    await type(screen.getByPlaceholderText('Rechercher...'), 'CON');
    await act(() => fireEvent.click(headerBack()));
    expect(screen.getByText('Comment ca marche ?')).toBeInTheDocument();
    backend.on('get_all_games', () => [contra]);
    await press(/Rejoindre une partie/);
    await settled();
    expect(backend.calls('get_all_games')).toHaveLength(2);
    expect(addressField()).toHaveValue('25.9.9.9');
    expect(portField()).toHaveValue('7000');
    expect(screen.getByPlaceholderText('Rechercher...')).toHaveValue('CON');
    expect(screen.getByRole('button', { name: /Contra/ })).toHaveAttribute('aria-pressed', 'true');
  });

  it('shows "Aucun jeu" for an empty list', async () => {
    backend.on('get_all_games', () => []);
    await openForm();
    expect(screen.getByText('Aucun jeu')).toBeInTheDocument();
  });

  it('shows a failed list as such, with its text and a retry, never as "Aucun jeu"', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('get_all_games', () => {
      throw 'Erreur lock DB : poisoned';
    });
    await openForm();
    expect(screen.getByRole('alert')).toHaveTextContent(/Impossible de charger les jeux.*Erreur lock DB : poisoned/);
    expect(screen.queryByText('Aucun jeu')).toBeNull();
    expect(error).toHaveBeenCalledWith('Erreur chargement jeux :', 'Erreur lock DB : poisoned');
    backend.on('get_all_games', () => [contra, zelda]);
    await press('Réessayer');
    await settled();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('button', { name: /Contra/ })).toBeInTheDocument();
    expect(backend.calls('get_all_games')).toHaveLength(2);
  });

  it('an answer that arrives after going back to the menu still switches the view', async () => {
    let answer;
    backend.pending('netplay_join', (call) => {
      answer = call;
    });
    await openForm();
    await fillForm('25.1.2.3');
    await press('Rejoindre');
    await act(() => fireEvent.click(headerBack()));
    await act(async () => answer.resolve({ success: true, message: 'Connecte a 25.1.2.3:55435' }));
    expect(screen.getByText('Connecte !')).toBeInTheDocument();
    await act(() => fireEvent.click(screen.getAllByRole('button', { name: 'Retour' })[1]));
    expect(location.path).toBe('/');
  });
});
