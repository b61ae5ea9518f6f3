import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useNavigate } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider } from '../../components/ToastProvider.jsx';
import { gameRecord as game } from './DetailPanel.fixtures.js';
import { romExtensions } from '../../lib/romFiles.js';
import { backend } from '../../test/fakeKorvane.js';
import { useJobsStore } from '../../stores/jobsStore.js';
import { filterGames, useLibraryStore } from '../../stores/libraryStore.js';
import { Sidebar } from './Sidebar.jsx';

vi.mock('../../lib/korvane.js', () => import('../../test/fakeKorvane.js'));

const idleJobs = useJobsStore.getState();

const initialState = useLibraryStore.getState();
const collection = (id, name, gameCount = 0) => ({
  id,
  name,
  icon: '📁',
  created_at: '2026-01-01T00:00:00+00:00',
  game_count: gameCount,
});

function setGames(games, selectedConsole = 'all') {
  useLibraryStore.setState({
    games,
    selectedConsole,
    filteredGames: filterGames(games, selectedConsole, '', initialState.filters),
  });
}

function SettingsStandIn() {
  const navigate = useNavigate();
  return (
    <>
      <p>page settings</p>
      <button type="button" onClick={() => navigate('/')}>
        Retour
      </button>
    </>
  );
}

async function renderSidebar() {
  const view = render(
    <MemoryRouter initialEntries={['/']}>
      <ToastProvider>
        <Routes>
          <Route path="/" element={<Sidebar />} />
          <Route path="/stats" element={<p>page stats</p>} />
          <Route path="/settings" element={<SettingsStandIn />} />
        </Routes>
      </ToastProvider>
    </MemoryRouter>,
  );
  await act(async () => {});
  return view;
}

const nav = () => screen.getByRole('navigation', { name: 'Navigation principale' });
const consoleLabels = () =>
  within(nav())
    .queryAllByRole('button', { name: / — \d+ jeux?$/ })
    .filter((button) => !button.closest('section'))
    .map((button) => button.getAttribute('aria-label'));
const section = (name) => screen.queryByRole('region', { name });
const entryTitles = (name) =>
  within(section(name))
    .getAllByRole('button')
    .map((button) => button.title);
const filteredIds = () => useLibraryStore.getState().filteredGames.map((entry) => entry.id);
const toasts = () =>
  [...document.querySelectorAll('[data-toast]')].map((toast) => `${toast.dataset.toast}: ${toast.textContent}`);

