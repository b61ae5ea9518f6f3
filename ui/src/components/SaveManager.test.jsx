import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { backend } from '../test/fakeKorvane.js';
import { SaveManager } from './SaveManager.jsx';
import { formatFileSize, formatSaveDate } from './saveFormat.js';
import { ToastProvider } from './ToastProvider.jsx';

vi.mock('../lib/korvane.js', () => import('../test/fakeKorvane.js'));

const settled = () => act(async () => {});
const gameEntry = (game_id, title, console_id, state_count, total_size) => ({
  game_id,
  title,
  console_id,
  state_count,
  total_size,
});
const saveState = (id, slot, fields) => ({
  id,
  game_id: 1,
  slot,
  file_path: `/states/${slot}.state`,
  screenshot_path: null,
  file_size: 2048,
  created_at: '2026-03-05T10:00:00+00:00',
  updated_at: null,
  ...fields,
});

const zelda = gameEntry(1, 'Zelda', 'snes', 2, 4096);
const okami = gameEntry(2, 'Okami', 'ps2', 3, 1310720);
let listed;
let slotsOf;

async function renderManager(element = <SaveManager />) {
  render(<ToastProvider>{element}</ToastProvider>);
  await settled();
}
const toasts = () =>
  [...document.querySelectorAll('[data-toast]')].map((toast) => [toast.dataset.toast, toast.textContent]);
const gameCard = (title) => screen.getByRole('region', { name: title });
const header = (title) => gameCard(title).querySelector('[aria-expanded]');
const toggleGame = (title) => act(() => fireEvent.click(within(gameCard(title)).getAllByRole('button')[0]));
const press = (element) => act(async () => fireEvent.click(element));

beforeEach(() => {
  backend.reset();
  listed = [zelda, okami];
  slotsOf = { 1: [saveState(11, 1), saveState(12, 4, { screenshot_path: '/shots/4.png' })], 2: [] };
  backend.on('auto_index_all_ps2_saves', () => 0);
  backend.on('list_games_with_saves', () => listed);
  backend.on('list_save_states', ({ gameId }) => slotsOf[gameId]);
  backend.on('delete_save_state', () => null);
  backend.on('delete_all_save_states', () => 2);
});

