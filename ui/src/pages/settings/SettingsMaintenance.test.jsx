import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, screen, within } from '@testing-library/react';
import { backend } from '../../test/fakeKorvane.js';
import { useJobsStore } from '../../stores/jobsStore.js';
import { useLibraryStore } from '../../stores/libraryStore.js';
import {
  answerLoading,
  location,
  openSection,
  press,
  renderSettings,
  savedSettings,
  toasts,
  type,
} from './settingsTestKit.jsx';
import { importMessage, rescanToast } from './settingsText.js';

vi.mock('../../lib/korvane.js', () => import('../../test/fakeKorvane.js'));

const idleJobs = useJobsStore.getState();

const scanResult = (fields) => ({ total_found: 0, newly_added: 0, already_known: 0, unrecognized: [], ...fields });
const folderRows = () => {
  const list = screen.queryByRole('list', { name: 'Dossiers ROMs' });
  return list
    ? within(list)
        .getAllByRole('listitem')
        .map((row) => row.textContent)
    : [];
};
const rescanButton = () => screen.getByRole('button', { name: /Rescanner toute la bibliothèque|Scan en cours/ });
const panel = (kind) => document.querySelector(`[data-progress="${kind}"]`);
const bar = (kind) => within(panel(kind)).getByRole('progressbar');

async function showSection(label, loading) {
  answerLoading(loading);
  await renderSettings();
  await openSection(label);
}

