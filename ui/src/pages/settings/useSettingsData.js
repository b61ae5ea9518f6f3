import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../lib/korvane.js';
import { parseRomsFolders } from '../../lib/romsFolder.js';

function settingsMap(rows) {
  const map = new Map();
  for (const { key, value } of rows) map.set(key, value);
  return map;
}

/**
 * The page's copy of the stored settings, the game folders, the emulator overrides and the saves
 * size, loaded at mount; `saveSetting` shows a value at once and stores it.
 */
export function useSettingsData() {
  const [settings, setSettings] = useState(() => new Map());
  const [folders, setFolders] = useState([]);
  const [overrides, setOverrides] = useState([]);
  const [savesSize, setSavesSize] = useState(0);
  const foldersRef = useRef(folders);
  foldersRef.current = folders;

  const loadSettings = useCallback(async () => {
    try {
      const map = settingsMap(await invoke('get_settings'));
      setSettings(map);
      setFolders(parseRomsFolders(map.get('roms_folder') ?? ''));
    } catch (error) {
      console.error('Erreur chargement réglages :', error);
    }
  }, []);

  const reloadOverrides = useCallback(async () => {
    try {
      setOverrides(await invoke('get_emulator_overrides'));
    } catch {
      // The current list stays.
    }
  }, []);

  useEffect(() => {
    loadSettings();
    invoke('get_saves_folder_size').then(setSavesSize, () => setSavesSize(0));
    reloadOverrides();
  }, [loadSettings, reloadOverrides]);

  const saveSetting = useCallback((key, value) => {
    setSettings((current) => new Map(current).set(key, value));
    invoke('update_setting', { key, value }).catch((error) => {
      console.error(`Erreur sauvegarde réglage ${key} :`, error);
    });
  }, []);

  const storeFolders = useCallback(
    (list) => {
      foldersRef.current = list;
      setFolders(list);
      saveSetting('roms_folder', JSON.stringify(list));
    },
    [saveSetting],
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
