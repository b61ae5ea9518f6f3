import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { backend } from '../../test/fakeKorvane.js';
import { useJobsStore } from '../../stores/jobsStore.js';
import { themeCatalog } from '../../themes/themes.js';
import { ControllersSection } from './ControllersSection.jsx';
import { standaloneEmulators } from './EmulationSection.jsx';
import {
  answerLoading,
  location,
  openSection,
  press,
  renderSettings,
  savedSettings,
  settled,
  toasts,
  type,
} from './settingsTestKit.jsx';

vi.mock('../../lib/korvane.js', () => import('../../test/fakeKorvane.js'));

const idleJobs = useJobsStore.getState();

const ps2Override = { console_id: 'ps2', emulator_path: '/opt/pcsx2/pcsx2-qt', extra_args: '--fullscreen' };
const flip = (name) => act(async () => screen.getByRole('switch', { name }).click());
const emulatorCard = (label) => screen.getByText(label).closest('li');
const sectionButtons = () =>
  within(screen.getByRole('navigation', { name: 'Sections des paramètres' }))
    .getAllByRole('button')
    .map((button) => button.textContent);

beforeEach(() => {
  backend.reset();
  useJobsStore.setState(idleJobs, true);
  document.documentElement.removeAttribute('data-theme');
});

describe('settings frame', () => {
  it('lists the sections, shows "Général" first and switches section on press', async () => {
    answerLoading();
    await renderSettings();
    expect(sectionButtons()).toEqual([
      'Retour',
      'Général',
      'Bibliothèque',
      'Émulation',
      'Sauvegardes',
      'Manettes',
      'Apparence',
      'Avancé',
    ]);
    expect(screen.getByText('Sauvegarde auto')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Général' })).toHaveAttribute('aria-current', 'page');
    expect(screen.getByRole('heading', { level: 2 })).toHaveTextContent('Général');
    await openSection('Avancé');
    expect(screen.getByRole('heading', { level: 2 })).toHaveTextContent('Avancé');
    expect(screen.getByRole('button', { name: 'Général' })).not.toHaveAttribute('aria-current');
    await press('Retour');
    expect(location.path).toBe('/');
  });

  it('loads settings, overrides and saves size together and listens to the progress events while shown', async () => {
    answerLoading();
    const view = await renderSettings();
    expect(backend.calls('get_settings').length).toBeGreaterThan(0);
    expect(backend.calls('get_saves_folder_size')).toEqual([{}]);
    expect(backend.calls('get_emulator_overrides')).toEqual([{}]);
    const events = [
      'scan_progress',
      'artwork_progress',
      'rawg_progress',
      'library_import_progress',
      'library_export_progress',
    ];
    expect(events.map((event) => backend.listenerCount(event))).toEqual([1, 1, 1, 1, 1]);
    view.unmount();
    expect(events.map((event) => backend.listenerCount(event))).toEqual([0, 0, 0, 0, 0]);
  });
});

describe('section "Général"', () => {
  it.each([
    [{}, 'fr', [false, false]],
    [{ language: '', fullscreen: 'false', startup_with_windows: 'TRUE' }, 'fr', [false, false]],
    [{ language: 'en', fullscreen: 'true', startup_with_windows: 'true' }, 'en', [true, true]],
  ])('shows the stored values %o', async (settings, language, toggles) => {
    answerLoading({ settings });
    await renderSettings();
    expect(screen.getByRole('combobox', { name: 'Langue' })).toHaveValue(language);
    expect(screen.getAllByRole('switch').map((toggle) => toggle.getAttribute('aria-checked'))).toEqual(
      toggles.map(String),
    );
  });

  it.each([
    ['deleted or hidden from outside', 'true', false, 'false'],
    ['written from outside', 'false', true, 'true'],
  ])('shows "Démarrer avec la session" as the entry is now: %s', async (_, stored, autostart, shown) => {
    answerLoading({ settings: { startup_with_windows: stored }, autostart });
    await renderSettings();
    expect(screen.getByRole('switch', { name: 'Démarrer avec la session' })).toHaveAttribute('aria-checked', shown);
  });

  it('shows the stored "Démarrer avec la session" when the entry cannot be read, and says why in the console', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    answerLoading({ settings: { startup_with_windows: 'true' } });
    backend.on('get_autostart_active', () => {
      throw 'Erreur lecture entrée de démarrage /x/korvane.desktop : Input/output error (os error 5)';
    });
    await renderSettings();
    expect(screen.getByRole('switch', { name: 'Démarrer avec la session' })).toHaveAttribute('aria-checked', 'true');
    expect(log).toHaveBeenCalledWith(
      'Erreur lecture démarrage avec la session :',
      'Erreur lecture entrée de démarrage /x/korvane.desktop : Input/output error (os error 5)',
    );
  });

  it('saves each control as it changes', async () => {
    answerLoading({ settings: { fullscreen: 'true' } });
    await renderSettings();
    await type(screen.getByRole('combobox', { name: 'Langue' }), 'en');
    await flip('Lancer en plein écran');
    await flip('Démarrer avec la session');
    expect(savedSettings()).toEqual([
      ['language', 'en'],
      ['fullscreen', 'false'],
      ['startup_with_windows', 'true'],
    ]);
    expect(screen.getByRole('switch', { name: 'Lancer en plein écran' })).toHaveAttribute('aria-checked', 'false');
    expect(screen.getByRole('combobox', { name: 'Langue' })).toHaveValue('en');
  });

  it.each([
    [
      'switch',
      {},
      () => flip('Lancer en plein écran'),
      () => screen.getByRole('switch', { name: 'Lancer en plein écran' }),
      ['aria-checked', 'false'],
    ],
    [
      'select',
      { language: 'en' },
      () => type(screen.getByRole('combobox', { name: 'Langue' }), 'fr'),
      () => screen.getByRole('combobox', { name: 'Langue' }),
      ['value', 'en'],
    ],
  ])(
    'returns a %s to its stored value when saving fails, and says why',
    async (_, settings, change, control, [attribute, stored]) => {
      const log = vi.spyOn(console, 'error').mockImplementation(() => {});
      answerLoading({ settings });
      backend.on('update_setting', ({ key }) => {
        throw `Erreur update setting '${key}' : disk I/O error`;
      });
      await renderSettings();
      await change();
      const shown = attribute === 'value' ? control().value : control().getAttribute(attribute);
      expect(shown).toBe(stored);
      expect(toasts()).toEqual([
        ['error', expect.stringMatching(/^Réglage non enregistré : Erreur update setting '\w+' : disk I\/O error/)],
      ]);
      expect(log).toHaveBeenCalledWith(expect.stringMatching(/^Erreur sauvegarde réglage \w+ :$/), expect.any(String));
    },
  );

  it('starts Korvane with the session, and says why when its start-up entry cannot be written', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    answerLoading();
    const entryError =
      'Erreur écriture entrée de démarrage /home/joueur/.config/autostart/korvane.desktop : Read-only file system';
    backend.on('update_setting', () => {
      throw entryError;
    });
    await renderSettings();
    expect(screen.getByText("Lancer Korvane à l'ouverture de la session")).toBeInTheDocument();
    expect(screen.queryByText(/Windows/)).toBeNull();
    await flip('Démarrer avec la session');
    expect(savedSettings()).toEqual([['startup_with_windows', 'true']]);
    expect(screen.getByRole('switch', { name: 'Démarrer avec la session' })).toHaveAttribute('aria-checked', 'false');
    expect(toasts()).toEqual([['error', `Réglage non enregistré : ${entryError}`]]);
  });

  it('keeps the latest value when only an earlier save of the same key fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    answerLoading();
    const answers = [];
    backend.pending('update_setting', (call) => answers.push(call));
    await renderSettings();
    await flip('Lancer en plein écran');
    await flip('Lancer en plein écran');
    await flip('Lancer en plein écran');
    await act(async () => answers[0].reject('busy'));
    await act(async () => answers[1].resolve(null));
    expect(screen.getByRole('switch', { name: 'Lancer en plein écran' })).toHaveAttribute('aria-checked', 'true');
    expect(toasts()).toEqual([]);
    await act(async () => answers[2].reject('busy'));
    expect(screen.getByRole('switch', { name: 'Lancer en plein écran' })).toHaveAttribute('aria-checked', 'false');
    expect(toasts()).toEqual([['error', expect.stringContaining('Réglage non enregistré : busy')]]);
  });

  it('shows why the settings cannot be read wherever they are shown, saves nothing, and reads them on retry', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    answerLoading({ overrides: [ps2Override] });
    backend.on('get_settings', () => {
      throw 'Erreur collect settings : database disk image is malformed';
    });
    await renderSettings();
    const failure = () => screen.getByRole('alert');
    expect(failure()).toHaveTextContent('Impossible de charger les réglages');
    expect(failure()).toHaveTextContent('Erreur collect settings : database disk image is malformed');
    expect(screen.queryByRole('combobox', { name: 'Langue' })).toBeNull();
    expect(screen.queryAllByRole('switch')).toEqual([]);
    await openSection('Bibliothèque');
    expect(failure()).toHaveTextContent('Impossible de charger les réglages');
    expect(screen.queryByRole('button', { name: 'Ajouter' })).toBeNull();
    expect(screen.queryByText('Aucun dossier configuré')).toBeNull();
    await openSection('Émulation');
    expect(failure()).toHaveTextContent('Impossible de charger les réglages');
    expect(screen.queryByText('Non configuré')).toBeNull();
    expect(within(emulatorCard('PlayStation 2')).getByText('/opt/pcsx2/pcsx2-qt')).toBeInTheDocument();
    expect(log).toHaveBeenCalledWith(
      'Erreur chargement réglages :',
      'Erreur collect settings : database disk image is malformed',
    );

    answerLoading({ settings: { language: 'en', roms_folder: '/roms' }, overrides: [ps2Override] });
    await press('Réessayer');
    await openSection('Général');
    expect(screen.getByRole('combobox', { name: 'Langue' })).toHaveValue('en');
    await openSection('Bibliothèque');
    expect(screen.getByRole('list', { name: 'Dossiers ROMs' })).toHaveTextContent('/roms');
    expect(savedSettings()).toEqual([]);
  });

  it('shows no control before the stored settings are read', async () => {
    answerLoading();
    backend.pending('get_settings');
    await renderSettings();
    expect(screen.getByRole('status', { name: 'Chargement' })).toBeInTheDocument();
    expect(screen.queryByRole('combobox', { name: 'Langue' })).toBeNull();
  });

  it('tells in the left column a change that could not be stored, until one is', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    answerLoading();
    await renderSettings();
    backend.on('update_setting', () => {
      throw "Erreur update setting 'fullscreen' : database is locked";
    });
    await flip('Lancer en plein écran');
    expect(screen.queryByText('Sauvegarde auto')).toBeNull();
    expect(screen.getByText('Modification non enregistrée')).toBeInTheDocument();
    backend.on('update_setting', () => null);
    await flip('Lancer en plein écran');
    expect(screen.getByText('Sauvegarde auto')).toBeInTheDocument();
    expect(screen.queryByText('Modification non enregistrée')).toBeNull();
  });

  it('offers a theme select that always shows "Sombre" and cannot change', async () => {
    answerLoading({ settings: { theme: 'kawaii' } });
    await renderSettings();
    const select = screen.getByRole('combobox', { name: 'Thème' });
    expect(select).toBeDisabled();
    expect(select).toHaveDisplayValue('Sombre');
    expect(within(select).getAllByRole('option')).toHaveLength(1);
  });
});

