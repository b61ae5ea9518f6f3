import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider } from '../../components/ToastProvider.jsx';
import { backend } from '../../test/fakeKorvane.js';
import { routes } from '../../routes.jsx';
import { useLibraryStore } from '../../stores/libraryStore.js';
import { GameDetailPanel } from './DetailPanel.jsx';
import { gameRecord } from './DetailPanel.fixtures.js';

vi.mock('../../lib/korvane.js', () => import('../../test/fakeKorvane.js'));

const metadata = (fields = {}) => ({
  id: 1,
  game_id: 7,
  title: 'Chrono Trigger',
  description: null,
  year: null,
  genre: null,
  publisher: null,
  region: null,
  rating: null,
  artwork_path: null,
  has_multiplayer: false,
  max_players: 1,
  ...fields,
});
const game = (fields = {}, meta = metadata()) => gameRecord(7, 'chrono', { metadata: meta, ...fields });

const Providers = ({ children }) => (
  <MemoryRouter>
    <ToastProvider>{children}</ToastProvider>
  </MemoryRouter>
);
const toasts = () =>
  [...document.querySelectorAll('[data-toast]')].map((toast) => [toast.dataset.toast, toast.textContent]);
const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const wait = (ms) => act(() => vi.advanceTimersByTimeAsync(ms));
const initialState = useLibraryStore.getState();

async function renderPanel(record = game()) {
  const onClose = vi.fn();
  const view = render(<GameDetailPanel game={record} onClose={onClose} />, { wrapper: Providers });
  await flush();
  return { ...view, onClose };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-31T12:00:00+00:00'));
  backend.reset();
  useLibraryStore.setState(initialState, true);
  backend.on('get_artwork_data_url', () => null);
  backend.on('get_launch_status', () => 'idle');
  backend.on('list_save_states', () => []);
  backend.on('list_collections', () => []);
  backend.on('get_game_collections', () => []);
  backend.on('get_all_games', () => []);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('what the panel shows', () => {
  it('shows the title, console, chips, rating, tiles, publisher and online button', async () => {
    await renderPanel(
      game(
        { total_play_time: 3660, last_played_at: '2026-03-30T12:00:00+00:00' },
        metadata({ year: 1995, genre: 'RPG', has_multiplayer: true, max_players: 4, rating: 3.5, publisher: 'Square' }),
      ),
    );
    const panel = screen.getByRole('complementary', { name: 'Détails de Chrono Trigger' });
    expect(panel).toHaveTextContent('Super Nintendo');
    expect(panel).toHaveTextContent('1995');
    expect(panel).toHaveTextContent('4 joueurs');
    expect(panel).toHaveTextContent('3.5/5');
    expect(panel.querySelectorAll('[data-lit="true"]')).toHaveLength(4);
    expect(panel).toHaveTextContent('Temps joué1h 1min');
    expect(panel).toHaveTextContent('Dernière partieHier');
    expect(panel).toHaveTextContent('Éditeur : Square');
    expect(screen.getByRole('button', { name: 'Jouer en ligne' })).toBeInTheDocument();
  });

  it('shows the name, no rating and empty tiles for a game without metadata', async () => {
    await renderPanel(game({ console_id: 'psp' }, null));
    const panel = screen.getByRole('complementary', { name: 'Détails de chrono' });
    expect(panel).toHaveTextContent('PSP');
    expect(screen.queryByTestId('rating')).toBeNull();
    expect(panel).toHaveTextContent('Temps joué—');
    expect(panel).toHaveTextContent('Dernière partieJamais');
    expect(screen.queryByRole('button', { name: 'Jouer en ligne' })).toBeNull();
  });

  it('cuts a long description and expands it', async () => {
    const text = `${'a'.repeat(150)}bc`;
    await renderPanel(game({}, metadata({ description: text })));
    expect(screen.getByText(`${'a'.repeat(150)}…`)).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Lire la suite' }));
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Réduire' })).toBeInTheDocument();
  });

  it('shows a cover answer only for the game still shown', async () => {
    const answers = new Map();
    backend.pending('get_artwork_data_url', ({ args, resolve }) => answers.set(args.gameId, resolve));
    const { rerender, container } = await renderPanel();
    rerender(<GameDetailPanel game={game({ id: 8 })} onClose={() => {}} />);
    await flush();
    await act(async () => answers.get(7)('data:seven'));
    expect(container.querySelector('img')).toBeNull();
    await act(async () => answers.get(8)('data:eight'));
    expect(container.querySelector('img')).toHaveAttribute('src', 'data:eight');
  });

  it('toggles the favourite through the store', async () => {
    backend.on('toggle_favorite', () => true);
    const record = game();
    useLibraryStore.setState({ games: [record], filteredGames: [record], selectedGame: record });
    await renderPanel(record);
    fireEvent.click(screen.getByRole('button', { name: 'Ajouter aux favoris' }));
    expect(backend.calls('toggle_favorite')).toEqual([{ gameId: 7 }]);
    expect(useLibraryStore.getState().selectedGame.is_favorite).toBe(true);
  });

  it('puts the favourite mark back when it cannot be stored, and says why', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('toggle_favorite', () => {
      throw 'Erreur toggle favori : database is locked';
    });
    const record = game();
    useLibraryStore.setState({ games: [record], filteredGames: [record], selectedGame: record });
    const { rerender } = await renderPanel(record);
    fireEvent.click(screen.getByRole('button', { name: 'Ajouter aux favoris' }));
    await flush();
    expect(useLibraryStore.getState().selectedGame.is_favorite).toBe(false);
    rerender(<GameDetailPanel game={useLibraryStore.getState().selectedGame} onClose={() => {}} />);
    expect(screen.getByRole('button', { name: 'Ajouter aux favoris' })).toBeInTheDocument();
    expect(toasts()).toEqual([['error', 'Favori non enregistré : Erreur toggle favori : database is locked']]);
  });
});

