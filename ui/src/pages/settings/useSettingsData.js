import { useCallback, useEffect, useRef, useState } from 'react';
import { useToast } from '../../components/ToastProvider.jsx';
import * as commands from '../../lib/commands.js';
import { readDone, readFailed, reading } from '../../lib/readState.js';
import { parseRomsFolders } from '../../lib/romsFolder.js';
import { useLatest } from '../../hooks/useLatest.js';

/** `shown` with `key` set back to the value the back end holds (or unset when it holds none). */
function withStoredValue(shown, key, stored) {
  const next = new Map(shown);
  if (stored.has(key)) next.set(key, stored.get(key));
  else next.delete(key);
  return next;
}

function settingsMap(rows) {
  const map = new Map();
  for (const { key, value } of rows) map.set(key, value);
  return map;
}

// Keeps what `read` answers with `setValue`, and tells `setRead` how the reading went.
async function readInto(read, setValue, setRead) {
  try {
    setValue(await read());
    setRead(readDone);
  } catch (error) {
    setRead(readFailed(error));
  }
}

export const STARTUP_KEY = 'startup_with_windows';

// What will happen at login is what the autostart entry says now: the desktop's own tools may have deleted or
// hidden it. An entry that cannot be read leaves the stored value.
async function readStartup(map) {
  try {
    map.set(STARTUP_KEY, (await commands.getAutostartActive()) ? 'true' : 'false');
  } catch (error) {
    console.error('Erreur lecture démarrage avec la session :', error);
  }
}

/**
 * The page's copy of the stored settings, the game folders, the emulator overrides and the saves
 * size, loaded at mount, each with the state of its read (`settingsRead`, …) and a retry.
 * `saveSetting` shows a value at once and stores it. When the latest save of a key fails, the key
 * shows the stored value again and an error toast says why. `saveFailed` tells whether the last
 * change made on the page (`reportSave` is told of the ones made elsewhere) could not be stored.
 */
export function useSettingsData() {
  const { addToast } = useToast();
  const [settings, setSettings] = useState(() => new Map());
  const [settingsRead, setSettingsRead] = useState(reading);
  const stored = useRef(new Map());
  const latestSave = useRef(new Map());
  const [folders, setFolders] = useState([]);
  const [overrides, setOverrides] = useState([]);
  const [overridesRead, setOverridesRead] = useState(reading);
  const [savesSize, setSavesSize] = useState(0);
  const [savesSizeRead, setSavesSizeRead] = useState(reading);
  const [saveFailed, setSaveFailed] = useState(false);
  const foldersRef = useLatest(folders);

  const showFolders = useCallback(
    (list) => {
      foldersRef.current = list;
      setFolders(list);
    },
    [foldersRef],
  );

  const loadSettings = useCallback(async () => {
    try {
      const map = settingsMap(await commands.getSettings());
      await readStartup(map);
      stored.current = new Map(map);
      setSettings(map);
      showFolders(parseRomsFolders(map.get('roms_folder') ?? ''));
      setSettingsRead(readDone);
    } catch (error) {
      console.error('Erreur chargement réglages :', error);
      setSettingsRead(readFailed(error));
    }
  }, [showFolders]);

  const reloadOverrides = useCallback(
    () => readInto(commands.getEmulatorOverrides, setOverrides, setOverridesRead),
    [],
  );
  const loadSavesSize = useCallback(() => readInto(commands.getSavesFolderSize, setSavesSize, setSavesSizeRead), []);

  useEffect(() => {
    loadSettings();
    loadSavesSize();
    reloadOverrides();
  }, [loadSettings, loadSavesSize, reloadOverrides]);

  const retry = (setRead, load) => () => {
    setRead(reading);
    load();
  };

  const reportSave = useCallback((succeeded) => setSaveFailed(!succeeded), []);

  // `onRevert` is given the stored value (or undefined) when the control goes back to it.
  const saveSetting = useCallback(
    async (key, value, onRevert = () => {}) => {
      const save = (latestSave.current.get(key) ?? 0) + 1;
      latestSave.current.set(key, save);
      setSettings((current) => new Map(current).set(key, value));
      try {
        await commands.updateSetting(key, value);
        stored.current.set(key, value);
        reportSave(true);
      } catch (error) {
        console.error(`Erreur sauvegarde réglage ${key} :`, error);
        if (latestSave.current.get(key) !== save) return;
        setSettings((current) => withStoredValue(current, key, stored.current));
        onRevert(stored.current.get(key));
        reportSave(false);
        addToast('error', `Réglage non enregistré : ${String(error)}`);
      }
    },
    [addToast, reportSave],
  );

  const storeFolders = useCallback(
    (list) => {
      showFolders(list);
      saveSetting('roms_folder', JSON.stringify(list), (storedValue) =>
        showFolders(parseRomsFolders(storedValue ?? '')),
      );
    },
    [saveSetting, showFolders],
  );

  const setting = useCallback((key) => settings.get(key) ?? '', [settings]);

  return {
    setting,
    saveSetting,
    loadSettings,
    settingsRead,
    retrySettings: retry(setSettingsRead, loadSettings),
    folders,
    foldersRef,
    storeFolders,
    overrides,
    setOverrides,
    reloadOverrides,
    overridesRead,
    retryOverrides: retry(setOverridesRead, reloadOverrides),
    savesSize,
    savesSizeRead,
    retrySavesSize: retry(setSavesSizeRead, loadSavesSize),
    saveFailed,
    reportSave,
  };
}
