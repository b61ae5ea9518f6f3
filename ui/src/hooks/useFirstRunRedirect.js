import { useEffect, useState } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import { useLatest } from './useLatest.js';
import * as commands from '../lib/commands.js';

/** True when the settings hold no row `roms_folder` or an empty one; blanks and "[]" count as set. */
export function needsOnboarding(settings) {
  const row = settings.find((setting) => setting.key === 'roms_folder');
  return !row || row.value === '';
}

/** Sends a first start on "/" to the setup screen; runs until one check has finished. */
export function useFirstRunRedirect() {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const [finished, setFinished] = useState(false);
  const navigateRef = useLatest(navigate);

  useEffect(() => {
    if (finished) return;
    const startedOn = pathname;
    commands
      .getSettings()
      .then(
        (settings) => {
          if (needsOnboarding(settings) && startedOn === '/') navigateRef.current('/onboarding');
        },
        (error) => console.error('Erreur vérification onboarding :', error),
      )
      .finally(() => setFinished(true));
  }, [pathname, finished, navigateRef]);
}