describe('save formats', () => {
  it.each([
    [0, '0 Ko'],
    [512, '0.5 Ko'],
    [1536, '1.5 Ko'],
    [1048575, '1024.0 Ko'],
    [1048576, '1.00 Mo'],
    [3145728, '3.00 Mo'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });

  it('writes a French date with the year, and an unreadable stamp as it is', () => {
    expect(formatSaveDate('2026-03-05T10:00:00+00:00')).toMatch(/^05 mars 2026.*\d\d:\d\d$/);
    expect(formatSaveDate('hier')).toBe('hier');
  });
});

describe('save manager', () => {
  it('indexes PCSX2 states before listing, then shows each game with its console, slots and size', async () => {
    await renderManager();
    expect(backend.calls('auto_index_all_ps2_saves')).toHaveLength(1);
    expect(backend.calls('list_games_with_saves')).toHaveLength(1);
    expect(screen.getByText('2 jeux avec sauvegardes')).toBeInTheDocument();
    expect(gameCard('Zelda')).toHaveTextContent('SNES • 2 slots • 4.0 Ko');
    expect(gameCard('Okami')).toHaveTextContent('PS2 • 3 slots • 1.25 MoPCSX2');
    expect(within(gameCard('Zelda')).queryByText('PCSX2')).toBeNull();
  });

  it.each([
    ['one game with one slot', [gameEntry(3, 'Metroid', 'gba', 1, 0)], '1 jeu avec sauvegardes', 'GBA • 1 slot • 0 Ko'],
    ['an unknown console', [gameEntry(4, 'Pikmin', 'gc', 1, 512)], '1 jeu avec sauvegardes', 'gc • 1 slot • 0.5 Ko'],
  ])('%s', async (_, games, count, line) => {
    listed = games;
    await renderManager();
    expect(screen.getByText(count)).toBeInTheDocument();
    expect(screen.getByRole('region')).toHaveTextContent(line);
  });

  it('shows the empty state with its hint and one refresh button', async () => {
    listed = [];
    await renderManager();
    expect(screen.getByText('Aucune sauvegarde')).toBeInTheDocument();
    expect(
      screen.getByText('Pour les jeux PS2 : sauvegardez dans PCSX2 (F1), puis cliquez Rafraîchir'),
    ).toBeInTheDocument();
    expect(screen.getAllByRole('button', { name: 'Rafraîchir' })).toHaveLength(1);
  });

  it('lists the games even when indexing fails, and logs a failed listing', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('auto_index_all_ps2_saves', () => {
      throw 'Lock DB : poisoned';
    });
    await renderManager();
    expect(screen.getByText('2 jeux avec sauvegardes')).toBeInTheDocument();
    expect(error).not.toHaveBeenCalled();
    backend.on('list_games_with_saves', () => {
      throw 'Erreur query : disk';
    });
    await press(within(gameCard('Zelda')).getByRole('button', { name: 'Tout supprimer' }));
    expect(error).toHaveBeenCalledWith('Erreur chargement sauvegardes :', 'Erreur query : disk');
    expect(screen.getByText('2 jeux avec sauvegardes')).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('Liste des sauvegardes non mise à jourErreur query : disk');
  });

  it('shows why the saves cannot be listed rather than "Aucune sauvegarde", and lists them on retry', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('list_games_with_saves', () => {
      throw 'Erreur query games with saves : database disk image is malformed';
    });
    await renderManager();
    expect(screen.getByRole('alert')).toHaveTextContent(
      'Impossible de charger les sauvegardesErreur query games with saves : database disk image is malformed',
    );
    expect(screen.queryByText('Aucune sauvegarde')).toBeNull();
    backend.on('list_games_with_saves', () => listed);
    await press(screen.getByRole('button', { name: 'Réessayer' }));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('2 jeux avec sauvegardes')).toBeInTheDocument();
  });

  it("names RetroArch's Auto slot as RetroArch does", async () => {
    slotsOf[1] = [saveState(13, -1), saveState(11, 1)];
    await renderManager();
    await toggleGame('Zelda');
    const rows = within(gameCard('Zelda')).getAllByRole('listitem');
    expect(rows[0]).toHaveTextContent(/^Slot Auto/);
    expect(within(rows[0]).getByRole('button', { name: 'Supprimer slot Auto' })).toBeInTheDocument();
  });

  it('opens one game at a time and reads its slots once', async () => {
    await renderManager();
    await toggleGame('Zelda');
    const rows = within(gameCard('Zelda')).getAllByRole('listitem');
    expect(rows[0]).toHaveTextContent(/^Slot 1.*2\.0 Ko$/);
    expect(within(rows[1]).getByLabelText('Capture')).toBeInTheDocument();
    await toggleGame('Okami');
    expect(header('Zelda')).toHaveAttribute('aria-expanded', 'false');
    expect(within(gameCard('Okami')).getByText('Chargement...')).toBeInTheDocument();
    await toggleGame('Zelda');
    await toggleGame('Zelda');
    await toggleGame('Zelda');
    expect(backend.calls('list_save_states')).toEqual([{ gameId: 1 }, { gameId: 2 }]);
  });

  it('shows the time a slot was last written', async () => {
    slotsOf[1] = [
      saveState(11, 1, { created_at: '2025-01-02T10:00:00+00:00', updated_at: '2026-07-08T10:00:00+00:00' }),
    ];
    await renderManager();
    await toggleGame('Zelda');
    expect(gameCard('Zelda')).toHaveTextContent('juil. 2026');
    expect(gameCard('Zelda')).not.toHaveTextContent('2025');
  });

  it('shows why the slots cannot be read, and asks again on retry or at the next opening', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('list_save_states', () => {
      throw 'Erreur prepare : locked';
    });
    await renderManager();
    await toggleGame('Zelda');
    expect(within(gameCard('Zelda')).getByRole('alert')).toHaveTextContent(
      'Impossible de charger les slotsErreur prepare : locked',
    );
    expect(within(gameCard('Zelda')).queryByText('Chargement...')).toBeNull();
    expect(error).toHaveBeenCalledWith('Erreur chargement slots :', 'Erreur prepare : locked');
    await toggleGame('Zelda');
    await toggleGame('Zelda');
    expect(backend.calls('list_save_states')).toHaveLength(2);
    backend.on('list_save_states', ({ gameId }) => slotsOf[gameId]);
    await press(within(gameCard('Zelda')).getByRole('button', { name: 'Réessayer' }));
    expect(within(gameCard('Zelda')).getAllByRole('listitem')).toHaveLength(2);
  });

  it('deletes one slot by its id and lists the games again', async () => {
    await renderManager();
    await toggleGame('Zelda');
    listed = [okami];
    await press(screen.getByRole('button', { name: 'Supprimer slot 4' }));
    expect(backend.calls('delete_save_state')).toEqual([{ id: 12 }]);
    expect(backend.calls('list_games_with_saves')).toHaveLength(2);
    expect(screen.queryByRole('region', { name: 'Zelda' })).toBeNull();
    expect(screen.getByText('1 jeu avec sauvegardes')).toBeInTheDocument();
  });

  it.each([
    ['delete_save_state', 'Supprimer slot 1', 'Erreur suppression state :'],
    ['delete_all_save_states', 'Tout supprimer', 'Erreur suppression complète :'],
  ])('a failed %s is told and changes nothing', async (command, button, label) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on(command, () => {
      throw 'Erreur suppression DB : busy';
    });
    await renderManager();
    await toggleGame('Zelda');
    await press(within(gameCard('Zelda')).getByRole('button', { name: button }));
    expect(error).toHaveBeenCalledWith(label, 'Erreur suppression DB : busy');
    expect(toasts()).toEqual([['error', 'Sauvegarde non supprimée : Erreur suppression DB : busy']]);
    expect(backend.calls('list_games_with_saves')).toHaveLength(1);
    expect(within(gameCard('Zelda')).getAllByRole('listitem')).toHaveLength(2);
  });

  it('deletes all slots of a game without opening it, and closes it when open', async () => {
    await renderManager();
    await press(within(gameCard('Okami')).getByRole('button', { name: 'Tout supprimer' }));
    expect(backend.calls('delete_all_save_states')).toEqual([{ gameId: 2 }]);
    expect(header('Okami')).toHaveAttribute('aria-expanded', 'false');
    expect(backend.calls('list_games_with_saves')).toHaveLength(2);
    await toggleGame('Zelda');
    await press(within(gameCard('Zelda')).getByRole('button', { name: 'Tout supprimer' }));
    expect(header('Zelda')).toHaveAttribute('aria-expanded', 'false');
    await toggleGame('Zelda');
    expect(backend.calls('list_save_states')).toEqual([{ gameId: 1 }, { gameId: 1 }]);
  });

  it('refresh re-indexes, lists again and forgets every slot list, keeping the open game', async () => {
    await renderManager();
    await toggleGame('Zelda');
    let indexDone;
    backend.pending('auto_index_all_ps2_saves', (call) => {
      indexDone = call.resolve;
    });
    await press(screen.getByRole('button', { name: 'Rafraîchir' }));
    expect(screen.getByRole('button', { name: 'Rafraîchir' })).toBeDisabled();
    expect(gameCard('Zelda')).toBeInTheDocument();
    await act(async () => indexDone(1));
    expect(backend.calls('list_games_with_saves')).toHaveLength(2);
    expect(header('Zelda')).toHaveAttribute('aria-expanded', 'true');
    expect(within(gameCard('Zelda')).getByText('Chargement...')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Rafraîchir' })).toBeEnabled();
  });

  it('a failed refresh is told, skips the listing and keeps games and slots', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await renderManager();
    await toggleGame('Zelda');
    backend.on('auto_index_all_ps2_saves', () => {
      throw 'Lock DB : poisoned';
    });
    await press(screen.getByRole('button', { name: 'Rafraîchir' }));
    expect(error).toHaveBeenCalledWith('Erreur scan :', 'Lock DB : poisoned');
    expect(backend.calls('list_games_with_saves')).toHaveLength(1);
    expect(within(gameCard('Zelda')).getAllByRole('listitem')).toHaveLength(2);
    expect(screen.getByRole('alert')).toHaveTextContent('Liste des sauvegardes non mise à jourLock DB : poisoned');
  });
});
