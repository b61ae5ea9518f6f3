import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router-dom';
import { backend } from '../../test/fakeKorvane.js';
import { formatDuration } from './formatDuration.js';
import { StatsPage } from './StatsPage.jsx';

vi.mock('../../lib/korvane.js', () => import('../../test/fakeKorvane.js'));

let currentPath;
function LocationProbe() {
  currentPath = useLocation().pathname;
  return null;
}

async function renderStats() {
  render(
    <MemoryRouter initialEntries={['/stats']}>
      <Routes>
        <Route path="/stats" element={<StatsPage />} />
      </Routes>
      <LocationProbe />
    </MemoryRouter>,
  );
  await act(async () => {});
}

const stats = (fields) => ({
  total_games: 3,
  total_play_time: 7325,
  total_sessions: 4,
  games_played: 1,
  most_played_game_id: 1,
  most_played_game_name: 'Zelda',
  most_played_time: 3660,
  favorite_console: 'snes',
  avg_session_duration: 90,
  ...fields,
});
const played = (id, name, total_play_time) => ({ id, name, total_play_time, metadata: null });

function card(label) {
  return screen.getByText(label).closest('div.rounded-2xl');
}

beforeEach(() => {
  backend.reset();
  backend.on('get_global_stats', () => stats());
  backend.on('get_top_played_games', () => [played(1, 'Zelda', 3660)]);
});

describe('formatDuration', () => {
  it.each([
    [0, '0s'],
    [59, '59s'],
    [60, '1min'],
    [3599, '59min'],
    [3600, '1h'],
    [3660, '1h 1min'],
    [7325, '2h 2min'],
  ])('%i seconds read %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe('statistics page', () => {
  it('asks both figures once and shows the four cards and the most played game', async () => {
    await renderStats();
    expect(backend.calls('get_global_stats')).toEqual([{}]);
    expect(backend.calls('get_top_played_games')).toEqual([{ limit: 10 }]);
    expect(within(card('Jeux dans la bibliothèque')).getByText('3')).toBeInTheDocument();
    expect(within(card('Temps de jeu total')).getByText('2h 2min')).toBeInTheDocument();
    expect(within(card('Temps de jeu total')).getByText('4 sessions')).toBeInTheDocument();
    expect(within(card('Jeux joués')).getByText('33% de la bibliothèque')).toBeInTheDocument();
    expect(within(card('Durée moy. session')).getByText('1min')).toBeInTheDocument();
    const mostPlayed = screen.getByRole('region', { name: 'Jeu le plus joué' });
    expect(within(mostPlayed).getByText('1h 1min')).toBeInTheDocument();
    expect(mostPlayed).toHaveTextContent('Console favorite : Snes');
  });

  it.each([
    ['2 of 3 games played', { games_played: 2 }, '67% de la bibliothèque'],
    ['an empty library', { total_games: 0, games_played: 0 }, null],
  ])('share of the library with %s', async (_, fields, text) => {
    backend.on('get_global_stats', () => stats(fields));
    await renderStats();
    const share = within(card('Jeux joués')).queryByText(/de la bibliothèque/);
    if (text === null) expect(share).toBeNull();
    else expect(share).toHaveTextContent(text);
  });

  it.each([
    ['null', null],
    ['empty', ''],
  ])('a %s favourite console leaves out its line', async (_, favorite_console) => {
    backend.on('get_global_stats', () => stats({ favorite_console }));
    await renderStats();
    expect(screen.getByRole('region', { name: 'Jeu le plus joué' })).not.toHaveTextContent('Console favorite');
  });

  it('ranks the top games with bars relative to the first, never below 4 %', async () => {
    backend.on('get_top_played_games', () => [
      played(1, 'zelda', 10000),
      played(2, '1942', 5049),
      played(3, 'Metroid', 100),
    ]);
    await renderStats();
    const rows = within(screen.getByRole('region', { name: 'Top jeux les plus joués' })).getAllByRole('listitem');
    expect(rows.map((row) => row.textContent)).toEqual(['1ZEzelda2h 46min', '21919421h 24min', '3MEMetroid1min']);
    expect(screen.getAllByTestId('play-bar').map((bar) => bar.style.width)).toEqual(['100%', '50%', '4%']);
    expect(screen.queryByText('Aucune session de jeu pour le moment.')).toBeNull();
  });

  it('shows the empty message and no most played card when nothing was played', async () => {
    backend.on('get_global_stats', () =>
      stats({ most_played_game_id: null, most_played_game_name: null, most_played_time: 0 }),
    );
    backend.on('get_top_played_games', () => []);
    await renderStats();
    expect(screen.queryByRole('region', { name: 'Jeu le plus joué' })).toBeNull();
    expect(screen.getByText('Aucune session de jeu pour le moment.')).toBeInTheDocument();
    expect(screen.getByText('Lance un jeu pour commencer à suivre ton temps de jeu !')).toBeInTheDocument();
  });

  it('shows why the figures cannot be read rather than zeros, even when the other answer arrived, and retries', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('get_global_stats', () => {
      throw 'Erreur lecture statistiques : database disk image is malformed';
    });
    await renderStats();
    expect(error).toHaveBeenCalledWith(
      'Erreur chargement stats :',
      'Erreur lecture statistiques : database disk image is malformed',
    );
    expect(screen.getByRole('alert')).toHaveTextContent(
      'Impossible de charger les statistiquesErreur lecture statistiques : database disk image is malformed',
    );
    expect(screen.queryByText('Temps de jeu total')).toBeNull();
    expect(screen.queryByText('0 sessions')).toBeNull();
    expect(screen.queryByText('Aucune session de jeu pour le moment.')).toBeNull();

    backend.on('get_global_stats', () => stats());
    fireEvent.click(screen.getByRole('button', { name: 'Réessayer' }));
    await act(async () => {});
    expect(screen.queryByRole('alert')).toBeNull();
    expect(within(card('Temps de jeu total')).getByText('4 sessions')).toBeInTheDocument();
    expect(backend.calls('get_top_played_games')).toEqual([{ limit: 10 }, { limit: 10 }]);
  });

  it('shows only a spinner while loading, and goes back to the library', async () => {
    backend.pending('get_global_stats');
    await renderStats();
    expect(screen.getByRole('status', { name: 'Chargement' })).toBeInTheDocument();
    expect(screen.queryByText('Jeux joués')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Retour' }));
    expect(currentPath).toBe('/');
  });
});
