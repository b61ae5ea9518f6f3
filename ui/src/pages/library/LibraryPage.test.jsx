import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider } from '../../components/ToastProvider.jsx';
import { coverUrlCache } from './GameCardCache.js';
import { gameRecord } from './DetailPanel.fixtures.js';
import { formatPlayTime } from './DetailPanelFormat.js';
import { backend, lightListOf } from '../../test/fakeKorvane.js';
import { defaultFilters, useLibraryStore } from '../../stores/libraryStore.js';
import { LibraryPage } from './LibraryPage.jsx';
import { gridGeometry } from './gridGeometry.js';

vi.mock('../../lib/korvane.js', () => import('../../test/fakeKorvane.js'));

const game = gameRecord;
const numbered = (count) =>
  Array.from({ length: count }, (_, index) => game(index + 1, `Game ${String(index + 1).padStart(3, '0')}`));

class FakeResizeObserver {
  static size = { width: 1040, height: 600 };
  static observed = [];
  constructor(callback) {
    this.callback = callback;
  }
  observe(element) {
    FakeResizeObserver.observed.push({ observer: this, element });
    this.callback([{ target: element, contentRect: FakeResizeObserver.size }]);
  }
  disconnect() {
    FakeResizeObserver.observed = FakeResizeObserver.observed.filter(({ observer }) => observer !== this);
  }
}

// The grid's area takes a new size, as when the panel beside it opens or closes.
const resizeGridArea = (width) =>
  act(() => {
    FakeResizeObserver.size = { ...FakeResizeObserver.size, width };
    for (const { observer, element } of FakeResizeObserver.observed)
      observer.callback([{ target: element, contentRect: FakeResizeObserver.size }]);
  });

// Scrolls the virtualised grid to the row of game `id` at the area's width; the test's document lays nothing
// out, so its scroll element is given the sizes a layout would.
function scrollGridTo(id) {
  const { columnCount, rowHeight } = gridGeometry(FakeResizeObserver.size.width, 0);
  const scroller = screen.getByTestId('grid-area').firstElementChild;
  Object.defineProperties(scroller, {
    scrollTop: { value: Math.floor((id - 1) / columnCount) * rowHeight, writable: true, configurable: true },
    scrollHeight: { value: 1e6, configurable: true },
    clientHeight: { value: FakeResizeObserver.size.height, configurable: true },
  });
  fireEvent.scroll(scroller);
}

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const wait = (ms) => act(() => vi.advanceTimersByTimeAsync(ms));
const cards = () => screen.queryAllByRole('button', { name: /^(Jouer à|Sélectionner|Désélectionner) / });

function renderPage() {
  return render(
    <MemoryRouter initialEntries={['/']}>
      <ToastProvider>
        <Routes>
          <Route path="/" element={<LibraryPage />} />
          <Route path="/onboarding" element={<p>onboarding</p>} />
          <Route path="/stats" element={<p>stats</p>} />
        </Routes>
      </ToastProvider>
    </MemoryRouter>,
  );
}

async function mountWith(games) {
  backend.on('get_all_games', () => games);
  const view = renderPage();
  await flush();
  return view;
}

// The first load's light list and first records answer at once; the whole list when the answer returned is called.
function answerFirstScreenfulOf(library) {
  backend.on('get_game_index', () => ({ revision: 'r1', ...lightListOf(library) }));
  backend.on('get_games_by_ids', ({ gameIds }) => gameIds.map((id) => library[id - 1]));
  backend.on('get_library_revision', () => 'r1');
  let whole;
  backend.pending('get_all_games', ({ resolve }) => {
    whole = resolve;
  });
  return () => whole(library);
}

const initialState = useLibraryStore.getState();

