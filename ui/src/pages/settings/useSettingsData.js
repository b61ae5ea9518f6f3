import { useCallback, useEffect, useRef, useState } from 'react';
import { useToast } from '../../components/ToastProvider.jsx';
import * as commands from '../../lib/commands.js';
import { parseRomsFolders } from '../../lib/romsFolder.js';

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

/**
 * The page's copy of the stored settings, the game folders, the emulator overrides and the saves
 * size, loaded at mount; `saveSetting` shows a value at once and stores it. When the latest save
 * of a key fails, the key shows the stored value again and an error toast says why.
 */
export function useSettingsData() {
  const { addToast } = useToast();
  const [settings, setSettings] = useState(() => new Map());
  const stored = useRef(new Map());
  const latestSave = useRef(new Map());
  const [folders, setFolders] = useState([]);
  const [overrides, setOverrides] = useState([]);
  const [savesSize, setSavesSize] = useState(0);
  const foldersRef = useRef(folders);
  foldersRef.current = folders;

  const loadSettings = useCallback(async () => {
    try {
      const map = settingsMap(await commands.getSettings());
      stored.current = new Map(map);
      setSettings(map);
      setFolders(parseRomsFolders(map.get('roms_folder') ?? ''));
    } catch (error) {
      console.error('Erreur chargement réglages :', error);
    }
  }, []);

  const reloadOverrides = useCallback(async () => {
    try {
      setOverrides(await commands.getEmulatorOverrides());
    } catch {
      // The current list stays.
    }
  }, []);

  useEffect(() => {
    loadSettings();
    commands.getSavesFolderSize().then(setSavesSize, () => setSavesSize(0));
    reloadOverrides();
  }, [loadSettings, reloadOverrides]);

  // `onRevert` is given the stored value (or undefined) when the control goes back to it.
  const saveSetting = useCallback(
    async (key, value, onRevert = () => {}) => {
      const save = (latestSave.current.get(key) ?? 0) + 1;
      latestSave.current.set(key, save);
      setSettings((current) => new Map(current).set(key, value));
      try {
        await commands.updateSetting(key, value);
        stored.current.set(key, value);
      } catch (error) {
        console.error(`Erreur sauvegarde réglage ${key} :`, error);
        if (latestSave.current.get(key) !== save) return;
        setSettings((current) => withStoredValue(current, key, stored.current));
        onRevert(stored.current.get(key));
        addToast('error', `Réglage non enregistré : ${String(error)}`);
      }
    },
    [addToast],
  );

  const showFolders = useCallback((list) => {
    foldersRef.current = list;
    setFolders(list);
  }, []);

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
    folders,
    foldersRef,
    storeFolders,
    overrides,
    setOverrides,
    reloadOverrides,
    savesSize,
  };
}