describe('collections', () => {
  const all = [
    { id: 1, name: 'RPG', icon: '📁', created_at: '', game_count: 1 },
    { id: 2, name: 'Soirée', icon: '📁', created_at: '', game_count: 0 },
  ];

  it.each([
    [[], [], null],
    [all, [], 'Ajouter à une collection'],
    [all, [1], '1 collection'],
    [all, [1, 2], '2 collections'],
  ])('with %j collections and membership %j the button reads %s', async (collections, ids, text) => {
    backend.on('list_collections', () => collections);
    backend.on('get_game_collections', () => ids);
    await renderPanel();
    const button = screen.queryByRole('button', { name: /collection/ });
    if (text === null) expect(button).toBeNull();
    else expect(button).toHaveTextContent(text);
  });

  it('toggles membership from the menu, which stays open, and logs a failure', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('list_collections', () => all);
    backend.on('get_game_collections', () => [1]);
    backend.on('remove_game_from_collection', () => null);
    backend.on('add_game_to_collection', () => {
      throw 'Lock DB : poisoned';
    });
    await renderPanel();
    fireEvent.click(screen.getByRole('button', { name: '1 collection' }));
    fireEvent.click(screen.getByRole('menuitemcheckbox', { name: /RPG/ }));
    await flush();
    expect(backend.calls('remove_game_from_collection')).toEqual([{ collectionId: 1, gameId: 7 }]);
    expect(screen.getByRole('button', { name: 'Ajouter à une collection' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('menuitemcheckbox', { name: /Soirée/ }));
    await flush();
    expect(log).toHaveBeenCalledWith('Erreur toggle collection :', 'Lock DB : poisoned');
    expect(screen.getByRole('menuitemcheckbox', { name: /Soirée/ })).toHaveAttribute('aria-checked', 'false');
  });
});

describe('resume', () => {
  const states = [
    { id: 1, game_id: 7, slot: 5, created_at: '2026-03-20T10:00:00+00:00' },
    { id: 2, game_id: 7, slot: 2, created_at: '2026-03-29T10:00:00+00:00' },
  ];

  it('loads the latest slot, launches, and follows the game until it exits', async () => {
    let status = 'idle';
    backend.on('get_launch_status', () => status);
    backend.on('list_save_states', () => states);
    backend.on('load_save_state', () => null);
    backend.on('launch_game', () => {
      status = { running: { game_id: 7, session_id: 3 } };
      return status;
    });
    await renderPanel();
    fireEvent.click(screen.getByRole('button', { name: 'Reprendre (Il y a 2 jours)' }));
    await flush();
    expect(backend.calls('load_save_state')).toEqual([{ gameId: 7, slot: 2 }]);
    expect(backend.calls('launch_game')).toEqual([{ gameId: 7 }]);
    expect(screen.getByRole('button', { name: 'Arrêter le jeu' })).toBeInTheDocument();
    status = 'idle';
    await wait(2000);
    expect(screen.getByRole('button', { name: 'Jouer à Chrono Trigger' })).toBeInTheDocument();
    expect(backend.calls('get_all_games')).toHaveLength(1);
  });

  it('resumes the slot written last, by its update time when it was saved again', async () => {
    backend.on('list_save_states', () => [
      ...states,
      {
        id: 3,
        game_id: 7,
        slot: 8,
        created_at: '2026-03-01T10:00:00+00:00',
        updated_at: '2026-03-31T09:00:00.5+00:00',
      },
    ]);
    backend.on('load_save_state', () => null);
    backend.on('launch_game', () => ({ running: { game_id: 7, session_id: 3 } }));
    await renderPanel();
    fireEvent.click(screen.getByRole('button', { name: "Reprendre (Aujourd'hui)" }));
    await flush();
    expect(backend.calls('load_save_state')).toEqual([{ gameId: 7, slot: 8 }]);
  });

  it.each([
    [
      'loading the slot',
      'load_save_state',
      'Save state slot 2 introuvable',
      'Échec du lancement',
      'Save state slot 2 introuvable',
    ],
    ['launching', 'launch_game', '{"type":"AlreadyRunning"}', 'Jeu déjà en cours', 'Un jeu est déjà en cours'],
  ])('shows a resume that fails when %s in the launch error dialog', async (_, failing, rejection, title, text) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('list_save_states', () => states);
    backend.on('load_save_state', () => null);
    backend.on('launch_game', () => null);
    backend.on(failing, () => {
      throw rejection;
    });
    await renderPanel();
    fireEvent.click(screen.getByRole('button', { name: /Reprendre/ }));
    await flush();
    expect(log).toHaveBeenCalledWith('Erreur reprise :', rejection);
    expect(screen.getByRole('dialog', { name: title })).toHaveTextContent(text);
    expect(screen.getByRole('button', { name: /Reprendre/ })).not.toHaveAttribute('aria-disabled');
    expect(screen.getByRole('button', { name: 'Jouer à Chrono Trigger' })).toBeInTheDocument();
  });
});