beforeEach(() => {
  vi.useFakeTimers();
  backend.reset();
  coverUrlCache.clear();
  FakeResizeObserver.size = { width: 1040, height: 600 };
  FakeResizeObserver.observed = [];
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
  useLibraryStore.setState(initialState, true);
  backend.on('check_all_compatibility', () => [{ console_id: 'snes', status: 'warning', detail: 'BIOS manquant : x' }]);
  backend.on('fetch_missing_artwork', () => ({ total: 0, found: 0, not_found: 0 }));
  backend.on('get_artwork_data_url', () => null);
  backend.on('get_launch_status', () => 'idle');
  backend.on('list_save_states', () => []);
  backend.on('list_collections', () => []);
  backend.on('get_game_collections', () => []);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('mounting', () => {
  it('loads games and readiness, searches missing covers once per visit, and reloads only a changed library', async () => {
    let view = await mountWith([game(1, 'Zelda')]);
    expect(backend.calls('check_all_compatibility')).toHaveLength(1);
    expect(backend.calls('fetch_missing_artwork')).toHaveLength(1);
    expect(backend.calls('get_all_games')).toHaveLength(1); // the search found nothing
    await act(() => useLibraryStore.getState().loadGames());
    expect(backend.calls('fetch_missing_artwork')).toHaveLength(1);

    // Coming back to an unchanged library reloads nothing; the search runs again.
    view.unmount();
    view = renderPage();
    await flush();
    expect(backend.calls('get_all_games')).toHaveLength(2);
    expect(backend.calls('fetch_missing_artwork')).toHaveLength(2);
    expect(cards()).toHaveLength(1);

    // A search that finds a cover changes the library, which is reloaded.
    const covered = game(1, 'Zelda', { metadata: { title: null, artwork_path: '/c/1.webp' } });
    backend.on('fetch_missing_artwork', () => {
      backend.on('get_all_games', () => [covered]);
      return { total: 1, found: 1, not_found: 0 };
    });
    view.unmount();
    view = renderPage();
    await flush();
    expect(backend.calls('get_all_games')).toHaveLength(3);
    expect(useLibraryStore.getState().games).toEqual([covered]);
  });

  it('runs one cover search at a time, the one asked for meanwhile after it', async () => {
    let finish;
    backend.pending('fetch_missing_artwork', ({ resolve }) => {
      finish = resolve;
    });
    const view = await mountWith([game(1, 'Zelda')]);
    view.unmount();
    renderPage();
    await flush();
    expect(backend.calls('fetch_missing_artwork')).toHaveLength(1);
    backend.on('fetch_missing_artwork', () => ({ total: 0, found: 0, not_found: 0 }));
    await act(async () => finish({ total: 1, found: 0, not_found: 1 }));
    await flush();
    expect(backend.calls('fetch_missing_artwork')).toHaveLength(2);
  });

  it.each([
    [
      {
        total: 6,
        found: 1,
        not_found: 0,
        save_error: 'Les jaquettes ne peuvent pas être enregistrées : Read-only file system (os error 30)',
      },
      'Les jaquettes ne peuvent pas être enregistrées : Read-only file system (os error 30)',
    ],
    [
      { total: 30, found: 8, not_found: 0, server_errors: 22, save_error: null },
      'Le service des jaquettes est en panne — 22 jeux restent à traiter, réessaie plus tard',
    ],
  ])('tells a cover search of its own that ended badly: %o', async (summary, said) => {
    backend.on('fetch_missing_artwork', () => summary);
    await mountWith([game(1, 'Zelda')]);
    await flush();
    expect(screen.getByText(said)).toBeInTheDocument();
  });

  it('says nothing of a cover search of its own that found nothing', async () => {
    backend.on('fetch_missing_artwork', () => ({ total: 3, found: 0, not_found: 3, save_error: null }));
    await mountWith([game(1, 'Zelda')]);
    await flush();
    expect(screen.queryByRole('status')).toBeNull();
    expect(screen.queryByText(/jaquette/)).toBeNull();
  });

  it('waits for a non-empty library before searching covers, and logs a failed search', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('fetch_missing_artwork', () => {
      throw 'Erreur lock DB : poisoned';
    });
    await mountWith([]);
    expect(backend.calls('fetch_missing_artwork')).toHaveLength(0);
    backend.on('get_all_games', () => [game(1, 'Zelda')]);
    await act(() => useLibraryStore.getState().loadGames());
    await flush();
    expect(backend.calls('fetch_missing_artwork')).toHaveLength(1);
    expect(log).toHaveBeenCalledWith('Erreur fetch jaquettes auto :', 'Erreur lock DB : poisoned');
    expect(backend.calls('get_all_games')).toHaveLength(2);
  });
});

describe('grid area', () => {
  it('shows the loading ring while the library loads', async () => {
    backend.pending('get_all_games');
    renderPage();
    await flush();
    expect(screen.getByText('Chargement...')).toBeInTheDocument();
  });

  it('shows a library that cannot be read as an error, not as an empty library, and retries', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    // Whatever the back end's text, it is shown as it came.
    const failure = 'Erreur SQL : disk I/O error';
    backend.on('get_all_games', () => {
      throw failure;
    });
    renderPage();
    await flush();
    const alert = screen.getByRole('alert');
    expect(alert).toHaveTextContent('Impossible de charger la bibliothèque');
    expect(alert).toHaveTextContent(failure);
    expect(screen.queryByText('Your collection starts here.')).toBeNull();
    expect(screen.queryByText('0 jeux')).toBeNull();
    // No count and no control over a library that was not read.
    const sidebar = screen.getByRole('navigation', { name: 'Navigation principale' });
    expect(within(sidebar).getByRole('button', { name: 'Toutes' })).toBeDisabled();
    expect(within(sidebar).queryByText('0')).toBeNull();
    expect(screen.getByRole('textbox', { name: 'Rechercher un jeu' })).toBeDisabled();
    for (const [role, name] of [
      ['button', 'Filtres'],
      ['combobox', 'Trier par'],
      ['button', 'Croissant'],
    ])
      expect(screen.getByRole(role, { name })).toBeDisabled();

    backend.on('get_all_games', () => [game(1, 'Zelda')]);
    fireEvent.click(within(alert).getByRole('button', { name: 'Réessayer' }));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(cards()).toHaveLength(1);
    expect(screen.getByText('1 jeu')).toBeInTheDocument();
    expect(within(sidebar).getByRole('button', { name: 'Toutes — 1 jeu' })).toBeEnabled();
    expect(screen.getByRole('textbox', { name: 'Rechercher un jeu' })).toBeEnabled();
  });

  it('draws the first screenful of a large first load, with its counts, before the whole list', async () => {
    const library = Array.from({ length: 300 }, (_, index) =>
      game(index + 1, `Game ${String((index * 37) % 300).padStart(3, '0')}`, index % 3 ? {} : { console_id: 'gba' }),
    );
    const byName = [...library].sort((a, b) => a.name.localeCompare(b.name));
    const whole = answerFirstScreenfulOf(library);
    renderPage();
    await flush();
    expect(screen.queryByText('Chargement...')).toBeNull();
    expect(cards()[0]).toHaveAccessibleName(`Jouer à ${byName[0].name}`);
    expect(cards().map((card) => card.getAttribute('aria-label'))).toEqual(
      byName.slice(0, cards().length).map((entry) => `Jouer à ${entry.name}`),
    );
    expect(screen.getByText('300 jeux')).toBeInTheDocument();
    expect(screen.getByTestId('grid-area')).toHaveAttribute('aria-busy', 'true');
    expect(screen.getByRole('button', { name: 'GBA — 100 jeux' })).toBeInTheDocument();
    fireEvent.click(cards()[1]);
    expect(useLibraryStore.getState().selectedGame).toBe(library[byName[1].id - 1]);
    const grid = screen.getByTestId('grid-area').firstElementChild;
    grid.scrollTop = 316;
    fireEvent.scroll(grid);

    await act(async () => whole());
    expect(useLibraryStore.getState().filteredGames).toHaveLength(300);
    expect(screen.getByTestId('grid-area').firstElementChild).toBe(grid); // the same grid, scrolled as it was
    expect(grid.scrollTop).toBe(316);
    expect(screen.getByTestId('grid-area')).toHaveAttribute('aria-busy', 'false');
    expect(cards()[0]).toHaveAccessibleName(`Jouer à ${byName[0].name}`);
    expect(screen.getByText('300 jeux')).toBeInTheDocument();
  });

  it.each([
    ['plain', 3],
    ['virtualised', 150],
  ])('keeps the %s grid and its scroll position while the library reloads', async (_, count) => {
    await mountWith(numbered(count));
    const grid = screen.getByTestId('grid-area').firstElementChild;
    grid.scrollTop = 640;
    fireEvent.scroll(grid);
    let answer;
    backend.pending('get_all_games', ({ resolve }) => {
      answer = resolve;
    });
    act(() => {
      useLibraryStore.getState().loadGames();
    });
    await flush();
    expect(screen.queryByText('Chargement...')).toBeNull();
    expect(screen.getByTestId('grid-area').firstElementChild).toBe(grid);
    await act(async () => answer(numbered(count)));
    expect(screen.getByTestId('grid-area').firstElementChild).toBe(grid);
    expect(grid.scrollTop).toBe(640);
    expect(cards().length).toBeGreaterThan(0);
  });

  it('keeps the grid when a reload fails and says so', async () => {
    await mountWith([game(1, 'Zelda')]);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('get_all_games', () => {
      throw 'Lock DB : poisoned';
    });
    await act(() => useLibraryStore.getState().loadGames());
    expect(cards()).toHaveLength(1);
    expect(screen.getByText('Bibliothèque non rechargée : Lock DB : poisoned')).toBeInTheDocument();
  });

  it('shows the empty library whatever the search, and its button leads to the setup screen', async () => {
    useLibraryStore.setState({ searchQuery: 'zzz' });
    await mountWith([]);
    expect(screen.getByText('Your collection starts here.')).toBeInTheDocument();
    expect(screen.getByText('0 jeux')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Import your games' }));
    expect(screen.getByText('onboarding')).toBeInTheDocument();
  });

  it.each([
    ['zelda', '“zelda”'],
    ['', '“”'],
  ])('shows no results for the search %j with the text between quotes', async (query, quoted) => {
    useLibraryStore.setState({ searchQuery: query, filters: { ...defaultFilters, favoritesOnly: true } });
    await mountWith([game(1, 'Contra')]);
    expect(screen.getByText('No results')).toBeInTheDocument();
    expect(screen.getByText(quoted)).toBeInTheDocument();
  });

  it.each([
    [100, 100],
    [101, 15],
  ])('draws %i games as %i cards', async (count, drawn) => {
    await mountWith(numbered(count));
    expect(cards()).toHaveLength(drawn);
    expect(screen.getByText(`${count} jeux`)).toBeInTheDocument();
  });

  it('fills the last row of the virtualised grid with empty cells', async () => {
    FakeResizeObserver.size = { width: 1040, height: 21 * 316 };
    await mountWith(numbered(101));
    expect(cards()).toHaveLength(101);
    expect(cards().at(-1)).toHaveAccessibleName('Jouer à Game 101');
  });

  it('passes titles, readiness and play time to the cards', async () => {
    await mountWith([
      game(1, 'zelda3', { total_play_time: 150, metadata: { title: 'Zelda', genre: 'RPG', year: 1992 } }),
    ]);
    const card = screen.getByRole('button', { name: 'Jouer à Zelda' });
    expect(card).toHaveTextContent('RPG·1992·2m');
    expect(card.querySelector('[data-readiness="warning"]')).toHaveAttribute('title', 'BIOS manquant : x');
    expect(screen.getByText('1 jeu')).toBeInTheDocument();
  });
});

describe('search and sort', () => {
  it('hands the search to the store once, 200 ms after the last key', async () => {
    await mountWith([game(1, 'Zelda'), game(2, 'Contra')]);
    const field = screen.getByRole('textbox', { name: 'Rechercher un jeu' });
    for (const text of ['z', 'ze', 'zel', 'zeld', 'zelda']) {
      fireEvent.change(field, { target: { value: text } });
      await wait(50);
    }
    expect(useLibraryStore.getState().searchQuery).toBe('');
    await wait(150);
    expect(useLibraryStore.getState().searchQuery).toBe('zelda');
    expect(cards()).toHaveLength(1);
  });

  it('keeps a collection chosen as the page opens, before the search field has handed anything on', async () => {
    backend.on('list_collections', () => [
      { id: 7, name: 'RPG', icon: '📁', created_at: '2026-01-01T00:00:00+00:00', game_count: 1 },
    ]);
    backend.on('get_collection_game_ids', () => [2]);
    await mountWith([game(1, 'Zelda'), game(2, 'Contra')]);
    fireEvent.click(screen.getByRole('button', { name: 'RPG — 1 jeu' }));
    await wait(1000);
    expect(cards().map((card) => card.getAttribute('aria-label'))).toEqual(['Jouer à Contra']);
    const field = screen.getByRole('textbox', { name: 'Rechercher un jeu' });
    fireEvent.change(field, { target: { value: 'zel' } });
    fireEvent.change(field, { target: { value: '' } });
    await wait(1000);
    expect(cards()).toHaveLength(1); // a text typed and taken back is no new search
  });

  it('finds a title whose accents are stored decomposed, as names copied from a Mac are', async () => {
    await mountWith([
      game(1, 'E\u0301toile filante (Europe)'),
      game(2, 'Aste\u0301rix', { metadata: { title: 'Aste\u0301rix & Obe\u0301lix' } }),
      game(3, 'Etoile sans accent'),
    ]);
    const field = screen.getByRole('textbox', { name: 'Rechercher un jeu' });
    const found = async (text) => {
      fireEvent.change(field, { target: { value: text } });
      await wait(200);
      return cards().map((card) => card.getAttribute('aria-label').normalize('NFC'));
    };
    expect(await found('\u00E9toile')).toEqual(['Jouer à \u00C9toile filante (Europe)']);
    expect(await found('OB\u00C9LIX')).toEqual(['Jouer à Ast\u00E9rix & Ob\u00E9lix']);
    // Typed decomposed, the text still meets the composed one.
    expect(await found('e\u0301toile')).toEqual(['Jouer à \u00C9toile filante (Europe)']);
  });

  it('focuses the field with Ctrl+F and clears it with Escape', async () => {
    await mountWith([game(1, 'Zelda')]);
    const field = screen.getByRole('textbox', { name: 'Rechercher un jeu' });
    fireEvent.change(field, { target: { value: 'zel' } });
    await wait(200);
    const press = fireEvent.keyDown(window, { key: 'f', ctrlKey: true });
    expect(press).toBe(false);
    expect(field).toHaveFocus();
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 3]);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(field).toHaveValue('');
    expect(field).not.toHaveFocus();
    expect(useLibraryStore.getState().searchQuery).toBe('');
  });

  it('clears the search at once with its button', async () => {
    await mountWith([game(1, 'Zelda')]);
    const field = screen.getByRole('textbox', { name: 'Rechercher un jeu' });
    fireEvent.change(field, { target: { value: 'zel' } });
    await wait(200);
    fireEvent.click(screen.getByRole('button', { name: 'Effacer la recherche' }));
    expect(useLibraryStore.getState().searchQuery).toBe('');
    expect(field).toHaveFocus();
  });

  it('changes sort, order and filters through the store', async () => {
    await mountWith([
      game(1, 'Contra', { total_play_time: 10, metadata: { genre: 'Action', has_multiplayer: true } }),
      game(2, 'Zelda', { total_play_time: 99, is_favorite: true, metadata: { genre: 'RPG' } }),
    ]);
    fireEvent.change(screen.getByRole('combobox', { name: 'Trier par' }), { target: { value: 'play_time' } });
    fireEvent.click(screen.getByRole('button', { name: 'Croissant' }));
    expect(useLibraryStore.getState().filters).toMatchObject({ sortBy: 'play_time', sortOrder: 'desc' });
    expect(cards().map((card) => card.getAttribute('aria-label'))).toEqual(['Jouer à Zelda', 'Jouer à Contra']);

    fireEvent.click(screen.getByRole('button', { name: 'Filtres' }));
    const genre = screen.getByRole('combobox', { name: 'Genre' });
    expect(
      within(genre)
        .getAllByRole('option')
        .map((option) => option.textContent),
    ).toEqual(['Tous genres', 'Action', 'RPG']);
    fireEvent.change(genre, { target: { value: 'RPG' } });
    fireEvent.click(screen.getByRole('button', { name: 'Multi' }));
    expect(cards()).toHaveLength(0);
    expect(screen.getByTestId('filter-dot')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Réinitialiser les filtres' }));
    expect(useLibraryStore.getState().filters).toEqual({ ...defaultFilters, sortBy: 'play_time', sortOrder: 'desc' });
    expect(screen.queryByTestId('filter-dot')).toBeNull();
  });
});

