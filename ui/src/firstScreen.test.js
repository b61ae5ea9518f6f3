import { beforeEach, describe, expect, it, vi } from 'vitest';
import { gameRecord } from './pages/library/DetailPanel.fixtures.js';

vi.mock('./lib/korvane.js', () => import('./test/fakeKorvane.js'));

// The page's modules run afresh on `path`, as when the page is opened there.
async function openPageOn(path) {
  vi.resetModules();
  window.history.replaceState(null, '', path);
  const { backend } = await import('./test/fakeKorvane.js');
  backend.reset();
  backend.on('get_all_games', () => [gameRecord(1, 'Zelda')]);
  await import('./firstScreen.js');
  const { useLibraryStore } = await import('./stores/libraryStore.js');
  return { backend, useLibraryStore };
}

describe('a page opened', () => {
  beforeEach(() => window.history.replaceState(null, '', '/'));

  it('on the library screen loads the library as its code runs, which the screen opening then takes', async () => {
    const { backend, useLibraryStore } = await openPageOn('/');
    expect(backend.calls('get_game_index')).toHaveLength(1);
    await vi.waitFor(() => expect(useLibraryStore.getState().games).toHaveLength(1));
    await useLibraryStore.getState().openLibrary();
    expect(backend.calls('get_game_index')).toHaveLength(1);
    expect(backend.calls('get_all_games')).toHaveLength(1);
  });

  it('on another screen asks for nothing', async () => {
    const { backend } = await openPageOn('/settings');
    expect(backend.calls('get_game_index')).toHaveLength(0);
    expect(backend.calls('get_all_games')).toHaveLength(0);
  });
});