beforeEach(() => {
  backend.reset();
  useJobsStore.setState(idleJobs, true);
  useLibraryStore.setState(initialState, true);
  backend.on('list_collections', () => []);
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('console filters', () => {
  it.each([
    ['an empty library shows only "Toutes"', [], 'all', ['Toutes — 0 jeux']],
    [
      'counts every game, hides consoles without games, keeps the filter order',
      [game(1, 'A', { console_id: 'gba' }), game(2, 'B'), game(3, 'C', { console_id: 'gba' })],
      'all',
      ['Toutes — 3 jeux', 'SNES — 1 jeu', 'GBA — 2 jeux'],
    ],
    ['a selected console without games has no entry', [game(1, 'A')], 'n64', ['Toutes — 1 jeu', 'SNES — 1 jeu']],
  ])('%s', async (_, games, selectedConsole, labels) => {
    setGames(games, selectedConsole);
    await renderSidebar();
    expect(consoleLabels()).toEqual(labels);
  });

  it('counts over all games, marks the current entry and filters on press', async () => {
    setGames([game(1, 'A', { console_id: 'gba' }), game(2, 'B')], 'snes');
    await renderSidebar();
    expect(screen.getByRole('button', { name: 'GBA — 1 jeu' })).not.toHaveAttribute('aria-current');
    expect(screen.getByRole('button', { name: 'SNES — 1 jeu' })).toHaveAttribute('aria-current', 'page');
    fireEvent.click(screen.getByRole('button', { name: 'GBA — 1 jeu' }));
    expect(useLibraryStore.getState().selectedConsole).toBe('gba');
    expect(filteredIds()).toEqual([1]);
    expect(screen.getByRole('button', { name: 'GBA — 1 jeu' })).toHaveAttribute('aria-current', 'page');
    expect(consoleLabels()[0]).toBe('Toutes — 2 jeux');
  });
});

describe('favourites and recent games', () => {
  it('lists the first five favourites in library order and the five latest played, latest first', async () => {
    const favorites = ['A', 'B', 'C', 'D', 'E', 'F'].map((name, index) => game(index + 1, name, { is_favorite: true }));
    const played = [
      game(10, 'Old', { last_played_at: '2026-01-01T10:00:00+00:00' }),
      game(11, 'Raw', { last_played_at: '2026-03-01T10:00:00+00:00', metadata: { title: 'Titled' } }),
      game(12, 'Mid', { last_played_at: '2026-02-01T10:00:00+00:00' }),
      game(13, 'Early', { last_played_at: '2025-06-01T10:00:00+00:00' }),
      game(14, 'Late', { last_played_at: '2026-04-01T10:00:00+00:00' }),
      game(15, 'Oldest', { last_played_at: '2024-01-01T10:00:00+00:00' }),
      game(16, 'Never'),
    ];
    setGames([...favorites, ...played]);
    await renderSidebar();
    expect(entryTitles('Favoris')).toEqual(['A', 'B', 'C', 'D', 'E']);
    expect(entryTitles('Récents')).toEqual(['Late', 'Titled', 'Mid', 'Old', 'Early']);
  });

  it('leaves both sections out when no game is a favourite or was played', async () => {
    setGames([game(1, 'A')]);
    await renderSidebar();
    expect(section('Favoris')).toBeNull();
    expect(section('Récents')).toBeNull();
  });

  it.each([
    ['another console switches the filter to "Toutes"', 'snes', 'all'],
    ['its own console keeps the filter', 'gba', 'gba'],
    ['"Toutes" stays', 'all', 'all'],
  ])('opening a favourite from %s', async (_, selectedConsole, expectedConsole) => {
    const zelda = game(2, 'Zelda', { console_id: 'gba', is_favorite: true });
    setGames([game(1, 'Mario'), zelda], selectedConsole);
    await renderSidebar();
    fireEvent.click(within(section('Favoris')).getByRole('button', { name: 'Zelda' }));
    const state = useLibraryStore.getState();
    expect(state.selectedGame).toBe(zelda);
    expect(state.selectedConsole).toBe(expectedConsole);
    expect(state.filteredGames).toContain(zelda);
  });
});

describe('collections', () => {
  const openRow = () => fireEvent.click(screen.getByRole('button', { name: 'Nouvelle collection' }));
  const nameField = () => screen.getByPlaceholderText('Nom...');

  it('lists the collections with their counts, or "Aucune collection" while the row is closed', async () => {
    await renderSidebar();
    expect(screen.getByText('Aucune collection')).toBeInTheDocument();
    openRow();
    expect(nameField()).toHaveFocus();
    expect(screen.queryByText('Aucune collection')).toBeNull();
    backend.on('list_collections', () => [collection(1, 'RPG', 3)]);
    await renderSidebar();
    expect(screen.getByRole('button', { name: 'RPG — 3 jeux' })).toHaveTextContent('📁RPG3');
  });

  it('creates a trimmed collection once, closes the row, reloads and says so', async () => {
    let finish;
    backend.on('create_collection', () => new Promise((resolve) => (finish = resolve)));
    await renderSidebar();
    openRow();
    fireEvent.keyDown(nameField(), { key: 'Enter' });
    fireEvent.change(nameField(), { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    expect(backend.calls('create_collection')).toEqual([]);

    fireEvent.change(nameField(), { target: { value: '  Mes RPG ' } });
    fireEvent.keyDown(nameField(), { key: 'Enter' });
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    expect(backend.calls('create_collection')).toEqual([{ name: 'Mes RPG', icon: '📁' }]);
    backend.on('list_collections', () => [collection(7, 'Mes RPG')]);
    await act(async () => finish(collection(7, 'Mes RPG')));

    expect(screen.queryByPlaceholderText('Nom...')).toBeNull();
    expect(backend.calls('list_collections')).toHaveLength(2);
    expect(await screen.findByRole('button', { name: 'Mes RPG — 0 jeux' })).toBeInTheDocument();
    expect(toasts()).toContain('success: Collection "Mes RPG" créée');
    openRow();
    expect(nameField()).toHaveValue('');
  });

  it('keeps the row and its text when creating fails, and the X button clears it', async () => {
    backend.on('create_collection', () => {
      throw 'Erreur création collection : disque plein';
    });
    await renderSidebar();
    openRow();
    fireEvent.change(nameField(), { target: { value: 'RPG' } });
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    await waitFor(() => expect(toasts()).toContain('error: Erreur création collection : disque plein'));
    expect(nameField()).toHaveValue('RPG');
    expect(backend.calls('list_collections')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Annuler' }));
    openRow();
    expect(nameField()).toHaveValue('');
  });

  it('logs a failed load and keeps the previous list', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('list_collections', () => {
      throw 'boom';
    });
    await renderSidebar();
    expect(error).toHaveBeenCalledWith('Erreur chargement collections :', 'boom');
    expect(screen.getByText('Aucune collection')).toBeInTheDocument();
  });
});

describe('collection view', () => {
  const games = [game(1, 'A'), game(2, 'B', { console_id: 'gba' }), game(3, 'C')];
  const row = (name) => screen.getByRole('button', { name: `${name} — ${name === 'Duo' ? '2 jeux' : '1 jeu'}` });

  beforeEach(() => {
    backend.on('list_collections', () => [collection(1, 'Duo', 2), collection(2, 'Solo', 1)]);
    backend.on('get_collection_game_ids', ({ collectionId }) => (collectionId === 1 ? [3, 2, 99] : [1]));
    setGames(games, 'snes');
  });

  it('shows the collection games in library order, then everything again on a second press', async () => {
    await renderSidebar();
    // Every listed collection's games are asked for with the list, before any press.
    expect(backend.calls('get_collection_game_ids')).toEqual([{ collectionId: 1 }, { collectionId: 2 }]);
    fireEvent.click(row('Duo'));
    expect(row('Duo')).toHaveAttribute('aria-current', 'page');
    await waitFor(() => expect(filteredIds()).toEqual([2, 3]));
    expect(backend.calls('get_collection_game_ids')).toHaveLength(2);
    expect(useLibraryStore.getState().selectedConsole).toBe('all');

    fireEvent.click(row('Duo'));
    expect(row('Duo')).not.toHaveAttribute('aria-current');
    expect(filteredIds()).toEqual([1, 2, 3]);

    // The answer asked for with the list served one choice: a later one reads the collection as it is now.
    backend.on('get_collection_game_ids', () => [1]);
    fireEvent.click(row('Duo'));
    await waitFor(() => expect(filteredIds()).toEqual([1]));
    expect(backend.calls('get_collection_game_ids').at(-1)).toEqual({ collectionId: 1 });
  });

  it('keeps the view of the latest press when an earlier answer comes late', async () => {
    const answers = {};
    backend.pending('get_collection_game_ids', ({ args, resolve }) => (answers[args.collectionId] = resolve));
    await renderSidebar();
    fireEvent.click(row('Duo'));
    fireEvent.click(row('Solo'));
    await act(async () => answers[2]([1]));
    await act(async () => answers[1]([2, 3]));
    expect(filteredIds()).toEqual([1]);
    expect(row('Solo')).toHaveAttribute('aria-current', 'page');
    expect(row('Duo')).not.toHaveAttribute('aria-current');
  });

  it('shows a failed lookup as an error toast and keeps the row highlighted', async () => {
    backend.on('get_collection_game_ids', () => {
      throw 'Erreur lecture collection : x';
    });
    await renderSidebar();
    fireEvent.click(row('Duo'));
    await waitFor(() => expect(toasts()).toContain('error: Erreur lecture collection : x'));
    expect(row('Duo')).toHaveAttribute('aria-current', 'page');
    expect(filteredIds()).toEqual([1, 3]);
  });

  it('deleting the viewed collection clears its highlight but leaves the grid', async () => {
    backend.on('delete_collection', () => null);
    await renderSidebar();
    fireEvent.click(row('Duo'));
    await waitFor(() => expect(filteredIds()).toEqual([2, 3]));
    backend.on('list_collections', () => [collection(2, 'Solo', 1)]);
    fireEvent.click(screen.getByRole('button', { name: 'Supprimer Duo' }));
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Supprimer Duo' })).toBeNull());
    expect(backend.calls('delete_collection')).toEqual([{ collectionId: 1 }]);
    expect(filteredIds()).toEqual([2, 3]);
    expect(row('Solo')).not.toHaveAttribute('aria-current');
    expect(toasts()).toContain('info: Collection supprimée');
  });

  it('deleting another collection keeps the selection; a failed deletion says why', async () => {
    backend.on('delete_collection', ({ collectionId }) => {
      if (collectionId === 1) throw 'Erreur suppression collection : verrou';
      return null;
    });
    await renderSidebar();
    fireEvent.click(row('Duo'));
    fireEvent.click(screen.getByRole('button', { name: 'Supprimer Solo' }));
    await waitFor(() => expect(toasts()).toContain('info: Collection supprimée'));
    fireEvent.click(screen.getByRole('button', { name: 'Supprimer Duo' }));
    await waitFor(() => expect(toasts()).toContain('error: Erreur suppression collection : verrou'));
    expect(row('Duo')).toHaveAttribute('aria-current', 'page');
  });
});

describe('import', () => {
  const importButton = () => screen.getByRole('button', { name: /Ajouter|Import…/ });

  it('opens a multiple-choice dialog of ROM files and ends quietly when nothing is chosen', async () => {
    await renderSidebar();
    for (const answer of [null, []]) {
      backend.on('plugin:dialog|open', () => answer);
      fireEvent.click(importButton());
      await act(async () => {});
    }
    expect(backend.calls('plugin:dialog|open')[0]).toEqual({
      options: {
        multiple: true,
        title: 'Sélectionner des ROMs à importer',
        filters: [{ name: 'ROMs', extensions: romExtensions }],
      },
    });
    expect(importButton()).toHaveAttribute('title', 'Importer des ROMs');
    expect(backend.calls('import_games')).toEqual([]);
  });

  it.each([
    [
      { imported: 2, skipped: 0, errors: ['Extension non reconnue : .txt'] },
      ['success: 2 jeux importés', 'warning: Import refusé : Extension non reconnue : .txt'],
    ],
    [{ imported: 1, skipped: 1, errors: [] }, ['success: 1 jeu importé']],
    [
      { imported: 0, skipped: 0, errors: ['a', 'b', 'c', 'd'] },
      ['a', 'b', 'c', 'd'].map((error) => `warning: Import refusé : ${error}`),
    ],
    [
      { imported: 0, skipped: 0, errors: ['a', 'b', 'c', 'd', 'e'] },
      [
        ...['a', 'b', 'c'].map((error) => `warning: Import refusé : ${error}`),
        "warning: 2 autres refus d'import : d · e",
      ],
    ],
    [{ imported: 0, skipped: 2, errors: [] }, []],
  ])('imports the chosen files and reports %j', async (result, expected) => {
    let finish;
    backend.on('plugin:dialog|open', () => ['/x/a.sfc', '/x/b.gba']);
    backend.on('import_games', () => new Promise((resolve) => (finish = resolve)));
    backend.on('get_all_games', () => [game(1, 'A')]);
    await renderSidebar();
    fireEvent.click(importButton());
    await act(async () => {});
    expect(importButton()).toBeDisabled();
    expect(importButton()).toHaveTextContent('Import…');
    await act(async () => finish(result));
    expect(backend.calls('import_games')).toEqual([{ filePaths: ['/x/a.sfc', '/x/b.gba'] }]);
    expect(backend.calls('get_all_games')).toHaveLength(result.imported > 0 ? 1 : 0);
    expect(importButton()).toBeEnabled();
    expect(toasts()).toEqual(expected);
  });

  it.each([
    ['the dialog', 'plugin:dialog|open'],
    ['the import', 'import_games'],
  ])('shows a rejection of %s as an error toast and enables the button again', async (_, failing) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('plugin:dialog|open', () => '/x/a.sfc');
    backend.on('import_games', () => ({ imported: 0, skipped: 0, errors: [] }));
    backend.on(failing, () => {
      throw 'Dossier ROMs non configuré. Va dans Paramètres → Dossier ROMs.';
    });
    await renderSidebar();
    fireEvent.click(importButton());
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith(
        'Erreur import :',
        'Dossier ROMs non configuré. Va dans Paramètres → Dossier ROMs.',
      ),
    );
    expect(importButton()).toBeEnabled();
    expect(toasts()).toEqual(['error: Erreur import : Dossier ROMs non configuré. Va dans Paramètres → Dossier ROMs.']);
  });
});

describe('an import going on', () => {
  const importButton = () => screen.getByRole('button', { name: /Ajouter|Import…/ });

  it('shows as running when the library is shown again, and tells its end there', async () => {
    let finish;
    backend.on('plugin:dialog|open', () => ['/x/a.sfc']);
    backend.on('import_games', () => new Promise((resolve) => (finish = resolve)));
    backend.on('get_all_games', () => [game(1, 'A')]);
    await renderSidebar();
    fireEvent.click(importButton());
    await act(async () => {});
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Paramètres' })));
    expect(screen.getByText('page settings')).toBeInTheDocument();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Retour' })));
    expect(importButton()).toBeDisabled();
    expect(importButton()).toHaveTextContent('Import…');
    await act(async () => finish({ imported: 1, skipped: 0, errors: [] }));
    expect(importButton()).toBeEnabled();
    expect(toasts()).toEqual(['success: 1 jeu importé']);
  });

  it('started elsewhere (a drop, an earlier page) shows as running until the back end ends it', async () => {
    let ended;
    backend.on('get_running_jobs', () => ['games_import']);
    backend.pending('wait_for_job', (call) => (ended = call));
    await renderSidebar();
    expect(importButton()).toBeDisabled();
    expect(backend.calls('wait_for_job')).toEqual([{ job: 'games_import' }]);
    await act(async () => ended.resolve(true));
    expect(importButton()).toBeEnabled();
  });
});

it.each([
  ['Statistiques', 'page stats'],
  ['Paramètres', 'page settings'],
])('"%s" opens its page', async (label, page) => {
  await renderSidebar();
  fireEvent.click(screen.getByRole('button', { name: label }));
  expect(screen.getByText(page)).toBeInTheDocument();
});
