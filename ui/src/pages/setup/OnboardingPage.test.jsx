import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router-dom';
import { backend } from '../../test/fakeKorvane.js';
import { OnboardingPage } from './OnboardingPage.jsx';

vi.mock('../../lib/korvane.js', () => import('../../test/fakeKorvane.js'));

let currentPath;
function LocationProbe() {
  currentPath = useLocation().pathname;
  return null;
}

function renderSetup() {
  return render(
    <MemoryRouter initialEntries={['/onboarding']}>
      <Routes>
        <Route path="/onboarding" element={<OnboardingPage />} />
      </Routes>
      <LocationProbe />
    </MemoryRouter>,
  );
}

const settled = () => act(async () => {});
const press = (name) => act(() => fireEvent.click(screen.getByRole('button', { name })));
const currentStep = () => document.querySelector('[aria-current="step"]').dataset.step;
const progress = (fields) => ({
  current_file: '/roms/snes/Zelda.sfc',
  total_files: 10,
  processed: 1,
  current_game_name: 'Zelda',
  newly_added: 0,
  ...fields,
});
const scanResult = (fields) => ({ total_found: 0, newly_added: 0, already_known: 0, unrecognized: [], ...fields });

let scan;
beforeEach(() => {
  backend.reset();
  scan = null;
  backend.on('plugin:dialog|open', () => '/home/me/roms');
  backend.on('update_setting', () => null);
  backend.on('cancel_scan', () => null);
  backend.pending('scan_folder', (call) => {
    scan = call;
  });
});

async function reachFolderStep() {
  renderSetup();
  press('Start setup');
  expect(currentStep()).toBe('folder');
}

async function chooseFolder() {
  press('Select ROMs folder');
  await settled();
}

async function startScan() {
  await reachFolderStep();
  await chooseFolder();
  press('Scan folder');
  await settled();
}