beforeEach(() => {
  backend.reset();
  useJobsStore.setState(idleJobs, true);
  useLibraryStore.setState({ games: [], filteredGames: [] });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('game folders', () => {
  it.each([
    ['', []],
    ['/home/me/roms', ['/home/me/roms']],
    ['["/roms/snes","/roms/gba"]', ['/roms/snes', '/roms/gba']],
    ['[not a list', ['[not a list']],
  ])('reads %j', async (stored, folders) => {
    await showSection('Bibliothèque', { settings: { roms_folder: stored } });
    expect(folderRows()).toEqual(folders);
    expect(screen.queryByText('Aucun dossier configuré') !== null).toBe(folders.length === 0);
    expect(rescanButton()).toHaveProperty('disabled', folders.length === 0);
  });

  it('adds a new folder as a list, ignores a folder already listed or a cancelled dialog, removes one', async () => {
    await showSection('Bibliothèque', { settings: { roms_folder: '/roms/snes' } });
    const answers = [null, '/roms/snes', '/roms/gba'];
    backend.on('plugin:dialog|open', () => answers.shift());
    for (let i = 0; i < 3; i++) await press('Ajouter');
    expect(backend.calls('plugin:dialog|open')[0]).toEqual({ options: { directory: true, multiple: false } });
    expect(folderRows()).toEqual(['/roms/snes', '/roms/gba']);
    expect(savedSettings()).toEqual([['roms_folder', '["/roms/snes","/roms/gba"]']]);

    await press('Supprimer /roms/snes');
    expect(folderRows()).toEqual(['/roms/gba']);
    expect(savedSettings().at(-1)).toEqual(['roms_folder', '["/roms/gba"]']);
  });
  it('shows the stored folders again when saving the list fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await showSection('Bibliothèque', { settings: { roms_folder: '/roms/snes' } });
    backend.on('update_setting', () => {
      throw 'Erreur update setting : disk full';
    });
    backend.on('plugin:dialog|open', () => '/roms/gba');
    await press('Ajouter');
    expect(folderRows()).toEqual(['/roms/snes']);
    expect(toasts()).toEqual([
      ['error', expect.stringContaining('Réglage non enregistré : Erreur update setting : disk full')],
    ]);
    backend.on('update_setting', () => null);
    await press('Ajouter');
    expect(folderRows()).toEqual(['/roms/snes', '/roms/gba']);
  });
});

describe('rescan', () => {
  const twoFolders = { settings: { roms_folder: '["/roms/a","/roms/b"]' } };

  it('scans the folders one after the other with live progress, reloads, then sums them in one toast', async () => {
    const scans = [];
    backend.pending('scan_folder', (call) => scans.push(call));
    await showSection('Bibliothèque', twoFolders);
    await act(async () => rescanButton().click());
    expect(rescanButton()).toBeDisabled();
    expect(rescanButton()).toHaveTextContent('Scan en cours...');
    expect(panel('scan')).toHaveTextContent('Initialisation...');
    expect(bar('scan')).toHaveStyle({ width: '0%' });
    expect(backend.calls('scan_folder')).toEqual([{ path: '/roms/a' }]);

    act(() =>
      backend.emit('scan_progress', {
        current_file: '/roms/a/Zelda.sfc',
        total_files: 3,
        processed: 2,
        current_game_name: 'Zelda',
        newly_added: 1,
      }),
    );
    expect(panel('scan')).toHaveTextContent('Zelda2/3');
    expect(bar('scan')).toHaveStyle({ width: '67%' });

    await act(async () => scans[0].resolve(scanResult({ total_found: 2, newly_added: 2 })));
    expect(backend.calls('scan_folder')).toEqual([{ path: '/roms/a' }, { path: '/roms/b' }]);
    expect(panel('scan')).toHaveTextContent('Zelda2/3');
    expect(backend.calls('get_all_games')).toEqual([]);
    await act(async () => scans[1].resolve(scanResult({ total_found: 3, already_known: 3 })));

    expect(backend.calls('get_all_games')).toEqual([{}]);
    expect(toasts()).toEqual([['success', '2 nouveaux jeux ajoutés !']]);
    expect(panel('scan')).toBeNull();
    expect(rescanButton()).toHaveTextContent('Rescanner toute la bibliothèque');
    expect(rescanButton()).toBeEnabled();
  });

  it('goes on past a folder whose scan fails and names it; reloads only when a folder was scanned', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const missing = (path) => `Le dossier '${path}' n'existe pas`;
    backend.on('scan_folder', ({ path }) => {
      if (path === '/roms/a') throw missing(path);
      return scanResult({ total_found: 3, newly_added: 1 });
    });
    await showSection('Bibliothèque', twoFolders);
    await act(async () => rescanButton().click());
    expect(backend.calls('scan_folder')).toEqual([{ path: '/roms/a' }, { path: '/roms/b' }]);
    expect(backend.calls('get_all_games')).toEqual([{}]);
    expect(toasts()).toEqual([
      ['success', '1 nouveau jeu ajouté !'],
      ['error', `Erreur scan de /roms/a : ${missing('/roms/a')}`],
    ]);
    expect(log).toHaveBeenCalledWith('Erreur scan :', missing('/roms/a'));
    expect(rescanButton()).toBeEnabled();

    backend.reset();
    backend.on('scan_folder', ({ path }) => {
      throw missing(path);
    });
    await act(async () => rescanButton().click());
    expect(backend.calls('scan_folder')).toEqual([{ path: '/roms/a' }, { path: '/roms/b' }]);
    expect(backend.calls('get_all_games')).toEqual([]);
    expect(toasts().slice(2)).toEqual([
      ['error', `Erreur scan de /roms/a : ${missing('/roms/a')}`],
      ['error', `Erreur scan de /roms/b : ${missing('/roms/b')}`],
    ]);
  });

  it('still reloads and shows its toast when the page was left during the scan', async () => {
    let scan;
    backend.pending('scan_folder', (call) => {
      scan = call;
    });
    await showSection('Bibliothèque', { settings: { roms_folder: '/roms' } });
    await act(async () => rescanButton().click());
    await press('Retour');
    expect(location.path).toBe('/');
    await act(async () => scan.resolve(scanResult({ total_found: 1, already_known: 1 })));
    expect(backend.calls('get_all_games')).toEqual([{}]);
    expect(toasts()).toEqual([['info', '1 jeu déjà connu — bibliothèque à jour']]);
  });
});