describe('after a play', () => {
  // The back end indexes the slots saved in play when the play ends.
  function playThatSaves(savedInPlay, savedBefore = []) {
    let status = 'idle';
    let saved = savedBefore;
    backend.on('get_launch_status', () => status);
    backend.on('list_save_states', () => saved);
    backend.on('launch_game', () => {
      status = { running: { game_id: 7, session_id: 3 } };
      return status;
    });
    return (endStatus = 'idle') => {
      saved = savedInPlay;
      status = endStatus;
    };
  }

  const older = { id: 1, game_id: 7, slot: 5, created_at: '2026-03-20T10:00:00+00:00' };
  const newer = { id: 4, game_id: 7, slot: 3, created_at: '2026-03-31T11:00:00+00:00' };
  it.each([
    ['the first save', [], null],
    ['a newer slot', [older], 'Reprendre (Il y a 1 semaine)'],
  ])('reads the slots again when the play ends: "Reprendre" resumes %s', async (_, before, shownBefore) => {
    const end = playThatSaves([...before, newer], before);
    backend.on('load_save_state', () => null);
    await renderPanel();
    const resumeButton = screen.queryByRole('button', { name: /Reprendre/ });
    expect(resumeButton?.textContent ?? null).toBe(shownBefore);
    fireEvent.click(screen.getByRole('button', { name: 'Jouer à Chrono Trigger' }));
    await flush();
    end();
    await wait(2000);
    fireEvent.click(screen.getByRole('button', { name: "Reprendre (Aujourd'hui)" }));
    await flush();
    expect(backend.calls('load_save_state')).toEqual([{ gameId: 7, slot: 3 }]);
  });

  it('says on screen that the saves of the play could not be copied', async () => {
    const failure = 'Sauvegardes de la partie non copiées : Erreur copie state slot 3 : No space left on device';
    const end = playThatSaves([]);
    await renderPanel();
    fireEvent.click(screen.getByRole('button', { name: 'Jouer à Chrono Trigger' }));
    await flush();
    end({ error: failure });
    await wait(2000);
    expect(toasts()).toEqual([['error', failure]]);
    expect(screen.getByRole('button', { name: 'Jouer à Chrono Trigger' })).toBeEnabled();
  });
});

