import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router-dom';
import { backend } from './test/fakeKorvane.js';
import { App } from './App.jsx';
import { backHints } from './components/ControllerHintLabels.js';
import { ErrorBoundary } from './components/ErrorBoundary.jsx';
import { ToastProvider } from './components/ToastProvider.jsx';
import { libraryConsoles } from './lib/consoles.js';
import { useControllerStore } from './stores/controllerStore.js';
import { useLibraryStore } from './stores/libraryStore.js';
import { routes } from './routes.jsx';

vi.mock('./lib/korvane.js', () => import('./test/fakeKorvane.js'));
// The frame is tested without the library screen's own loading.
vi.mock('./pages/library/LibraryPage.jsx', () => ({ LibraryPage: () => null }));

let currentPath;
function LocationProbe() {
  currentPath = useLocation().pathname;
  return null;
}

function renderApp(path = '/', earlier = []) {
  return render(
    <MemoryRouter initialEntries={[...earlier, path]} initialIndex={earlier.length}>
      <ToastProvider>
        <App />
      </ToastProvider>
      <LocationProbe />
    </MemoryRouter>,
  );
}

const settled = () => act(async () => {});
const toastTexts = () =>
  [...document.querySelectorAll('[data-toast]')].map((t) => `${t.dataset.toast}: ${t.textContent}`);
const overlay = () => screen.queryByTestId('drop-overlay');
const initialLibrary = useLibraryStore.getState();
const initialControllers = useControllerStore.getState();

beforeEach(() => {
  backend.reset();
  useLibraryStore.setState(initialLibrary, true);
  useControllerStore.setState(initialControllers, true);
  backend.on('get_settings', () => [{ key: 'roms_folder', value: '/home/me/roms' }]);
  backend.on('check_for_update', () => ({ available: false, version: null, notes: null, download_url: null }));
  backend.on('get_connected_controllers', () => []);
});

describe('first-run redirect', () => {
  it.each([
    ['no row', [], '/', '/onboarding'],
    ['an empty value', [{ key: 'roms_folder', value: '' }], '/', '/onboarding'],
    ['blanks only', [{ key: 'roms_folder', value: '   ' }], '/', '/'],
    ['a folder path', [{ key: 'roms_folder', value: '/home/me/roms' }], '/', '/'],
    ['an empty list text', [{ key: 'roms_folder', value: '[]' }], '/', '/'],
    ['an empty value outside "/"', [{ key: 'roms_folder', value: '' }], '/settings', '/settings'],
  ])('with %s', async (_, settings, start, expected) => {
    backend.on('get_settings', () => settings);
    renderApp(start);
    await settled();
    expect(currentPath).toBe(expected);
  });

  it('logs a failed check and stays', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('get_settings', () => {
      throw 'Erreur lock DB : poisoned';
    });
    renderApp('/');
    await settled();
    expect(currentPath).toBe('/');
    expect(log).toHaveBeenCalledWith('Erreur vérification onboarding :', 'Erreur lock DB : poisoned');
  });

  it('checks once per page load', async () => {
    renderApp('/');
    await settled();
    const checks = backend.calls('get_settings').length;
    act(() => fireEvent.keyDown(window, { key: '/', ctrlKey: true }));
    await settled();
    expect(backend.calls('get_settings')).toHaveLength(checks);
  });
});