describe('metadata cache and covers', () => {
  it('empties the metadata cache and tells the count, or why it could not', async () => {
    const info = vi.spyOn(console, 'log').mockImplementation(() => {});
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    let clear;
    backend.pending('clear_metadata_cache', (call) => {
      clear = call;
    });
    await showSection('Bibliothèque');
    await press('Vider le cache métadonnées');
    expect(screen.getByRole('button', { name: 'Suppression...' })).toBeDisabled();
    await act(async () => clear.resolve(42));
    expect(info).toHaveBeenCalledWith('42 métadonnées supprimées');
    expect(toasts()).toEqual([['success', 'Cache vidé : 42 métadonnées supprimées']]);

    backend.on('clear_metadata_cache', () => {
      throw 'Erreur suppression metadata : database is locked';
    });
    await press('Vider le cache métadonnées');
    expect(log).toHaveBeenCalledWith('Erreur suppression cache :', 'Erreur suppression metadata : database is locked');
    expect(toasts().at(-1)).toEqual(['error', 'Cache non vidé : Erreur suppression metadata : database is locked']);
    expect(backend.calls('get_all_games')).toEqual([]);
  });

  it('fetches missing covers with a progress panel, reloads the library and tells the result', async () => {
    let fetch;
    backend.pending('fetch_missing_artwork', (call) => {
      fetch = call;
    });
    await showSection('Bibliothèque');
    await press('Récupérer les jaquettes');
    expect(screen.getByRole('button', { name: 'Récupération des jaquettes...' })).toBeDisabled();
    expect(panel('covers')).toHaveTextContent('Connexion…');
    expect(bar('covers')).toHaveStyle({ width: '5%' });
    act(() => backend.emit('artwork_progress', { current_game: 'Metroid', processed: 1, total: 4, found: 1 }));
    expect(panel('covers')).toHaveTextContent('Metroid1/4');
    expect(bar('covers')).toHaveStyle({ width: '25%' });
    await act(async () => fetch.resolve({ total: 4, found: 3, not_found: 1 }));
    expect(backend.calls('get_all_games')).toEqual([{}]);
    expect(toasts()).toEqual([['success', '3 jaquettes récupérées !']]);
    expect(panel('covers')).toBeNull();
  });

  it('tells why a cover search stopped when the cover folder refused a cover', async () => {
    const why = 'Les jaquettes ne peuvent pas être enregistrées : Read-only file system (os error 30)';
    backend.on('fetch_missing_artwork', () => ({
      total: 6,
      found: 0,
      not_found: 0,
      rate_limited: 0,
      unanswered: 0,
      save_error: why,
    }));
    await showSection('Bibliothèque');
    await press('Récupérer les jaquettes');
    expect(toasts()).toEqual([['error', why]]);
  });

  it('shows a failed cover fetch as an error toast', async () => {
    backend.on('fetch_missing_artwork', () => {
      throw 'Erreur lock DB : poisoned';
    });
    await showSection('Bibliothèque');
    await press('Récupérer les jaquettes');
    expect(toasts()).toEqual([['error', 'Erreur : Erreur lock DB : poisoned']]);
    expect(screen.getByRole('button', { name: 'Récupérer les jaquettes' })).toBeEnabled();
  });

  it('draws no panel for a job started elsewhere and starts its own panel empty', async () => {
    await showSection('Bibliothèque');
    act(() => backend.emit('artwork_progress', { current_game: 'Elsewhere', processed: 1, total: 2, found: 0 }));
    expect(panel('covers')).toBeNull();
    backend.pending('fetch_missing_artwork');
    await press('Récupérer les jaquettes');
    expect(panel('covers')).toHaveTextContent('Connexion…');
  });
});