describe('launching', () => {
  it('shows the launch error dialog; Escape closes it, and only the next Escape the panel', async () => {
    backend.on('launch_game', () => {
      throw '{"type":"BiosMissing","message":"scph5501.bin"}';
    });
    const { onClose } = await renderPanel();
    fireEvent.click(screen.getByRole('button', { name: 'Jouer à Chrono Trigger' }));
    await flush();
    const dialog = screen.getByRole('dialog', { name: 'BIOS requis' });
    expect(dialog).toHaveTextContent('Le BIOS scph5501.bin est requis');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('says that a game removed behind the panel is no longer in the library, and reloads it once read', async () => {
    backend.on('launch_game', () => {
      throw '{"type":"GameNotFound"}';
    });
    await renderPanel();
    fireEvent.click(screen.getByRole('button', { name: 'Jouer à Chrono Trigger' }));
    await flush();
    const dialog = screen.getByRole('dialog', { name: 'Jeu introuvable' });
    expect(dialog).toHaveTextContent("Ce jeu n'est plus dans la bibliothèque");
    expect(dialog).not.toHaveTextContent('Une erreur inattendue');
    expect(backend.calls('get_all_games')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Compris' }));
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(backend.calls('get_all_games')).toEqual([{}]);
  });

  it('waits while another game runs and reloads the library when it ends', async () => {
    let status = { running: { game_id: 99, session_id: 1 } };
    backend.on('get_launch_status', () => status);
    await renderPanel();
    expect(screen.getByRole('button', { name: 'Un autre jeu est en cours' })).toHaveAttribute('aria-disabled', 'true');
    status = 'idle';
    await wait(2000);
    expect(screen.getByRole('button', { name: 'Jouer à Chrono Trigger' })).toBeEnabled();
    expect(backend.calls('get_all_games')).toHaveLength(1);
  });
});

describe('deleting', () => {
  it.each([
    ['De la liste', false],
    ['+ Fichier ROM', true],
  ])('"%s" deletes with deleteFile %s and closes the panel', async (label, deleteFile) => {
    backend.on('delete_game', () => null);
    const { onClose } = await renderPanel();
    fireEvent.click(screen.getByRole('button', { name: 'Supprimer' }));
    expect(screen.getByText('Supprimer ce jeu ?')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: label }));
    await flush();
    expect(backend.calls('delete_game')).toEqual([{ gameId: 7, deleteFile }]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('keeps the game in the list, says why and keeps the confirmation open and usable after a failure', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('delete_game', () => {
      throw 'Erreur suppression fichier : Read-only file system (os error 30)';
    });
    useLibraryStore.setState({ games: [game()], filteredGames: [game()], selectedGame: game() });
    const { onClose } = await renderPanel();
    fireEvent.click(screen.getByRole('button', { name: 'Supprimer' }));
    fireEvent.click(screen.getByRole('button', { name: '+ Fichier ROM' }));
    await flush();
    expect(log).toHaveBeenCalledWith(
      'Erreur suppression :',
      'Erreur suppression fichier : Read-only file system (os error 30)',
    );
    expect(toasts()).toEqual([
      ['error', 'Jeu non supprimé : Erreur suppression fichier : Read-only file system (os error 30)'],
    ]);
    const { games, filteredGames, selectedGame } = useLibraryStore.getState();
    expect([games.length, filteredGames.length, selectedGame?.id]).toEqual([1, 1, 7]);
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'De la liste' })).not.toHaveAttribute('aria-disabled');
    fireEvent.click(screen.getByRole('button', { name: 'Annuler' }));
    expect(screen.queryByText('Supprimer ce jeu ?')).toBeNull();
  });
});

