// Every screen that reads the back end says so while it reads: its own region is marked busy until each of its
// reads has answered, whether the answer is a value or a refusal.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { LoadingRing } from '../components/LoadFailure.jsx';
import { ToastProvider } from '../components/ToastProvider.jsx';
import { backend } from '../test/fakeKorvane.js';
import { ControllerMappingPage } from './controllers/ControllerMappingPage.jsx';
import { GameDetailPanel } from './library/DetailPanel.jsx';
import { gameRecord } from './library/DetailPanel.fixtures.js';
import { HostGamePage } from './multiplayer/HostGamePage.jsx';
import { MultiplayerPage } from './multiplayer/MultiplayerPage.jsx';
import { StatsPage } from './stats/StatsPage.jsx';

vi.mock('../lib/korvane.js', () => import('../test/fakeKorvane.js'));

const busy = () => document.querySelector('[aria-busy="true"]') !== null;
const settled = () => act(async () => {});

async function show(element, then = async () => {}) {
  render(
    <MemoryRouter>
      <ToastProvider>{element}</ToastProvider>
    </MemoryRouter>,
  );
  await settled();
  await then();
}

const openJoinForm = () => act(() => fireEvent.click(screen.getByRole('button', { name: /Rejoindre une partie/ })));

const panel = () => show(<GameDetailPanel game={gameRecord(7, 'chrono')} onClose={() => {}} />);

// The screen, the read it waits for, what that read answers, and how the screen is opened.
const screens = [
  ['the statistics', 'get_global_stats', { total_games: 0 }, () => show(<StatsPage />)],
  ['the statistics (top list)', 'get_top_played_games', [], () => show(<StatsPage />)],
  ['the join form', 'get_all_games', [], () => show(<MultiplayerPage />, openJoinForm)],
  ['the host page (games)', 'get_all_games', [], () => show(<HostGamePage />)],
  ['the host page (address)', 'netplay_detect_ip', '25.4.5.6', () => show(<HostGamePage />)],
  ['the controllers page', 'get_controller_profiles', [], () => show(<ControllerMappingPage />)],
  ['the detail panel (saves)', 'list_save_states', [], panel],
  ['the detail panel (collections)', 'get_game_collections', [], panel],
];

beforeEach(() => {
  backend.reset();
  backend.on('get_global_stats', () => ({ total_games: 1, total_play_time: 0, total_sessions: 0, games_played: 0 }));
  backend.on('get_top_played_games', () => []);
  backend.on('get_all_games', () => []);
  backend.on('netplay_detect_ip', () => '');
  backend.on('get_controller_profiles', () => []);
  backend.on('get_connected_controllers', () => []);
  backend.on('get_artwork_data_url', () => null);
  backend.on('get_launch_status', () => 'idle');
  backend.on('list_save_states', () => []);
  backend.on('list_collections', () => []);
  backend.on('get_game_collections', () => []);
});

describe('busy marker', () => {
  it.each(screens)('marks %s busy while %s reads, and not once it answers', async (_, command, value, open) => {
    let answer;
    backend.pending(command, (call) => {
      answer = call;
    });
    await open();
    expect(busy()).toBe(true);
    await act(async () => answer.resolve(value));
    expect(busy()).toBe(false);
  });

  it.each(screens)('marks %s not busy once %s is refused', async (_, command, _value, open) => {
    let answer;
    backend.pending(command, (call) => {
      answer = call;
    });
    await open();
    await act(async () => answer.reject('Erreur : database disk image is malformed'));
    expect(busy()).toBe(false);
  });

  it('marks the loading ring of a section busy', () => {
    render(<LoadingRing />);
    expect(screen.getByRole('status', { name: 'Chargement' })).toHaveAttribute('aria-busy', 'true');
  });
});