describe('RAWG', () => {
  const keyField = () => screen.getByPlaceholderText('Coller ta clé ici…');
  const rawgButton = () => screen.getByRole('button', { name: /RAWG\)|Enrichissement en cours/ });

  it('stores every keystroke of the hidden key untrimmed; a blank key keeps the button disabled', async () => {
    await showSection('Bibliothèque', { settings: { rawg_api_key: '' } });
    expect(keyField()).toHaveAttribute('type', 'password');
    expect(screen.getByText('(gratuite)')).toHaveAttribute('target', '_blank');
    expect(rawgButton()).toBeDisabled();
    await type(keyField(), '   ');
    expect(rawgButton()).toBeDisabled();
    await type(keyField(), ' ab12 ');
    expect(rawgButton()).toBeEnabled();
    expect(savedSettings()).toEqual([
      ['rawg_api_key', '   '],
      ['rawg_api_key', ' ab12 '],
    ]);
  });

  it('enriches with a progress panel, reloads the library and tells the result', async () => {
    let run;
    backend.pending('fetch_rawg_enrichment', (call) => {
      run = call;
    });
    await showSection('Bibliothèque', { settings: { rawg_api_key: 'k3y' } });
    await act(async () => rawgButton().click());
    expect(rawgButton()).toHaveTextContent('Enrichissement en cours…');
    expect(rawgButton()).toBeDisabled();
    expect(panel('rawg')).toHaveTextContent('Connexion à RAWG…');
    expect(bar('rawg')).toHaveStyle({ width: '5%' });
    act(() => backend.emit('rawg_progress', { current_game: 'Contra', enriched: 0, processed: 3, total: 4 }));
    expect(panel('rawg')).toHaveTextContent('Contra3/4');
    await act(async () => run.resolve({ total: 4, enriched: 0, not_found: 3, skipped: 1, errors: 0 }));
    expect(backend.calls('get_all_games')).toEqual([{}]);
    expect(toasts()).toEqual([['warning', 'Aucune métadonnée trouvée (3 introuvables, 1 jeu déjà à jour)']]);
    expect(panel('rawg')).toBeNull();
  });

  it('counts the games that failed apart from those RAWG does not know', async () => {
    backend.on('fetch_rawg_enrichment', () => ({ total: 4, enriched: 0, not_found: 0, skipped: 0, errors: 4 }));
    await showSection('Bibliothèque', { settings: { rawg_api_key: 'k3y' } });
    await act(async () => rawgButton().click());
    expect(toasts()).toEqual([['error', 'Aucune métadonnée récupérée (4 erreurs) — vérifie ta connexion internet']]);
  });

  it('shows a refused key as an error toast', async () => {
    backend.on('fetch_rawg_enrichment', () => {
      throw 'Clé API RAWG invalide';
    });
    await showSection('Bibliothèque', { settings: { rawg_api_key: 'wrong' } });
    await act(async () => rawgButton().click());
    expect(toasts()).toEqual([['error', 'Erreur RAWG : Clé API RAWG invalide']]);
    expect(rawgButton()).toBeEnabled();
  });
});

describe('jobs started before the page was shown', () => {
  // What each job's progress counts beside the game, its position and the total.
  const counted = { covers: { found: 0 }, rawg: { enriched: 0 } };
  it.each([
    ['covers', 'Récupération des jaquettes...', 'Récupérer les jaquettes', 'artwork_progress'],
    ['rawg', 'Enrichissement en cours…', 'Enrichir descriptions & notes (RAWG)', 'rawg_progress'],
  ])('shows a %s run going on as running, with its progress, until it ends', async (job, running, idle, event) => {
    let ended;
    backend.pending('wait_for_job', (call) => {
      ended = call;
    });
    answerLoading({ settings: { rawg_api_key: 'k3y' } });
    backend.on('get_running_jobs', () => [job]);
    await renderSettings();
    await openSection('Bibliothèque');
    expect(screen.getByRole('button', { name: running })).toBeDisabled();
    act(() => backend.emit(event, { current_game: 'Contra', ...counted[job], processed: 3, total: 4 }));
    expect(panel(job)).toHaveTextContent('Contra3/4');
    expect(backend.calls('wait_for_job')).toEqual([{ job }]);
    await act(async () => ended.resolve(true));
    expect(screen.getByRole('button', { name: idle })).toBeEnabled();
    expect(panel(job)).toBeNull();
    expect(backend.calls('get_all_games')).toEqual([{}]);
  });
});