describe('setup screen', () => {
  it('walks from welcome to folder and back, keeping the chosen folder', async () => {
    await reachFolderStep();
    expect(screen.getByRole('button', { name: 'Scan folder' })).toBeDisabled();
    expect(screen.getByText('Browse...')).toBeInTheDocument();
    await chooseFolder();
    expect(backend.calls('plugin:dialog|open')).toEqual([
      { options: { directory: true, multiple: false, title: 'Sélectionner le dossier de ROMs' } },
    ]);
    expect(backend.calls('update_setting')).toEqual([{ key: 'roms_folder', value: '/home/me/roms' }]);
    expect(screen.getByText('/home/me/roms')).toBeInTheDocument();
    expect(screen.getByText('Click to change')).toBeInTheDocument();
    press('Back');
    expect(currentStep()).toBe('welcome');
    press('Start setup');
    expect(screen.getByText('/home/me/roms')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Scan folder' })).toBeEnabled();
  });

  it('changes nothing when the dialog is cancelled', async () => {
    backend.on('plugin:dialog|open', () => null);
    await reachFolderStep();
    await chooseFolder();
    expect(backend.calls('update_setting')).toEqual([]);
    expect(screen.getByRole('button', { name: 'Scan folder' })).toBeDisabled();
  });

  it('keeps a chosen folder shown when saving it fails, and logs the error', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('update_setting', () => {
      throw "Erreur update setting 'roms_folder' : disk full";
    });
    await reachFolderStep();
    await chooseFolder();
    expect(screen.getByText('/home/me/roms')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Scan folder' })).toBeEnabled();
    expect(log).toHaveBeenCalledWith('Erreur sélection dossier :', "Erreur update setting 'roms_folder' : disk full");
  });

  it('shows live scan progress and reaches the summary with the final counts', async () => {
    await startScan();
    expect(currentStep()).toBe('scan');
    expect(backend.calls('scan_folder')).toEqual([{ path: '/home/me/roms' }]);
    expect(screen.getByText('Analyse du dossier...')).toBeInTheDocument();
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '0');

    act(() => backend.emit('scan_progress', progress({ processed: 2, newly_added: 1 })));
    expect(screen.getByText('✓ 1 jeu ajouté')).toBeInTheDocument();
    act(() =>
      backend.emit(
        'scan_progress',
        progress({ processed: 9, current_file: '/roms/gb/Tetris.gb', current_game_name: 'Tetris', newly_added: 3 }),
      ),
    );
    expect(screen.getByText('9 / 10 fichiers')).toBeInTheDocument();
    expect(screen.getByText('90%')).toBeInTheDocument();
    expect(screen.getByRole('progressbar', { name: 'Progression du scan : 90%' })).toHaveStyle({ width: '90%' });
    expect(screen.getByText('Tetris.gb')).toHaveAttribute('title', '/roms/gb/Tetris.gb');
    expect(screen.getByText('✓ 3 jeux ajoutés')).toBeInTheDocument();

    const result = scanResult({ total_found: 3, newly_added: 2, already_known: 1 });
    act(() => backend.emit('scan_complete', result));
    expect(currentStep()).toBe('summary');
    await act(async () => scan.resolve(result));
    expect(currentStep()).toBe('summary');
    const tiles = ['Games found', 'New', 'Known'].map((label) => screen.getByText(label).previousSibling.textContent);
    expect(tiles).toEqual(['3', '2', '1']);
    expect(screen.queryByText(/unrecognized/)).toBeNull();
    expect(backend.listenerCount('scan_progress')).toBe(0);
    expect(backend.listenerCount('scan_complete')).toBe(0);

    press('Go to library');
    expect(currentPath).toBe('/');
  });

  it('reaches the summary by the answer of the scan alone', async () => {
    await startScan();
    await act(async () => scan.resolve(scanResult({ total_found: 0 })));
    expect(currentStep()).toBe('summary');
    expect(screen.getByText('New').previousSibling).toHaveTextContent('0');
  });

  it.each([
    [1, '1 unrecognized file', []],
    [21, '21 unrecognized files', ['... and 1 more']],
  ])('lists %i unrecognised files by name, 20 at most', async (count, line, extra) => {
    const unrecognized = Array.from({ length: count }, (_, i) => `/roms/misc/file${i + 1}.txt`);
    await startScan();
    await act(async () => scan.resolve(scanResult({ unrecognized })));
    expect(screen.getByText(line)).toBeInTheDocument();
    const items = [...document.querySelectorAll('details li')].map((item) => item.textContent);
    expect(items).toEqual([...unrecognized.slice(0, 20).map((_, i) => `file${i + 1}.txt`), ...extra]);
  });

  it('goes back to the folder step on cancel, also when nothing is scanning, and ignores the late answer', async () => {
    backend.on('cancel_scan', () => {
      throw 'Aucun scan en cours';
    });
    await startScan();
    press('Annuler le scan');
    expect(screen.getByRole('button', { name: 'Annuler le scan' })).toHaveTextContent('Annulation...');
    await settled();
    expect(backend.calls('cancel_scan')).toEqual([{}]);
    expect(currentStep()).toBe('folder');
    await act(async () => scan.resolve(scanResult({ total_found: 4 })));
    expect(currentStep()).toBe('folder');
  });

  it('ends the spinner on a refused scan, shows why instead of the progress, and leads back to the folder step', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await startScan();
    act(() => backend.emit('scan_progress', progress({ processed: 3, newly_added: 1 })));
    await act(async () => scan.reject("Erreur lecture dossier '/home/me/roms' : No such file or directory"));
    expect(currentStep()).toBe('scan');
    expect(screen.getByRole('heading', { name: 'Échec du scan' })).toBeInTheDocument();
    expect(screen.queryByText('Scan en cours...')).toBeNull();
    expect(document.querySelector('.animate-spin')).toBeNull();
    expect(screen.getByRole('alert')).toHaveTextContent(
      "Erreur lecture dossier '/home/me/roms' : No such file or directory",
    );
    // No stale progress under the failure; what the scan added before it stopped is still told.
    expect(screen.queryByRole('progressbar')).toBeNull();
    expect(screen.queryByText(/fichiers|Analyse du dossier|%$/)).toBeNull();
    expect(screen.queryByText('Zelda')).toBeNull();
    expect(screen.getByText('✓ 1 jeu ajouté')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Annuler le scan' })).toBeNull();
    expect(log).toHaveBeenCalledWith(
      'Erreur scan :',
      "Erreur lecture dossier '/home/me/roms' : No such file or directory",
    );
    press('Changer de dossier');
    await settled();
    expect(currentStep()).toBe('folder');
    expect(backend.calls('cancel_scan')).toEqual([]);
    expect(screen.getByText('/home/me/roms')).toBeInTheDocument();
    press('Scan folder');
    expect(screen.getByRole('heading', { name: 'Scan en cours...' })).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('scans the same folder again on retry, from an empty progress view, up to the summary', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await startScan();
    act(() => backend.emit('scan_progress', progress({ processed: 3 })));
    await act(async () => scan.reject('Un scan est déjà en cours'));
    press('Réessayer');
    await settled();
    expect(backend.calls('scan_folder')).toEqual([{ path: '/home/me/roms' }, { path: '/home/me/roms' }]);
    expect(screen.getByRole('heading', { name: 'Scan en cours...' })).toBeInTheDocument();
    expect(screen.getByText('Analyse du dossier...')).toBeInTheDocument();
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '0');
    await act(async () => scan.resolve(scanResult({ total_found: 2, newly_added: 2 })));
    expect(currentStep()).toBe('summary');
  });

  it('names a file ending with a separator by its whole path', async () => {
    await startScan();
    act(() => backend.emit('scan_progress', progress({ current_file: 'C:\\Jeux\\', current_game_name: '' })));
    expect(screen.getByText('C:\\Jeux\\')).toBeInTheDocument();
    act(() => backend.emit('scan_progress', progress({ total_files: 0, processed: 0 })));
    expect(screen.getByText('0 / 0 fichiers')).toBeInTheDocument();
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '0');
  });
});
