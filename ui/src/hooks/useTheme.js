import { useCallback, useEffect, useRef, useState } from 'react';
import * as commands from '../lib/commands.js';
import { readDone, readFailed, reading } from '../lib/readState.js';
import { applyTheme, defaultThemeId, findTheme } from '../themes/themes.js';

function storedThemeId(settings) {
  const value = settings.find((setting) => setting.key === 'theme')?.value;
  return typeof value === 'string' && value.trim() !== '' ? value : defaultThemeId;
}

const themeInForce = () => document.documentElement.hasAttribute('data-theme');

/**
 * Reads the stored theme once and applies it (`read` tells how the reading went, `reload` reads it
 * again); a failed reading keeps the theme in force, the default before any. `setTheme` applies and
 * saves another; when that save fails, the stored theme comes back and the promise rejects.
 */
export function useTheme() {
  const [themeId, setThemeId] = useState(defaultThemeId);
  const [read, setRead] = useState(reading);
  const storedId = useRef(defaultThemeId);
  const latestSave = useRef(0);

  const show = useCallback((id) => {
    applyTheme(findTheme(id));
    setThemeId(id);
  }, []);

  const reload = useCallback(async () => {
    try {
      const id = storedThemeId(await commands.getSettings());
      storedId.current = id;
      show(id);
      setRead(readDone);
    } catch (error) {
      if (!themeInForce()) applyTheme(findTheme(defaultThemeId));
      setRead(readFailed(error));
    }
  }, [show]);

  useEffect(() => {
    reload();
  }, [reload]);

  const setTheme = useCallback(
    async (id) => {
      latestSave.current += 1;
      const save = latestSave.current;
      show(id);
      try {
        await commands.updateSetting('theme', id);
        storedId.current = id;
      } catch (error) {
        console.error('Erreur sauvegarde thème :', error);
        if (save !== latestSave.current) return;
        // The theme in force outlives the page that chose it: it goes back even after the page is left.
        show(storedId.current);
        throw error;
      }
    },
    [show],
  );

  return { themeId, setTheme, read, reload };
}