describe('jobs started here, the page left and shown again', () => {
  const message = () => screen.queryByRole('status')?.textContent ?? null;
  const showSettingsAgain = async () => {
    await press('Retour');
    expect(location.path).toBe('/');
    await act(async () => location.navigate('/settings'));
  };

  it('shows a rescan and an export as running until they end, each told once', async () => {
    const runs = {};
    backend.pending('scan_folder', (call) => (runs.scan = call));
    backend.pending('export_library', (call) => (runs.export = call));
    backend.on('plugin:dialog|save', () => '/home/me/backup.json');
    await showSection('Bibliothèque', { settings: { roms_folder: '/roms' } });
    await act(async () => rescanButton().click());
    await openSection('Avancé');
    await press('Exporter');
    await showSettingsAgain();
    await openSection('Bibliothèque');
    expect(rescanButton()).toHaveTextContent('Scan en cours...');
    expect(rescanButton()).toBeDisabled();
    await openSection('Avancé');
    expect(screen.getByRole('button', { name: 'Exporter' })).toBeDisabled();

    await act(async () => runs.export.resolve(2));
    expect(message()).toBe('2 jeux exportés avec succès !');
    expect(toasts()).toEqual([]);
    await openSection('Bibliothèque');
    await act(async () => runs.scan.resolve(scanResult({ total_found: 1, newly_added: 1 })));
    expect(rescanButton()).toBeEnabled();
    expect(toasts()).toEqual([rescanToast(1, 1)]);
  });

  it.each([
    ['export', 'Exporter', 'export_library', 'plugin:dialog|save'],
    ['import', 'Importer', 'import_library', 'plugin:dialog|open'],
  ])('tells the end of an %s that ends while the page is gone in a toast, once', async (_, label, command, dialog) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    let run;
    backend.pending(command, (call) => (run = call));
    backend.on(dialog, () => '/home/me/backup.json');
    await showSection('Avancé');
    await press(label);
    await press('Retour');
    await act(async () => run.reject('Erreur écriture : No space left on device (os error 28)'));
    expect(toasts()).toEqual([['error', 'Erreur : Erreur écriture : No space left on device (os error 28)']]);
    await act(async () => location.navigate('/settings'));
    await openSection('Avancé');
    expect(message()).toBeNull();
    expect(screen.getByRole('button', { name: label })).toBeEnabled();
    expect(log).toHaveBeenCalled();
  });

  it.each([
    [{ imported: 3, skipped: 1, errors: [] }, 'success'],
    [{ imported: 1, skipped: 0, errors: ['Jeu sans chemin'] }, 'warning'],
    [{ imported: 0, skipped: 0, errors: [] }, null],
  ])('tells an import %j that ends while the page is gone in a toast of its kind', async (result, kind) => {
    let run;
    backend.pending('import_library', (call) => (run = call));
    backend.on('plugin:dialog|open', () => '/home/me/backup.json');
    await showSection('Avancé');
    await press('Importer');
    await press('Retour');
    await act(async () => run.resolve(result));
    expect(toasts()).toEqual(kind ? [[kind, importMessage(result)]] : []);
  });
});