describe('frame', () => {
  it('toggles the shortcuts panel with Ctrl+/ only', async () => {
    renderApp('/');
    await settled();
    const keyDown = (init) => {
      const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      act(() => window.dispatchEvent(event));
      return event;
    };
    expect(keyDown({ key: '/' }).defaultPrevented).toBe(false);
    keyDown({ key: '/', metaKey: true });
    keyDown({ key: '/', altKey: true });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(keyDown({ key: '/', ctrlKey: true }).defaultPrevented).toBe(true);
    expect(screen.getByRole('dialog', { name: 'Raccourcis' })).toBeInTheDocument();
    keyDown({ key: '/', ctrlKey: true });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('closes the shortcuts panel by Escape, its button and the backdrop, not by a click inside', async () => {
    renderApp('/');
    await settled();
    const open = () => act(() => fireEvent.keyDown(window, { key: '/', ctrlKey: true }));
    open();
    act(() => fireEvent.click(screen.getByText('Clavier')));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    act(() => fireEvent.keyDown(window, { key: 'Escape' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    open();
    act(() => fireEvent.click(screen.getByRole('button', { name: 'Fermer' })));
    expect(screen.queryByRole('dialog')).toBeNull();
    open();
    act(() => fireEvent.click(screen.getByTestId('shortcuts-backdrop')));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('draws no screen on a path without a route but keeps the toasts', async () => {
    const view = renderApp('/nowhere');
    await settled();
    expect(currentPath).toBe('/nowhere');
    const screenArea = view.container.firstChild.firstChild;
    expect([...view.container.firstChild.children]).toEqual([screenArea, screen.getByTestId('notice-strip')]);
    expect(screenArea).toBeEmptyDOMElement();
    act(() => backend.drag('drop', ['/tmp/notes.txt']));
    expect(toastTexts()).toEqual(['warning: Aucun fichier ROM reconnu dans les fichiers déposés']);
  });

  it('gives toasts, pad notices and the hints a strip of their own under the screen, never a layer over it, whose room is kept while it is empty', async () => {
    const view = renderApp('/nowhere');
    await settled();
    const strip = screen.getByTestId('notice-strip');
    expect(strip).toHaveTextContent(/^$/);
    expect(strip).toHaveClass('h-(--korvane-notices-height)', 'shrink-0');
    expect(view.container.firstChild.style.getPropertyValue('--korvane-notices-height')).toBe('76px');
    const rootClass = view.container.firstChild.className;
    act(() => backend.drag('drop', ['/tmp/notes.txt']));
    act(() => backend.emit('controller_connected', { guid: 'g', name: 'DualSense', controller_type: 'playstation' }));
    expect(screen.getByTestId('notice-strip')).toBe(strip);
    expect(strip.contains(screen.getByRole('status', { name: 'Raccourcis manette' }))).toBe(true);
    expect(view.container.firstChild.className).toBe(rootClass);
    expect(document.documentElement.getAttribute('style') ?? '').not.toMatch(/height/);
    const [screenArea] = view.container.firstChild.children;
    expect(strip.parentElement).toBe(view.container.firstChild);
    expect(screenArea.compareDocumentPosition(strip) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    for (const element of [strip, ...strip.querySelectorAll('*')])
      expect(element.getAttribute('class') ?? '').not.toMatch(/\b(fixed|absolute)\b/);
    expect(strip).toHaveTextContent(/Manette détectéeDualSense.*Aucun fichier ROM reconnu/);
    expect(toastTexts()).toHaveLength(1);
  });

  it('shows the setup screen on its route', async () => {
    renderApp('/onboarding');
    await settled();
    expect(screen.getByRole('heading', { name: 'Your classics, ready to play.' })).toBeInTheDocument();
  });
});

describe('gamepad', () => {
  const input = (action) => act(() => backend.emit('controller_input', { action, button: 'X', value: 1 }));
  const [first, second] = libraryConsoles.map(({ id }) => id);
  const last = libraryConsoles.at(-1).id;

  it.each([
    ['/', last, 'filter_next', 'all'],
    ['/', 'all', 'filter_prev', last],
    ['/', first, 'filter_next', second],
    ['/settings', 'all', 'filter_next', 'all'],
    ['/stats', last, 'filter_prev', last],
    ['/nowhere', first, 'filter_next', first],
  ])(
    'on %s turns the console filter from %s with %s to %s: only where the hints offer it',
    async (path, from, action, expected) => {
      useLibraryStore.setState({ selectedConsole: from });
      renderApp(path);
      await settled();
      input(action);
      expect(useLibraryStore.getState().selectedConsole).toBe(expected);
    },
  );

  it("closes the shortcuts panel with the pad's back button", async () => {
    renderApp('/nowhere');
    await settled();
    act(() => fireEvent.keyDown(window, { key: '/', ctrlKey: true }));
    expect(screen.getByRole('dialog', { name: 'Raccourcis' })).toBeInTheDocument();
    input('action_back');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('keeps focus in the open shortcuts panel: it takes focus, Tab and pad confirm stay inside', async () => {
    renderApp('/settings');
    await settled();
    const back = screen.getByRole('button', { name: 'Retour' });
    back.focus();
    act(() => fireEvent.keyDown(window, { key: '/', ctrlKey: true }));
    await settled();
    const close = screen.getByRole('button', { name: 'Fermer' });
    expect(document.activeElement).toBe(close);
    fireEvent.keyDown(close, { key: 'Tab' });
    expect(document.activeElement).toBe(close);
    act(() => back.focus());
    input('action_confirm');
    expect(currentPath).toBe('/settings');
    expect(screen.queryByRole('dialog')).toBeNull();
    await settled();
    expect(document.activeElement).toBe(back);
  });

  it.each([
    ['/stats', ['/'], '/'],
    ['/settings', ['/'], '/'],
    ['/settings/controllers', ['/', '/settings'], '/settings'],
    ['/multiplayer', ['/'], '/'],
    ['/multiplayer/create', ['/', '/multiplayer'], '/multiplayer'],
  ])(
    "goes back from %s with the pad's back button, as the screen's own back button does",
    async (path, earlier, expected) => {
      backend.on('get_controller_profiles', () => []);
      renderApp(path, earlier);
      await settled();
      input('action_back');
      await settled();
      expect(currentPath).toBe(expected);
    },
  );

  it("closes an open dialog with the pad's back button rather than leaving the screen", async () => {
    renderApp('/settings', ['/']);
    await settled();
    act(() => fireEvent.keyDown(window, { key: '/', ctrlKey: true }));
    input('action_back');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(currentPath).toBe('/settings');
  });

  it.each([
    ['/', 'ASélectionnerBRetourYFavoriLBFiltresRB'],
    ['/stats', 'ASélectionnerBRetour'],
    ['/settings/controllers', 'ASélectionnerBRetour'],
    ['/multiplayer/create', 'ASélectionnerBRetour'],
    ['/onboarding', 'ASélectionner'],
  ])('shows on %s only the hints of the buttons that act there', async (path, hints) => {
    backend.on('get_controller_profiles', () => []);
    renderApp(path);
    await settled();
    act(() => backend.emit('controller_connected', { guid: 'g', name: 'Pad', controller_type: 'xbox' }));
    expect(screen.getByRole('status', { name: 'Raccourcis manette' })).toHaveTextContent(new RegExp(`^${hints}$`));
  });

  it.each([
    ['/', [[7]]],
    ['/settings', []],
  ])("toggles the open game's favourite with the pad's favourite button on %s: %j", async (path, calls) => {
    const toggleFavorite = vi.fn();
    useLibraryStore.setState({ selectedGame: { id: 7, name: 'Zelda' }, toggleFavorite });
    renderApp(path);
    await settled();
    input('action_favorite');
    expect(toggleFavorite.mock.calls).toEqual(calls);
  });

  it.each(routes.map(({ path, hints }) => [path, hints === backHints]))(
    "on %s the pad's back leaves the screen by its own back control: %s, as its route's hints say",
    async (path, leaves) => {
      backend.on('get_controller_profiles', () => []);
      renderApp(path, ['/before']);
      await settled();
      input('action_back');
      await settled();
      expect(currentPath !== path).toBe(leaves);
    },
  );

  it('shows the hints bar and a notice for a pad announced on any screen', async () => {
    renderApp('/nowhere');
    await settled();
    act(() => backend.emit('controller_connected', { guid: 'g', name: 'DualSense', controller_type: 'playstation' }));
    expect(screen.getByRole('status', { name: 'Raccourcis manette' })).toHaveTextContent('✕Sélectionner');
    expect(screen.getByRole('alert')).toHaveTextContent('Manette détectéeDualSense');
  });

  it('shows the controller mapping page on its route', async () => {
    backend.on('get_controller_profiles', () => []);
    renderApp('/settings/controllers');
    await settled();
    expect(screen.getByRole('heading', { name: 'Manettes' })).toBeInTheDocument();
  });
});

describe('update banner', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const available = (fields) => () => ({ available: true, version: '0.2.0', notes: '', download_url: '', ...fields });

  it('asks 5 s after the first draw and shows an available version', async () => {
    backend.on('check_for_update', available({ notes: 'Correctifs', download_url: 'https://example.org/k.deb' }));
    renderApp('/nowhere');
    await act(() => vi.advanceTimersByTimeAsync(4999));
    expect(backend.calls('check_for_update')).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(backend.calls('check_for_update')).toEqual([{}]);
    expect(screen.getByText('Korvane 0.2.0 est disponible.')).toBeInTheDocument();
    expect(screen.getByText('— Correctifs')).toBeInTheDocument();
    const install = screen.getByRole('link', { name: 'Installer' });
    expect(install).toHaveAttribute('href', 'https://example.org/k.deb');
    expect(install).toHaveAttribute('target', '_blank');
    act(() => fireEvent.click(screen.getByTitle('Fermer')));
    expect(screen.queryByText('Korvane 0.2.0 est disponible.')).toBeNull();
  });

  it('shows its whole text above the strip while a control of it holds focus or the pointer rests on it', async () => {
    const notes = 'Nouvelles jaquettes, '.repeat(20).trim();
    backend.on('check_for_update', available({ version: '123.456.7890', notes, download_url: 'https://k.invalid/k' }));
    renderApp('/nowhere');
    await act(() => vi.advanceTimersByTimeAsync(5000));
    const banner = screen.getByRole('status');
    const whole = () => document.querySelector('[data-update-whole]');
    expect(whole()).toBeNull();
    act(() => screen.getByRole('link', { name: 'Installer' }).focus());
    expect(whole()).toHaveTextContent(`Korvane 123.456.7890 est disponible.${notes}`);
    act(() => screen.getByRole('button', { name: 'Fermer' }).focus());
    expect(whole()).not.toBeNull();
    act(() => screen.getByRole('button', { name: 'Fermer' }).blur());
    expect(whole()).toBeNull();
    fireEvent.mouseEnter(banner);
    expect(whole()).toHaveTextContent('Korvane 123.456.7890 est disponible.');
    fireEvent.mouseLeave(banner);
    expect(whole()).toBeNull();
  });

  it('comes in the notice strip, so the screen above keeps its place', async () => {
    backend.on('check_for_update', available({}));
    const view = renderApp('/onboarding');
    const [screenArea, strip] = view.container.firstChild.children;
    await act(() => vi.advanceTimersByTimeAsync(5000));
    const banner = screen.getByRole('status');
    expect(strip.contains(banner)).toBe(true);
    expect([...view.container.firstChild.children]).toEqual([screenArea, strip]);
    expect(banner.className).not.toMatch(/\b(fixed|absolute)\b/);
  });

  it.each([
    ['no download address and no notes', available({}), true],
    ['nothing newer', () => ({ available: false, version: null, notes: null, download_url: null }), false],
  ])('with %s', async (_, answer, shown) => {
    backend.on('check_for_update', answer);
    renderApp('/nowhere');
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(screen.queryByText('Korvane 0.2.0 est disponible.') !== null).toBe(shown);
    expect(screen.queryByRole('link', { name: 'Installer' })).toBeNull();
    expect(screen.queryByText(/—/)).toBeNull();
  });

  it('only logs a failed check', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('check_for_update', () => {
      throw 'offline';
    });
    renderApp('/nowhere');
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(log).toHaveBeenCalledWith('Erreur vérification MAJ :', 'offline');
    expect(screen.queryByRole('status')).toBeNull();
  });
});

describe('drop import', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  async function renderDropTarget(path = '/') {
    renderApp(path);
    await act(() => vi.advanceTimersByTimeAsync(0));
  }
  const drop = (paths) => act(() => backend.drag('drop', paths));
  const finishImport = () => act(() => vi.advanceTimersByTimeAsync(1500));

  it('shows the drag view while files are over the window', async () => {
    await renderDropTarget();
    act(() => backend.drag('enter', ['/tmp/a.sfc']));
    expect(overlay()).toHaveTextContent('Déposer les ROMs ici');
    act(() => backend.drag('over'));
    expect(overlay()).not.toBeNull();
    act(() => backend.drag('leave'));
    expect(overlay()).toBeNull();
  });

  it('refuses a drop without game files and invokes nothing', async () => {
    await renderDropTarget();
    await drop(['/home/me/Documents', '/tmp/notes.txt', '/tmp/README']);
    expect(toastTexts()).toEqual(['warning: Aucun fichier ROM reconnu dans les fichiers déposés']);
    expect(backend.calls('import_games')).toEqual([]);
    expect(overlay()).toBeNull();
  });

  it.each([
    [
      'one imported, one error',
      { imported: 1, skipped: 0, errors: ["Erreur copie '/b.gba' : disk full"] },
      [
        'success: 1 jeu importé — récupération des jaquettes…',
        "warning: Import refusé : Erreur copie '/b.gba' : disk full",
      ],
    ],
    [
      'several imported and several errors',
      { imported: 3, skipped: 1, errors: ['a', 'b'] },
      [
        'success: 3 jeux importés — récupération des jaquettes…',
        'warning: Import refusé : a',
        'warning: Import refusé : b',
      ],
    ],
    [
      'only skipped files',
      { imported: 0, skipped: 2, errors: [] },
      ['info: Tous les fichiers sont déjà dans la bibliothèque'],
    ],
    ['errors only', { imported: 0, skipped: 0, errors: ['x'] }, ['warning: Import refusé : x']],
  ])('reports %s', async (_, result, toasts) => {
    backend.on('import_games', () => result);
    backend.on('get_all_games', () => []);
    backend.on('fetch_all_metadata', () => ({}));
    await renderDropTarget();
    await drop(['/tmp/Zelda.SFC', '/tmp/disc.cue', '/tmp/readme.txt']);
    expect(backend.calls('import_games')).toEqual([{ filePaths: ['/tmp/Zelda.SFC', '/tmp/disc.cue'] }]);
    await finishImport();
    expect(toastTexts()).toEqual(toasts);
    expect(backend.calls('fetch_all_metadata')).toHaveLength(result.imported > 0 ? 1 : 0);
  });

  it('keeps the import view 1.5 s and ignores a second drop meanwhile', async () => {
    backend.on('import_games', () => ({ imported: 0, skipped: 1, errors: [] }));
    await renderDropTarget();
    await drop(['/tmp/a.gba']);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(overlay()).toHaveTextContent('Import en cours…');
    await drop(['/tmp/b.gba']);
    await act(() => vi.advanceTimersByTimeAsync(1480));
    expect(overlay()).toHaveTextContent('Import en cours…');
    expect(toastTexts()).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(overlay()).toBeNull();
    expect(backend.calls('import_games')).toHaveLength(1);
    expect(toastTexts()).toEqual(['info: Tous les fichiers sont déjà dans la bibliothèque']);
  });

  it('goes to the library after an import from another screen and reloads once metadata arrives', async () => {
    let metadataDone;
    backend.on('import_games', () => ({ imported: 1, skipped: 0, errors: [] }));
    backend.on('get_all_games', () => []);
    backend.pending('fetch_all_metadata', ({ resolve }) => {
      metadataDone = resolve;
    });
    await renderDropTarget('/stats');
    await drop(['/tmp/a.gba']);
    await finishImport();
    expect(currentPath).toBe('/');
    expect(backend.calls('get_all_games')).toHaveLength(1);
    await act(async () => metadataDone({ total_games: 1, success: 1, not_found: 0, errors: 0 }));
    expect(backend.calls('get_all_games')).toHaveLength(2);
  });

  it('shows a rejected import as an error toast and tells a failed metadata fetch', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('import_games', () => {
      throw 'Dossier ROMs non configuré. Va dans Paramètres → Dossier ROMs.';
    });
    await renderDropTarget();
    await drop(['/tmp/a.gba']);
    await finishImport();
    expect(toastTexts()).toEqual(['error: Dossier ROMs non configuré. Va dans Paramètres → Dossier ROMs.']);
    expect(overlay()).toBeNull();

    backend.on('import_games', () => ({ imported: 2, skipped: 0, errors: [] }));
    backend.on('get_all_games', () => []);
    backend.on('fetch_all_metadata', () => {
      throw 'Erreur lock DB : poisoned';
    });
    await drop(['/tmp/a.gba']);
    await finishImport();
    expect(log).toHaveBeenCalledWith('Erreur fetch métadonnées :', 'Erreur lock DB : poisoned');
    expect(toastTexts()).toContain('error: Métadonnées non récupérées : Erreur lock DB : poisoned');
  });

  it.each([
    [
      'refused credentials',
      () => {
        throw 'ScreenScraper refuse les identifiants — vérifiez vos paramètres';
      },
      'error: Métadonnées non récupérées : ScreenScraper refuse les identifiants — vérifiez vos paramètres',
    ],
    [
      'a service lost part-way',
      () => ({ total_games: 30, success: 8, not_found: 0, errors: 0, unreachable: 22, save_error: null }),
      'warning: ScreenScraper est injoignable — 22 jeux restent à traiter, réessaie plus tard',
    ],
    [
      'a full disk',
      () => ({
        total_games: 3,
        success: 0,
        save_error: 'Les métadonnées ne peuvent pas être enregistrées : disque plein',
      }),
      'error: Les métadonnées ne peuvent pas être enregistrées : disque plein',
    ],
  ])('tells a metadata fetch after a drop that ended with %s', async (_, answer, toast) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('import_games', () => ({ imported: 2, skipped: 0, errors: [] }));
    backend.on('get_all_games', () => []);
    backend.on('fetch_all_metadata', answer);
    await renderDropTarget();
    await drop(['/tmp/a.gba']);
    await finishImport();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(toastTexts()).toContain(toast);
  });

  it('logs a failed drag-and-drop subscription and stops listening when the frame goes away', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.failDropSubscription('no window');
    const failed = renderApp('/');
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(log).toHaveBeenCalledWith('Drag & drop : échec du listener global', 'no window');
    failed.unmount();

    backend.failDropSubscription(null);
    const view = renderApp('/');
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(backend.dropHandlerCount()).toBe(1);
    view.unmount();
    expect(backend.dropHandlerCount()).toBe(0);
  });
});

describe('error page', () => {
  it('replaces the interface with the message and stack of a drawing error', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const error = new Error('boom');
    function Broken() {
      throw error;
    }
    render(
      <ErrorBoundary>
        <p>avant</p>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('heading', { name: 'Erreur React' })).toBeInTheDocument();
    expect(screen.queryByText('avant')).toBeNull();
    expect(document.querySelector('pre').textContent).toBe(`boom\n\n${error.stack}`);
  });

  it('shows empty message and stack for a thrown value that is not an error', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    function Broken() {
      throw 'texte';
    }
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    expect(document.querySelector('pre').textContent).toBe('\n\n');
  });
});