describe('focus and layers', () => {
  it('asks in a labelled confirmation that takes the focus, closes alone on Escape and gives the focus back', async () => {
    const { onClose } = await renderPanel();
    const ask = screen.getByRole('button', { name: 'Supprimer' });
    ask.focus();
    fireEvent.click(ask);
    const question = screen.getByRole('alertdialog', { name: 'Supprimer ce jeu ?' });
    expect(screen.getByRole('button', { name: 'Annuler' })).toHaveFocus();
    // The second click of the double click that opened it lands on a choice: nothing is deleted.
    fireEvent.mouseDown(screen.getByRole('button', { name: 'De la liste' }), { detail: 2 });
    fireEvent.click(screen.getByRole('button', { name: 'De la liste' }), { detail: 2 });
    await flush();
    expect(backend.calls('delete_game')).toEqual([]);
    fireEvent.keyDown(question, { key: 'Escape' });
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Supprimer' })).toHaveFocus();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('closes the collections menu alone on Escape, the focus back on its button', async () => {
    backend.on('list_collections', () => [{ id: 1, name: 'RPG', icon: '⚔️', created_at: '', game_count: 0 }]);
    const { onClose } = await renderPanel();
    fireEvent.click(screen.getByRole('button', { name: 'Ajouter à une collection' }));
    screen.getByRole('menuitemcheckbox', { name: /RPG/ }).focus();
    fireEvent.keyDown(document.activeElement, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Ajouter à une collection' })).toHaveFocus();
    fireEvent.keyDown(document.activeElement, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('reading', () => {
  it('shows the placeholder for a cover the web view cannot decode, and a later good cover', async () => {
    backend.on('get_artwork_data_url', ({ gameId }) => `data:image/webp;base64,${gameId}`);
    const { container, rerender } = await renderPanel();
    fireEvent.error(container.querySelector('img'));
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('svg.lucide-gamepad2, svg.lucide-gamepad-2')).not.toBeNull();
    rerender(<GameDetailPanel game={game({ id: 8 })} onClose={() => {}} />);
    await flush();
    expect(container.querySelector('img')).toHaveAttribute('src', 'data:image/webp;base64,8');
  });

  it('starts another game at the top of the panel', async () => {
    const { rerender } = await renderPanel();
    const scroller = screen.getByTestId('detail-scroll');
    scroller.scrollTop = 500;
    rerender(<GameDetailPanel game={game({ id: 7, total_play_time: 60 })} onClose={() => {}} />);
    expect(scroller.scrollTop).toBe(500);
    rerender(<GameDetailPanel game={game({ id: 8 })} onClose={() => {}} />);
    expect(scroller.scrollTop).toBe(0);
  });
});

it('"Jouer en ligne" opens the online play page for this game, hosting or joining', async () => {
  const record = game({}, metadata({ has_multiplayer: true, max_players: 2 }));
  const other = gameRecord(3, 'Contra');
  backend.on('get_all_games', () => [other, record]);
  backend.on('netplay_detect_ip', () => 'Hamachi non detecte');
  render(
    <MemoryRouter>
      <ToastProvider>
        <Routes>
          <Route path="/" element={<GameDetailPanel game={record} onClose={() => {}} />} />
          {routes
            .filter(({ path }) => path.startsWith('/multiplayer'))
            .map(({ path, Screen }) => (
              <Route key={path} path={path} element={<Screen />} />
            ))}
        </Routes>
      </ToastProvider>
    </MemoryRouter>,
  );
  await flush();
  fireEvent.click(screen.getByRole('button', { name: 'Jouer en ligne' }));
  fireEvent.click(screen.getByRole('button', { name: /Rejoindre une partie/ }));
  await flush();
  expect(screen.getByRole('button', { name: /Chrono Trigger/ })).toHaveAttribute('aria-pressed', 'true');
  fireEvent.click(screen.getAllByRole('button', { name: 'Retour' })[0]);
  fireEvent.click(screen.getByRole('button', { name: /Heberger une partie/ }));
  await flush();
  expect(screen.getByRole('button', { name: /Chrono Trigger/ })).toHaveAttribute('aria-pressed', 'true');
  expect(screen.getByRole('button', { name: /Contra/ })).toHaveAttribute('aria-pressed', 'false');
  expect(screen.getByRole('button', { name: 'Lancer la partie' })).toBeEnabled();
});