describe('section "Avancé"', () => {
  const message = () => screen.queryByRole('status')?.textContent ?? null;

  it('exports to the chosen file with a name dated in UTC', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-03-01T23:30:00Z'));
    backend.on('plugin:dialog|save', () => '/home/me/backup.json');
    backend.on('export_library', () => 2);
    await showSection('Avancé');
    await press('Exporter');
    expect(backend.calls('plugin:dialog|save')).toEqual([
      { options: { defaultPath: 'korvane-backup-2026-03-01.json', filters: [{ name: 'JSON', extensions: ['json'] }] } },
    ]);
    expect(backend.calls('export_library')).toEqual([{ path: '/home/me/backup.json' }]);
    expect(message()).toBe('2 jeux exportés avec succès !');
  });

  it('keeps the message when the save dialog is cancelled, and shows a failure', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('plugin:dialog|save', () => '/full/backup.json');
    backend.on('export_library', () => 0);
    await showSection('Avancé');
    await press('Exporter');
    expect(message()).toBe('0 jeu exporté avec succès !');

    backend.on('plugin:dialog|save', () => null);
    await press('Exporter');
    expect(backend.calls('export_library')).toHaveLength(1);
    expect(message()).toBe('0 jeu exporté avec succès !');

    backend.on('plugin:dialog|save', () => '/full/backup.json');
    backend.on('export_library', () => {
      throw 'Erreur écriture fichier : No space left on device';
    });
    await press('Exporter');
    expect(message()).toBe('Erreur : Erreur écriture fichier : No space left on device');
    expect(log).toHaveBeenCalledWith('Erreur export :', 'Erreur écriture fichier : No space left on device');
  });

  it('disables the export button while the export runs', async () => {
    backend.on('plugin:dialog|save', () => '/b.json');
    let run;
    backend.pending('export_library', (call) => {
      run = call;
    });
    await showSection('Avancé');
    await press('Exporter');
    expect(screen.getByRole('button', { name: 'Exporter' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Importer' })).toBeEnabled();
    await act(async () => run.resolve(1));
    expect(screen.getByRole('button', { name: 'Exporter' })).toBeEnabled();
  });

  it.each([
    [{ imported: 0, skipped: 3, errors: [] }, '3 ignorés'],
    [{ imported: 0, skipped: 0, errors: [] }, null],
  ])('imports a chosen backup: %o', async (result, text) => {
    backend.on('plugin:dialog|open', () => '/home/me/backup.json');
    backend.on('import_library', () => result);
    await showSection('Avancé');
    await press('Importer');
    expect(backend.calls('plugin:dialog|open')).toEqual([
      { options: { filters: [{ name: 'JSON', extensions: ['json'] }], multiple: false } },
    ]);
    expect(backend.calls('import_library')).toEqual([{ path: '/home/me/backup.json' }]);
    expect(message()).toBe(text);
    expect(backend.calls('get_all_games')).toEqual([]);
  });

  it('shows the import of a backup advancing until it answers', async () => {
    backend.on('plugin:dialog|open', () => '/home/me/backup.json');
    let run;
    backend.pending('import_library', (call) => {
      run = call;
    });
    await showSection('Avancé');
    await press('Importer');
    expect(screen.getByRole('button', { name: 'Importer' })).toBeDisabled();
    expect(panel('library_import')).toHaveTextContent('Lecture du fichier…');
    expect(bar('library_import')).toHaveStyle({ width: '0%' });
    act(() => backend.emit('library_import_progress', { run: 1, processed: 5000, total: 20000 }));
    expect(panel('library_import')).toHaveTextContent('Import de la sauvegarde…5000/20000');
    expect(bar('library_import')).toHaveStyle({ width: '25%' });
    await act(async () => run.resolve({ imported: 19998, skipped: 0, errors: ['A: x', 'B: y'] }));
    expect(panel('library_import')).toBeNull();
    expect(message()).toBe('19998 importés, 2 erreurs');
  });

  it.each([
    ['export_library', 'Exporter', 'library_export_progress', 'library_export', 'Export de la bibliothèque…'],
    ['import_library', 'Importer', 'library_import_progress', 'library_import', 'Import de la sauvegarde…'],
  ])('%s shows the figures of one run only while another one goes on', async (command, label, event, kind, name) => {
    backend.on('plugin:dialog|save', () => '/b.json');
    backend.on('plugin:dialog|open', () => '/b.json');
    let run;
    backend.pending(command, (call) => {
      run = call;
    });
    await showSection('Avancé');
    await press(label);
    act(() => backend.emit(event, { run: 7, processed: 3000, total: 40000 }));
    act(() => backend.emit(event, { run: 9, processed: 1000, total: 40000 }));
    expect(panel(kind)).toHaveTextContent(`${name}3000/40000`);
    act(() => backend.emit(event, { run: 7, processed: 20000, total: 40000 }));
    expect(panel(kind)).toHaveTextContent(`${name}20000/40000`);
    expect(bar(kind)).toHaveStyle({ width: '50%' });
    await act(async () => run.resolve(command === 'export_library' ? 40000 : { imported: 1, skipped: 0, errors: [] }));
    expect(panel(kind)).toBeNull();
  });

  it('shows an unreadable backup as a message', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('plugin:dialog|open', () => '/home/me/notes.json');
    backend.on('import_library', () => {
      throw 'Erreur parsing JSON : expected value at line 1 column 1';
    });
    await showSection('Avancé');
    await press('Importer');
    expect(message()).toBe('Erreur : Erreur parsing JSON : expected value at line 1 column 1');
    expect(log).toHaveBeenCalledWith('Erreur import :', 'Erreur parsing JSON : expected value at line 1 column 1');
  });

  it('asks the shell to open the log folder and only logs a refusal', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('get_app_log_path', () => '/home/me/.local/share/Korvane/logs');
    backend.on('plugin:shell|open', () => {
      throw 'Scoped shell IO error: not allowed';
    });
    await showSection('Avancé');
    await press('Voir les logs');
    expect(backend.calls('plugin:shell|open')).toEqual([{ path: '/home/me/.local/share/Korvane/logs' }]);
    expect(log).toHaveBeenCalledWith('Erreur ouverture logs :', 'Scoped shell IO error: not allowed');
    expect(toasts()).toEqual([]);
  });

  it('resets every setting without asking and shows the defaults again, theme included, overrides untouched', async () => {
    const stored = { roms_folder: '/roms', fullscreen: 'true', language: 'en', theme: 'synthwave' };
    answerLoading({ settings: stored });
    backend.on('reset_all_settings', () => {
      for (const key of Object.keys(stored)) delete stored[key];
      Object.assign(stored, { roms_folder: '', fullscreen: 'false', language: 'fr', theme: 'dark' });
      return null;
    });
    await renderSettings();
    await openSection('Avancé');
    expect(document.documentElement.dataset.theme).toBe('synthwave');
    await press('Réinitialiser tous les réglages');
    expect(backend.calls('reset_all_settings')).toEqual([{}]);
    expect(backend.calls('get_emulator_overrides')).toHaveLength(1);
    expect(backend.calls('get_saves_folder_size')).toHaveLength(1);
    expect(toasts()).toEqual([['success', 'Tous les réglages ont été réinitialisés']]);
    expect(document.documentElement.dataset.theme).toBe('dark');
    await openSection('Apparence');
    expect(screen.getByRole('button', { name: /^Dark/ })).toHaveAttribute('aria-pressed', 'true');

    await openSection('Général');
    expect(screen.getByRole('combobox', { name: 'Langue' })).toHaveValue('fr');
    expect(screen.getByRole('switch', { name: 'Lancer en plein écran' })).toHaveAttribute('aria-checked', 'false');
    await openSection('Bibliothèque');
    expect(screen.getByText('Aucun dossier configuré')).toBeInTheDocument();
  });

  it('keeps the settings shown when the reset fails, and says why', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await showSection('Avancé', { settings: { language: 'en' } });
    const reads = backend.calls('get_settings').length;
    backend.on('reset_all_settings', () => {
      throw 'Erreur suppression settings : database is locked';
    });
    await press('Réinitialiser tous les réglages');
    expect(log).toHaveBeenCalledWith('Erreur réinitialisation :', 'Erreur suppression settings : database is locked');
    expect(toasts()).toEqual([
      ['error', 'Réglages non réinitialisés : Erreur suppression settings : database is locked'],
    ]);
    expect(backend.calls('get_settings')).toHaveLength(reads);
  });
});