describe('section "Émulation"', () => {
  it('shows the folders and saves a folder chosen in the dialog; a cancelled dialog saves nothing', async () => {
    answerLoading({ settings: { bios_folder: '/home/me/bios', saves_folder: '' } });
    await renderSettings();
    await openSection('Émulation');
    expect(screen.getByText('/home/me/bios')).toBeInTheDocument();
    expect(screen.getByText('Non configuré')).toBeInTheDocument();

    backend.on('plugin:dialog|open', () => null);
    await press('Parcourir — Dossier BIOS');
    expect(savedSettings()).toEqual([]);

    backend.on('plugin:dialog|open', () => '/home/me/saves');
    await press('Parcourir — Dossier sauvegardes');
    expect(backend.calls('plugin:dialog|open').at(-1)).toEqual({ options: { directory: true, multiple: false } });
    expect(savedSettings()).toEqual([['saves_folder', '/home/me/saves']]);
    expect(screen.getByText('/home/me/saves')).toBeInTheDocument();
  });

  it('saves the default shader', async () => {
    answerLoading();
    await renderSettings();
    await openSection('Émulation');
    const shader = screen.getByRole('combobox', { name: 'Shader par défaut' });
    expect(shader).toHaveValue('none');
    await type(shader, 'pixel-perfect');
    expect(savedSettings()).toEqual([['default_shader', 'pixel-perfect']]);
  });

  it('draws one card per standalone emulator, with the override where one is set', async () => {
    answerLoading({ overrides: [ps2Override] });
    await renderSettings();
    await openSection('Émulation');
    const cards = within(screen.getByRole('list', { name: 'Émulateurs standalone' })).getAllByRole('listitem');
    expect(cards).toHaveLength(standaloneEmulators.length);
    expect(cards[0]).toHaveTextContent('PlayStation 2');
    expect(within(cards[0]).getByText('/opt/pcsx2/pcsx2-qt')).toHaveAttribute('title', '/opt/pcsx2/pcsx2-qt');
    expect(within(cards[0]).getByRole('textbox')).toHaveValue('--fullscreen');
    expect(cards[1]).toHaveTextContent('Recommandé : RPCS3');
    expect(cards[1]).toHaveTextContent('Non configuré — utilisera RetroArch (rpcs3)');
    expect(within(cards[1]).queryByRole('textbox')).toBeNull();
  });

  it('names the Linux programs of the emulators in their hints', async () => {
    answerLoading();
    await renderSettings();
    await openSection('Émulation');
    const hintOf = (label) =>
      within(screen.getByRole('list', { name: 'Émulateurs standalone' }))
        .getByText(label)
        .closest('li')
        .textContent.match(/utilisera RetroArch \((.*)\)/)[1];
    expect(['PlayStation 2', 'PlayStation Portable', 'GameCube', 'Wii'].map(hintOf)).toEqual([
      'pcsx2-qt ou pcsx2',
      'PPSSPPSDL',
      'dolphin-emu',
      'dolphin-emu',
    ]);
    expect(screen.getByRole('list', { name: 'Émulateurs standalone' }).textContent).not.toMatch(/\.exe/);
  });

  it('configures a console with empty arguments and changes an executable keeping its arguments', async () => {
    const overrides = [ps2Override];
    answerLoading({ overrides });
    backend.on('set_emulator_override', ({ consoleId, emulatorPath, extraArgs }) => {
      const record = { console_id: consoleId, emulator_path: emulatorPath, extra_args: extraArgs };
      const index = overrides.findIndex((entry) => entry.console_id === consoleId);
      if (index >= 0) overrides[index] = record;
      else overrides.push(record);
      return null;
    });
    await renderSettings();
    await openSection('Émulation');

    backend.on('plugin:dialog|open', () => '/opt/dolphin/dolphin-emu');
    await press('Configurer GameCube');
    expect(backend.calls('plugin:dialog|open')).toEqual([
      {
        options: {
          title: "Sélectionner l'exécutable de l'émulateur",
          filters: [{ name: 'Exécutable', extensions: ['exe', '*'] }],
          multiple: false,
        },
      },
    ]);
    backend.on('plugin:dialog|open', () => '/usr/bin/pcsx2');
    await press("Changer l'exécutable (PlayStation 2)");

    expect(backend.calls('set_emulator_override')).toEqual([
      { consoleId: 'gc', emulatorPath: '/opt/dolphin/dolphin-emu', extraArgs: '' },
      { consoleId: 'ps2', emulatorPath: '/usr/bin/pcsx2', extraArgs: '--fullscreen' },
    ]);
    expect(backend.calls('get_emulator_overrides')).toHaveLength(3);
    expect(within(emulatorCard('GameCube')).getByText('/opt/dolphin/dolphin-emu')).toBeInTheDocument();
    expect(within(emulatorCard('PlayStation 2')).getByText('/usr/bin/pcsx2')).toBeInTheDocument();
  });

  it('does nothing when the executable dialog is cancelled', async () => {
    answerLoading();
    backend.on('plugin:dialog|open', () => null);
    await renderSettings();
    await openSection('Émulation');
    await press('Configurer Wii');
    expect(backend.calls('set_emulator_override')).toEqual([]);
    expect(backend.calls('get_emulator_overrides')).toHaveLength(1);
  });

  it('keeps an override whose deletion fails and says why; a failed configuration says so too', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    answerLoading({ overrides: [ps2Override] });
    backend.on('delete_emulator_override', () => {
      throw 'Erreur delete emulator_override : database is locked';
    });
    backend.on('set_emulator_override', () => {
      throw 'Erreur upsert emulator_override : database is locked';
    });
    backend.on('plugin:dialog|open', () => '/opt/dolphin/dolphin-emu');
    await renderSettings();
    await openSection('Émulation');
    await press('Supprimer — revenir à RetroArch (PlayStation 2)');
    expect(backend.calls('delete_emulator_override')).toEqual([{ consoleId: 'ps2' }]);
    expect(within(emulatorCard('PlayStation 2')).getByText('/opt/pcsx2/pcsx2-qt')).toBeInTheDocument();
    expect(emulatorCard('PlayStation 2')).not.toHaveTextContent('Non configuré');
    await press('Configurer GameCube');
    expect(emulatorCard('GameCube')).toHaveTextContent('Non configuré — utilisera RetroArch');
    expect(toasts()).toEqual([
      [
        'error',
        expect.stringContaining('Émulateur non supprimé : Erreur delete emulator_override : database is locked'),
      ],
      [
        'error',
        expect.stringContaining('Émulateur non configuré : Erreur upsert emulator_override : database is locked'),
      ],
    ]);
    expect(log).toHaveBeenCalledWith(expect.any(String), 'Erreur delete emulator_override : database is locked');
  });

  it('sends every keystroke of the arguments field and shows it before the answer', async () => {
    answerLoading({ overrides: [ps2Override] });
    const answers = [];
    backend.pending('set_emulator_override', (call) => answers.push(call));
    await renderSettings();
    await openSection('Émulation');
    const field = within(emulatorCard('PlayStation 2')).getByRole('textbox');
    await type(field, '--fullscreen -b');
    await type(field, '--fullscreen -ba');
    expect(field).toHaveValue('--fullscreen -ba');
    expect(backend.calls('set_emulator_override')).toEqual([
      { consoleId: 'ps2', emulatorPath: '/opt/pcsx2/pcsx2-qt', extraArgs: '--fullscreen -b' },
      { consoleId: 'ps2', emulatorPath: '/opt/pcsx2/pcsx2-qt', extraArgs: '--fullscreen -ba' },
    ]);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await act(async () => answers[0].resolve(null));
    await act(async () => answers[1].reject('Erreur upsert emulator_override : busy'));
    expect(field).toHaveValue('--fullscreen -b');
    expect(toasts()).toEqual([
      ['error', expect.stringContaining('Arguments non enregistrés : Erreur upsert emulator_override : busy')],
    ]);

    // The record holds the last stored text: a changed executable keeps it.
    backend.on('plugin:dialog|open', () => '/usr/bin/pcsx2');
    backend.on('set_emulator_override', () => null);
    await press("Changer l'exécutable (PlayStation 2)");
    expect(backend.calls('set_emulator_override').at(-1)).toEqual({
      consoleId: 'ps2',
      emulatorPath: '/usr/bin/pcsx2',
      extraArgs: '--fullscreen -b',
    });
  });

  it('shows why the configured emulators cannot be read instead of "Non configuré", and reads them on retry', async () => {
    answerLoading();
    backend.on('get_emulator_overrides', () => {
      throw 'Erreur prepare emulator_overrides : database disk image is malformed';
    });
    await renderSettings();
    await openSection('Émulation');
    expect(screen.getByRole('alert')).toHaveTextContent(
      'Impossible de charger les émulateurs configurésErreur prepare emulator_overrides : database disk image is malformed',
    );
    expect(screen.queryByText(/Non configuré — utilisera RetroArch/)).toBeNull();
    expect(screen.queryByRole('button', { name: /^Configurer / })).toBeNull();
    expect(screen.getByRole('combobox', { name: 'Shader par défaut' })).toBeInTheDocument();

    backend.on('get_emulator_overrides', () => [ps2Override]);
    await press('Réessayer');
    expect(within(emulatorCard('PlayStation 2')).getByText('/opt/pcsx2/pcsx2-qt')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('section "Sauvegardes"', () => {
  it.each([
    [() => 12.5, '12.5 Mo'],
    [
      () => {
        throw 'Impossible de trouver AppData';
      },
      'inconnu (Impossible de trouver AppData) Réessayer',
    ],
  ])('gives the space used, or why it is not known', async (answer, text) => {
    answerLoading();
    backend.on('get_saves_folder_size', answer);
    await renderSettings();
    await openSection('Sauvegardes');
    expect(screen.getByText('Espace utilisé :', { exact: false })).toHaveTextContent(`Espace utilisé : ${text}`);
  });
});

describe('section "Manettes"', () => {
  function renderControllers(controllers) {
    render(
      <MemoryRouter initialEntries={['/settings']}>
        <Routes>
          <Route path="/settings" element={<ControllersSection controllers={controllers} />} />
          <Route path="*" element={null} />
        </Routes>
      </MemoryRouter>,
    );
  }

  it('says so when no pad is connected', () => {
    renderControllers([]);
    expect(screen.getByText('Aucune manette détectée')).toBeInTheDocument();
    expect(screen.getByText('Branchez une manette USB ou appairez-la en Bluetooth')).toBeInTheDocument();
  });

  it('lists the pads in order with their type and opens the mapping page', async () => {
    renderControllers([
      { guid: 'a', name: 'Xbox Wireless Controller', controllerType: 'xbox' },
      { guid: 'b', name: '8BitDo SN30 Pro', controllerType: '8bitdo' },
    ]);
    const cards = within(screen.getByRole('list', { name: 'Manettes connectées' })).getAllByRole('listitem');
    expect(cards.map((card) => card.textContent)).toEqual([
      'Xbox Wireless ControllerXboxActive',
      '8BitDo SN30 Pro8bitdoActive',
    ]);
    await press('Configurer les mappings');
    expect(screen.queryByText('Configurer les mappings')).toBeNull();
  });

  it('is reached from the page and leads to "/settings/controllers"', async () => {
    answerLoading();
    await renderSettings();
    await openSection('Manettes');
    await press('Configurer les mappings');
    expect(location.path).toBe('/settings/controllers');
  });
});

describe('section "Apparence"', () => {
  const themeButtons = () =>
    themeCatalog.map(({ label }) => screen.getByRole('button', { name: new RegExp(`^${label}`) }));
  const pressedThemes = () => {
    const buttons = themeButtons();
    return themeCatalog.filter((_, index) => buttons[index].getAttribute('aria-pressed') === 'true').map((t) => t.id);
  };

  it('lists every theme in order and marks the stored one', async () => {
    answerLoading({ settings: { theme: 'synthwave' } });
    await renderSettings();
    await openSection('Apparence');
    expect(themeButtons().map((button) => button.textContent)).toEqual(
      themeCatalog.map(({ label, description }) => label + description),
    );
    expect(pressedThemes()).toEqual(['synthwave']);
    expect(document.documentElement.dataset.theme).toBe('synthwave');
  });

  it('applies and saves a chosen theme at once', async () => {
    answerLoading();
    await renderSettings();
    await openSection('Apparence');
    await act(async () => themeButtons()[2].click());
    expect(document.documentElement.dataset.theme).toBe('crt');
    expect(savedSettings()).toEqual([['theme', 'crt']]);
    expect(pressedThemes()).toEqual(['crt']);
  });

  it('puts the stored theme back when saving a chosen one fails, and says why', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    answerLoading({ settings: { theme: 'oled' } });
    let save;
    backend.pending('update_setting', (call) => {
      save = call;
    });
    await renderSettings();
    await openSection('Apparence');
    await act(async () => themeButtons()[2].click());
    expect(document.documentElement.dataset.theme).toBe('crt');
    expect(pressedThemes()).toEqual(['crt']);
    await act(async () => save.reject("Erreur update setting 'theme' : database is locked"));
    expect(document.documentElement.dataset.theme).toBe('oled');
    expect(pressedThemes()).toEqual(['oled']);
    expect(toasts()).toEqual([['error', "Thème non enregistré : Erreur update setting 'theme' : database is locked"]]);
    expect(screen.getByText('Modification non enregistrée')).toBeInTheDocument();
    expect(log).toHaveBeenCalledWith('Erreur sauvegarde thème :', "Erreur update setting 'theme' : database is locked");
  });

  it('shows why the stored theme cannot be read, marks none, and reads it on retry', async () => {
    answerLoading();
    // The page's settings are read first, then the theme.
    const answers = [
      () => [],
      () => {
        throw 'Erreur collect settings : database disk image is malformed';
      },
    ];
    backend.on('get_settings', () => answers.shift()());
    await renderSettings();
    await openSection('Apparence');
    expect(screen.getByRole('alert')).toHaveTextContent('Impossible de lire le thème enregistré');
    expect(screen.queryByRole('button', { name: /^Dark/ })).toBeNull();
    answerLoading({ settings: { theme: 'kawaii' } });
    await press('Réessayer');
    expect(pressedThemes()).toEqual(['kawaii']);
  });

  it('marks no theme when the stored one is unknown', async () => {
    answerLoading({ settings: { theme: 'vaporwave' } });
    await renderSettings();
    await openSection('Apparence');
    await settled();
    expect(pressedThemes()).toEqual([]);
    expect(document.documentElement.dataset.theme).toBe('dark');
  });
});