describe('selection mode', () => {
  const library = [game(1, 'Contra'), game(2, 'Tetris'), game(3, 'Zelda')];

  async function enterSelection(name) {
    const card = screen.getByRole('button', { name: `Jouer à ${name}` });
    fireEvent.pointerDown(card, { pointerType: 'mouse' });
    await wait(500);
    fireEvent.pointerUp(card, { pointerType: 'mouse' });
    fireEvent.click(card);
  }

  it('enters by long press, closes the panel, toggles by keyboard and ends with the last id', async () => {
    await mountWith(library);
    fireEvent.click(screen.getByRole('button', { name: 'Jouer à Zelda' }));
    await flush();
    expect(screen.getByRole('complementary', { name: 'Détails de Zelda' })).toBeInTheDocument();
    await enterSelection('Contra');
    expect(screen.queryByRole('complementary')).toBeNull();
    expect(useLibraryStore.getState().selectedGame).toBeNull();
    expect(screen.getByText('1 sélectionné')).toBeInTheDocument();
    fireEvent.keyDown(screen.getByRole('button', { name: 'Sélectionner Tetris' }), { key: 'Enter' });
    expect(screen.getByText('2 sélectionnés')).toBeInTheDocument();
    fireEvent.keyDown(screen.getByRole('button', { name: 'Désélectionner Tetris' }), { key: ' ' });
    fireEvent.click(screen.getByRole('button', { name: 'Désélectionner Contra' }));
    expect(screen.getByText('3 jeux')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Annuler la sélection' })).toBeNull();
  });

  it('selects every filtered game, then none', async () => {
    await mountWith(library);
    await enterSelection('Contra');
    fireEvent.click(screen.getByRole('button', { name: 'Tout sélect.' }));
    expect(screen.getByText('3 sélectionnés')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Tout désélect.' }));
    expect(screen.queryByText(/sélectionné/)).toBeNull();
    await enterSelection('Zelda');
    fireEvent.click(screen.getByRole('button', { name: 'Annuler la sélection' }));
    expect(cards().every((card) => card.getAttribute('aria-label').startsWith('Jouer à'))).toBe(true);
  });

  it('deletes the selection, keeping the files, and says how many went', async () => {
    backend.on('delete_game', () => null);
    await mountWith(library);
    await enterSelection('Contra');
    fireEvent.click(screen.getByRole('button', { name: 'Tout sélect.' }));
    fireEvent.click(screen.getByRole('button', { name: 'Supprimer' }));
    await flush();
    expect(backend.calls('delete_game')).toEqual([
      { gameId: 1, deleteFile: false },
      { gameId: 2, deleteFile: false },
      { gameId: 3, deleteFile: false },
    ]);
    expect(screen.getByText('3 jeux supprimés de la bibliothèque')).toBeInTheDocument();
    expect(screen.getByText('Your collection starts here.')).toBeInTheDocument();
    expect(screen.queryByText(/sélectionné/)).toBeNull();
  });

  it('drops each deleted id from the selection as it goes and reports the first failure', async () => {
    const answers = new Map();
    backend.pending('delete_game', (call) => answers.set(call.args.gameId, call));
    await mountWith(library);
    await enterSelection('Contra');
    fireEvent.click(screen.getByRole('button', { name: 'Tout sélect.' }));
    fireEvent.click(screen.getByRole('button', { name: 'Supprimer' }));
    await flush();
    expect(screen.getByRole('button', { name: 'Suppression...' })).toBeDisabled();
    await act(async () => answers.get(2).resolve(null));
    expect(screen.getByText('2 sélectionnés')).toBeInTheDocument();
    await act(async () => answers.get(3).reject('Jeu introuvable'));
    await act(async () => answers.get(1).reject('Lock DB : poisoned'));
    expect(screen.getByText('Erreur suppression : Jeu introuvable')).toBeInTheDocument();
    expect(screen.getByText('2 sélectionnés')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Supprimer' })).toBeEnabled();
    expect(useLibraryStore.getState().games.map((entry) => entry.id)).toEqual([1, 3]);
  });
});

describe('"roms_detected"', () => {
  it.each([
    [1, '1 nouveau ROM détecté — scan en cours…'],
    [3, '3 nouveaux ROM détectés — scan en cours…'],
  ])('announces %i file(s) the back end has recorded, reloads and searches covers', async (count, text) => {
    const paths = Array.from({ length: count }, (_, index) => `/roms/new${index}.gba`);
    await mountWith([game(1, 'Zelda')]);
    backend.on('fetch_missing_artwork', () => {
      backend.on('get_all_games', () => [game(1, 'Zelda', { metadata: { title: null, artwork_path: '/c/1.webp' } })]);
      return { total: 1, found: 1, not_found: 0 };
    });
    const before = backend.calls('get_all_games').length;
    await act(async () => backend.emit('roms_detected', { count, paths }));
    await flush();
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(backend.calls('import_games')).toEqual([]);
    expect(backend.calls('fetch_missing_artwork')).toHaveLength(2);
    expect(backend.calls('get_all_games').length).toBe(before + 2);
  });

  it('keeps the grid and says so when the reload after a report fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await mountWith([game(1, 'Zelda')]);
    backend.on('get_all_games', () => {
      throw 'Lock DB : poisoned';
    });
    await act(async () => backend.emit('roms_detected', { count: 1, paths: ['/x.gba'] }));
    await flush();
    expect(backend.calls('import_games')).toEqual([]);
    expect(cards()).toHaveLength(1);
    expect(screen.getAllByText('Bibliothèque non rechargée : Lock DB : poisoned')[0]).toBeInTheDocument();
  });

  it('says which files the back end could not record, and why', async () => {
    await mountWith([game(1, 'Zelda')]);
    const paths = ['/roms/a.gba', '/roms/b.gba'];
    await act(async () => backend.emit('roms_not_recorded', { count: 2, paths, error: 'disk I/O error' }));
    await flush();
    expect(screen.getByText('2 ROM détectés non enregistrés : disk I/O error')).toBeInTheDocument();
  });

  it('stops listening when the page goes away', async () => {
    const view = await mountWith([]);
    expect(backend.listenerCount('roms_detected')).toBe(1);
    view.unmount();
    expect(backend.listenerCount('roms_detected')).toBe(0);
  });
});

it("updates the sidebar's collection count when the panel adds the game to a collection", async () => {
  const members = new Set();
  backend.on('list_collections', () => [
    { id: 7, name: 'RPG', icon: '📁', created_at: '2026-01-01T00:00:00+00:00', game_count: members.size },
  ]);
  backend.on('get_game_collections', () => [...members].map(() => 7));
  backend.on('add_game_to_collection', ({ gameId }) => {
    members.add(gameId);
    return null;
  });
  await mountWith([game(1, 'Zelda')]);
  const sidebar = screen.getByRole('navigation', { name: 'Navigation principale' });
  expect(within(sidebar).getByRole('button', { name: 'RPG — 0 jeux' })).toBeInTheDocument();
  fireEvent.click(screen.getByRole('button', { name: 'Jouer à Zelda' }));
  await flush();
  fireEvent.click(screen.getByRole('button', { name: 'Ajouter à une collection' }));
  fireEvent.click(screen.getByRole('menuitemcheckbox', { name: /RPG/ }));
  await flush();
  expect(within(sidebar).getByRole('button', { name: 'RPG — 1 jeu' })).toBeInTheDocument();
});

it('opens the detail panel from a card and closes it with Escape', async () => {
  await mountWith([game(1, 'Zelda')]);
  fireEvent.click(screen.getByRole('button', { name: 'Jouer à Zelda' }));
  await flush();
  expect(screen.getByRole('complementary', { name: 'Détails de Zelda' })).toBeInTheDocument();
  fireEvent.keyDown(window, { key: 'Escape' });
  expect(screen.queryByRole('complementary')).toBeNull();
});

describe('focus and the detail panel', () => {
  const panel = () => screen.queryByRole('complementary');

  it('takes focus into the panel when a card opens it, and gives it back to that card when it closes', async () => {
    await mountWith([game(1, 'Zelda'), game(2, 'Mario')]);
    const card = screen.getByRole('button', { name: 'Jouer à Mario' });
    card.focus();
    fireEvent.keyDown(card, { key: 'Enter' });
    await flush();
    expect(document.activeElement).toBe(within(panel()).getByRole('button', { name: 'Jouer à Mario' }));
    fireEvent.keyDown(window, { key: 'Escape' });
    await flush();
    expect(panel()).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Jouer à Mario' }));

    fireEvent.click(screen.getByRole('button', { name: 'Jouer à Zelda' }));
    await flush();
    fireEvent.click(within(panel()).getByRole('button', { name: 'Fermer le panneau' }));
    await flush();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Jouer à Zelda' }));
  });

  it('moves focus to the panel again for another game and returns it to the last card', async () => {
    await mountWith([game(1, 'Zelda'), game(2, 'Mario')]);
    screen.getByRole('button', { name: 'Jouer à Zelda' }).focus();
    fireEvent.keyDown(document.activeElement, { key: 'Enter' });
    await flush();
    screen.getByRole('button', { name: 'Jouer à Mario' }).focus();
    fireEvent.keyDown(document.activeElement, { key: 'Enter' });
    await flush();
    expect(panel()).toHaveAccessibleName('Détails de Mario');
    expect(panel().contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(window, { key: 'Escape' });
    await flush();
    expect(document.activeElement).toHaveAccessibleName('Jouer à Mario');
  });

  it('hands the focus to the search field when the only game found is deleted from its panel', async () => {
    backend.on('delete_game', () => null);
    await mountWith([game(1, 'Zelda'), game(2, 'Mario')]);
    const field = screen.getByRole('textbox', { name: 'Rechercher un jeu' });
    fireEvent.change(field, { target: { value: 'mario' } });
    await wait(200);
    screen.getByRole('button', { name: 'Jouer à Mario' }).focus();
    fireEvent.keyDown(document.activeElement, { key: 'Enter' });
    await flush();
    fireEvent.click(within(panel()).getByRole('button', { name: 'Supprimer' }));
    fireEvent.click(within(panel()).getByRole('button', { name: 'De la liste' }));
    await flush();
    expect(panel()).toBeNull();
    expect(field).toHaveFocus();
  });

  it('takes focus into the panel again when the card of the game it shows is opened once more', async () => {
    await mountWith([game(1, 'Zelda')]);
    const card = screen.getByRole('button', { name: 'Jouer à Zelda' });
    fireEvent.click(card);
    await flush();
    card.focus();
    fireEvent.keyDown(card, { key: 'Enter' });
    await flush();
    expect(panel().contains(document.activeElement)).toBe(true);
  });

  // The cells of the virtualised grid are kept by position: in 3 columns then 5, Game 007 moves to another cell,
  // and Game 137's row is no longer among those drawn at the same scroll position.
  it.each([
    ['plain', 3, 2],
    ['virtualised', 150, 2],
    ['virtualised', 300, 7],
    ['virtualised', 300, 137],
  ])(
    'keeps focus on the card the panel came from in the %s grid of %i games (game %i), also once the grid is laid out anew',
    async (_, count, id) => {
      await mountWith(numbered(count));
      resizeGridArea(680);
      await flush();
      const name = `Jouer à Game ${String(id).padStart(3, '0')}`;
      scrollGridTo(id);
      await flush();
      screen.getByRole('button', { name }).focus();
      fireEvent.keyDown(document.activeElement, { key: 'Enter' });
      await flush();
      expect(panel().contains(document.activeElement)).toBe(true);
      fireEvent.keyDown(window, { key: 'Escape' });
      await flush();
      resizeGridArea(1040);
      await flush();
      expect(document.activeElement).toHaveAccessibleName(name);
      expect(document.activeElement).toHaveAttribute('data-game-id', String(id));
    },
  );

  it('keeps focus on a card of the first screenful when the whole list lands', async () => {
    const library = numbered(150);
    const whole = answerFirstScreenfulOf(library);
    renderPage();
    await flush();
    cards()[1].focus();
    await act(async () => whole());
    expect(useLibraryStore.getState().filteredGames).toHaveLength(150);
    expect(document.activeElement).toHaveAccessibleName('Jouer à Game 002');
  });

  // A card of the first screenful is drawn before its record arrives; opening it then opens its panel.
  it.each([
    ['a click', (card) => fireEvent.click(card)],
    ['Enter', (card) => fireEvent.keyDown(card, { key: 'Enter' })],
  ])('opens the panel of a card drawn before its record arrived by %s, then shows the record', async (_, open) => {
    const library = numbered(150).map((entry) => ({ ...entry, total_play_time: 5400 }));
    const whole = answerFirstScreenfulOf(library);
    const records = [];
    backend.pending('get_games_by_ids', (call) => records.push(call));
    renderPage();
    await flush();
    const card = screen.getByRole('button', { name: 'Jouer à Game 002' });
    card.focus();
    open(card);
    await flush();
    expect(panel()).toHaveAccessibleName('Détails de Game 002');
    expect(panel()).toHaveAttribute('aria-busy', 'true');
    expect(within(panel()).queryByText(formatPlayTime(5400))).toBeNull();
    expect(within(panel()).getByRole('button', { name: 'Jouer à Game 002' })).not.toHaveAttribute('aria-disabled');

    await act(async () => {
      for (const { args, resolve } of records.splice(0)) resolve(args.gameIds.map((id) => library[id - 1]));
    });
    expect(panel()).toHaveAttribute('aria-busy', 'false');
    expect(within(panel()).getByText(formatPlayTime(5400))).toBeInTheDocument();
    await act(async () => whole());
    expect(useLibraryStore.getState().selectedGame).toBe(library[1]);
  });

  it('keeps the focused card itself in the virtualised grid when readiness arrives and the library reloads', async () => {
    let readiness;
    backend.pending('check_all_compatibility', ({ resolve }) => {
      readiness = resolve;
    });
    await mountWith(numbered(150));
    const card = screen.getByRole('button', { name: 'Jouer à Game 002' });
    card.focus();
    await act(async () => readiness([{ console_id: 'snes', status: 'warning', detail: 'BIOS manquant : x' }]));
    backend.on('get_all_games', () => numbered(151));
    await act(() => useLibraryStore.getState().loadGames());
    expect(useLibraryStore.getState().filteredGames).toHaveLength(151);
    expect(document.activeElement).toBe(card);
    expect(within(card).getByTitle('BIOS manquant : x')).toBeInTheDocument();
  });

  it.each([
    ['plain', 3, 'Game 002', 'Game 003'],
    ['plain', 3, 'Game 003', 'Game 002'],
    ['virtualised', 150, 'Game 002', 'Game 003'],
    ['virtualised', 300, 'Game 137', 'Game 138'],
  ])(
    'gives focus to a neighbouring card in the %s grid of %i games after deleting %s from its panel: %s',
    async (_, count, name, next) => {
      backend.on('delete_game', () => null);
      await mountWith(numbered(count));
      scrollGridTo(Number(name.slice(-3)));
      await flush();
      screen.getByRole('button', { name: `Jouer à ${name}` }).focus();
      fireEvent.keyDown(document.activeElement, { key: 'Enter' });
      await flush();
      fireEvent.click(within(panel()).getByRole('button', { name: 'Supprimer' }));
      within(panel()).getByRole('button', { name: 'De la liste' }).focus();
      fireEvent.click(document.activeElement);
      await flush();
      expect(panel()).toBeNull();
      expect(document.activeElement).toHaveAccessibleName(`Jouer à ${next}`);
    },
  );

  it('keeps focus on its game when a reload shifts the virtualised grid under it', async () => {
    await mountWith(numbered(300));
    screen.getByRole('button', { name: 'Jouer à Game 007' }).focus();
    backend.on('get_all_games', () => [game(999, 'Game 000'), ...numbered(300)]);
    await act(() => useLibraryStore.getState().loadGames());
    expect(useLibraryStore.getState().filteredGames).toHaveLength(301);
    expect(document.activeElement).toHaveAttribute('data-game-id', '7');
  });

  it('leaves focus where the user put it when the panel closes', async () => {
    await mountWith([game(1, 'Zelda')]);
    fireEvent.click(screen.getByRole('button', { name: 'Jouer à Zelda' }));
    await flush();
    const search = screen.getByRole('textbox', { name: 'Rechercher un jeu' });
    search.focus();
    act(() => useLibraryStore.getState().setSelectedGame(null));
    await flush();
    expect(document.activeElement).toBe(search);
  });
});
