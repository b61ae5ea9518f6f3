import { useCallback, useEffect, useState } from 'react';
import * as commands from '../lib/commands.js';
import { applyTheme, defaultThemeId, findTheme } from '../themes/themes.js';

function storedThemeId(settings) {
  const value = settings.find((setting) => setting.key === 'theme')?.value;
  return typeof value === 'string' && value.trim() !== '' ? value : defaultThemeId;
}

/** Reads the stored theme once and applies it; `setTheme` applies and saves another. */
export function useTheme() {
  const [themeId, setThemeId] = useState(defaultThemeId);

  useEffect(() => {
    let current = true;
    commands.getSettings().then(
      (settings) => {
        if (!current) return;
        const id = storedThemeId(settings);
        setThemeId(id);
        applyTheme(findTheme(id));
      },
      () => {
        if (current) applyTheme(findTheme(defaultThemeId));
      },
    );
    return () => {
      current = false;
    };
  }, []);

  const setTheme = useCallback((id) => {
    applyTheme(findTheme(id));
    setThemeId(id);
    commands.updateSetting('theme', id).catch((error) => {
      console.error('Erreur sauvegarde thème :', error);
    });
  }, []);

  return { themeId, setTheme };
}
