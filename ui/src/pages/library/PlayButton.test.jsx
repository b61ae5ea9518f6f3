import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend } from '../../test/fakeKorvane.js';
import { PlayButton } from './PlayButton.jsx';

vi.mock('../../lib/korvane.js', () => import('../../test/fakeKorvane.js'));

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const wait = (ms) => act(() => vi.advanceTimersByTimeAsync(ms));
const button = () => screen.getByRole('button');

function renderButton(props = {}) {
  const callbacks = { onError: vi.fn(), onLaunched: vi.fn(), onStopped: vi.fn() };
  const view = render(<PlayButton gameId={7} gameTitle="Zelda" {...callbacks} {...props} />);
  return { ...view, ...callbacks };
}

beforeEach(() => {
  vi.useFakeTimers();
  backend.reset();
  backend.on('get_launch_status', () => 'idle');
});

afterEach(() => {
  vi.useRealTimers();
});

describe('PlayButton', () => {
  it('launches, follows the running game by polling and returns to idle when it exits', async () => {
    let status = 'idle';
    backend.on('get_launch_status', () => status);
    let answer;
    backend.pending('launch_game', ({ resolve }) => {
      answer = resolve;
    });
    const { onLaunched, onStopped } = renderButton();
    await flush();
    expect(button()).toHaveAccessibleName('Jouer à Zelda');
    button().focus();
    fireEvent.click(button());
    expect(button()).toHaveAccessibleName('Lancement en cours...');
    // Said to do nothing, yet keeping the focus: a press while launching starts nothing more.
    expect(button()).toHaveAttribute('aria-disabled', 'true');
    expect(button()).toHaveFocus();
    fireEvent.click(button());
    expect(backend.calls('launch_game')).toEqual([{ gameId: 7 }]);

    status = { running: { game_id: 7, session_id: 1 } };
    await act(async () => answer(status));
    expect(button()).toHaveTextContent('ARRÊTER');
    expect(onLaunched).toHaveBeenCalledTimes(1);

    const polls = backend.calls('get_launch_status').length;
    await wait(2000);
    expect(backend.calls('get_launch_status').length).toBe(polls + 1);
    expect(button()).toHaveTextContent('ARRÊTER');

    expect(button()).toHaveFocus();

    status = 'idle';
    await wait(2000);
    expect(button()).toHaveTextContent('JOUER');
    expect(button()).toHaveFocus();
    expect(onStopped).toHaveBeenCalledTimes(1);
    await wait(6000);
    expect(backend.calls('get_launch_status').length).toBe(polls + 2);
  });

  it('marks as running the game the launch answer names', async () => {
    backend.on('launch_game', () => ({ running: { game_id: 3, session_id: 9 } }));
    renderButton();
    await flush();
    fireEvent.click(button());
    await flush();
    expect(button()).toHaveAccessibleName('Un autre jeu est en cours');
    expect(button()).toHaveTextContent('JEU EN COURS...');
    expect(button()).toHaveAttribute('aria-disabled', 'true');
    fireEvent.click(button());
    expect(backend.calls('launch_game')).toHaveLength(1);
    expect(backend.calls('stop_game')).toEqual([]);
  });

  it('acts only on a fresh click once it turned into the stop button under the pointer', async () => {
    backend.on('launch_game', () => ({ running: { game_id: 7, session_id: 1 } }));
    backend.on('stop_game', () => null);
    renderButton();
    await flush();
    const pointerClick = (count) => {
      fireEvent.mouseDown(button(), { detail: count });
      fireEvent.mouseUp(button(), { detail: count });
      fireEvent.click(button(), { detail: count });
    };
    pointerClick(1);
    await flush();
    expect(button()).toHaveTextContent('ARRÊTER');
    // The rest of the double click, then of a triple click.
    pointerClick(2);
    pointerClick(3);
    await flush();
    expect(backend.calls('stop_game')).toEqual([]);
    expect(button()).toHaveTextContent('ARRÊTER');

    pointerClick(1);
    await flush();
    expect(backend.calls('stop_game')).toHaveLength(1);
    expect(button()).toHaveTextContent('JOUER');
  });

  it('lets a key held since the play button turned into the stop button repeat nothing', async () => {
    backend.on('launch_game', () => ({ running: { game_id: 7, session_id: 1 } }));
    renderButton();
    await flush();
    fireEvent.keyDown(button(), { key: 'Enter', repeat: false });
    fireEvent.click(button());
    await flush();
    expect(button()).toHaveTextContent('ARRÊTER');
    expect(fireEvent.keyDown(button(), { key: 'Enter', repeat: true })).toBe(false);
    expect(fireEvent.keyDown(button(), { key: 'Enter', repeat: false })).toBe(true);
  });

  it.each([
    ['this game', 7, 'Arrêter le jeu'],
    ['another game', 8, 'Un autre jeu est en cours'],
  ])('picks up %s already running at mount', async (_, gameId, label) => {
    backend.on('get_launch_status', () => ({ running: { game_id: gameId, session_id: 2 } }));
    renderButton();
    await flush();
    expect(button()).toHaveAccessibleName(label);
  });

  it('follows a launch reported from outside (a resume)', async () => {
    const { rerender } = renderButton();
    await flush();
    rerender(<PlayButton gameId={7} gameTitle="Zelda" onError={() => {}} launched={{ game_id: 7, session_id: 4 }} />);
    expect(button()).toHaveTextContent('ARRÊTER');
    const polls = backend.calls('get_launch_status').length;
    await wait(2000);
    expect(backend.calls('get_launch_status').length).toBe(polls + 1);
  });

  it('stops the game, and stays running when the stop fails', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('get_launch_status', () => ({ running: { game_id: 7, session_id: 2 } }));
    backend.on('stop_game', () => {
      throw 'Erreur arrêt RetroArch : no such process';
    });
    const { onStopped } = renderButton();
    await flush();
    fireEvent.click(button());
    await flush();
    expect(button()).toHaveTextContent('ARRÊTER');
    expect(log).toHaveBeenCalledWith('Erreur arrêt jeu :', 'Erreur arrêt RetroArch : no such process');

    backend.on('stop_game', () => null);
    fireEvent.click(button());
    await flush();
    expect(button()).toHaveTextContent('JOUER');
    expect(onStopped).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['found by polling', false],
    ['after a stop', true],
  ])('hands what the ended play left undone to onStopped, %s', async (_, stopping) => {
    const failure = 'Sauvegardes de la partie non copiées : Erreur copie state slot 3 : No space left on device';
    let status = { running: { game_id: 7, session_id: 2 } };
    backend.on('get_launch_status', () => status);
    backend.on('stop_game', () => {
      status = { error: failure };
      return null;
    });
    const { onStopped } = renderButton();
    await flush();
    if (stopping) fireEvent.click(button());
    else status = { error: failure };
    await (stopping ? flush() : wait(2000));
    expect(button()).toHaveTextContent('JOUER');
    expect(onStopped).toHaveBeenCalledTimes(1);
    expect(onStopped).toHaveBeenCalledWith(failure);
  });

  it('logs a failed poll and keeps polling', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    let calls = 0;
    backend.on('get_launch_status', () => {
      calls += 1;
      if (calls === 1) return { running: { game_id: 7, session_id: 2 } };
      if (calls === 2) throw 'Erreur lock status : poisoned';
      return 'idle';
    });
    renderButton();
    await flush();
    await wait(2000);
    expect(log).toHaveBeenCalledWith('Erreur polling statut :', 'Erreur lock status : poisoned');
    expect(button()).toHaveTextContent('ARRÊTER');
    await wait(2000);
    expect(button()).toHaveTextContent('JOUER');
  });

  it('hands the parsed rejection to onError and looks idle while in error', async () => {
    backend.on('launch_game', () => {
      throw '{"type":"BiosMissing","message":"scph5501.bin"}';
    });
    const { onError } = renderButton();
    await flush();
    fireEvent.click(button());
    await flush();
    expect(onError).toHaveBeenCalledWith({ type: 'BiosMissing', message: 'scph5501.bin' });
    expect(button()).toHaveTextContent('JOUER');
    expect(button()).toBeEnabled();
  });

  it('never lets the error reset drop a game started meanwhile', async () => {
    let launches = 0;
    backend.on('launch_game', () => {
      launches += 1;
      if (launches === 1) throw '{"type":"AlreadyRunning"}';
      return { running: { game_id: 7, session_id: 5 } };
    });
    backend.on('get_launch_status', () => 'launching');
    renderButton();
    await flush();
    fireEvent.click(button());
    await wait(1000);
    fireEvent.click(button());
    await flush();
    expect(button()).toHaveTextContent('ARRÊTER');
    await wait(1500);
    expect(button()).toHaveTextContent('ARRÊTER');
  });

  it('cancels its timers at unmount', async () => {
    backend.on('launch_game', () => {
      throw 'boom';
    });
    const { unmount } = renderButton();
    await flush();
    fireEvent.click(button());
    await flush();
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
