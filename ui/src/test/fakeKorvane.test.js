import { afterEach, describe, expect, it } from 'vitest';
import { backend, invoke } from './fakeKorvane.js';

afterEach(() => backend.reset());

describe('fake back end', () => {
  it.each([
    ['answer', () => backend.on('get_al_games', () => [])],
    ['leave pending', () => backend.pending('get_al_games')],
    ['count the calls of', () => backend.calls('get_al_games')],
  ])('refuses to %s a command the back end does not know', (_, use) => {
    expect(use).toThrow('fake: get_al_games is no command of the back end (tests/fixtures/commands.json)');
  });

  it('rejects a call by a name the back end does not know, and answers the names it knows', async () => {
    backend.on('get_all_games', () => []);
    backend.on('plugin:dialog|open', () => null);
    await expect(invoke('get_al_games')).rejects.toBe(
      'fake: get_al_games is no command of the back end (tests/fixtures/commands.json)',
    );
    await expect(invoke('get_all_games')).resolves.toEqual([]);
    await expect(invoke('plugin:dialog|open', { options: {} })).resolves.toBeNull();
    await expect(invoke('get_settings')).rejects.toBe('Command get_settings not found');
  });
});
