import { useCallback, useEffect, useState } from 'react';
import { Route, Routes, useLocation } from 'react-router-dom';
import { hintsFor } from './components/ControllerHintLabels.js';
import { ControllerHintsBar } from './components/ControllerHintsBar.jsx';
import { DropOverlay } from './components/DropOverlay.jsx';
import { NoticeStrip } from './components/NoticeStrip.jsx';
import { ShortcutsPanel } from './components/ShortcutsPanel.jsx';
import { UpdateBanner } from './components/UpdateBanner.jsx';
import { useModalFocusTrap } from './hooks/modalFocus.js';
import { useDropImport } from './hooks/useDropImport.js';
import { useFirstRunRedirect } from './hooks/useFirstRunRedirect.js';
import {
  cycleConsoleFilter,
  goBack,
  toggleFavoriteOfFocusedGame,
  useGamepadNavigation,
} from './hooks/useGamepadNavigation.js';
import { useTheme } from './hooks/useTheme.js';
import { routes } from './routes.jsx';

// The pad's buttons beyond moving and confirming; the favourite button acts on the library only.
const everyScreen = {
  onBack: goBack,
  onFilterNext: () => cycleConsoleFilter(1),
  onFilterPrev: () => cycleConsoleFilter(-1),
};
const library = { ...everyScreen, onFavorite: toggleFavoriteOfFocusedGame };

function useShortcutsToggle() {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const onKeyDown = (event) => {
      if (event.ctrlKey && event.key === '/') {
        event.preventDefault();
        setOpen((current) => !current);
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);
  const close = useCallback(() => setOpen(false), []);
  return [open, close];
}

export function App() {
  useTheme();
  useFirstRunRedirect();
  const { pathname } = useLocation();
  useGamepadNavigation(pathname === '/' ? library : everyScreen);
  useModalFocusTrap();
  const { dragging, importing } = useDropImport();
  const [shortcutsOpen, closeShortcuts] = useShortcutsToggle();

  return (
    <div className="relative flex h-screen flex-col bg-korvane-bg pb-[var(--korvane-hints-height,0px)] text-korvane-text">
      {dragging || importing ? <DropOverlay importing={importing} /> : null}
      <UpdateBanner />
      {/* Screens fill what the update banner, the notices and the pad's hints bar leave, so none covers their
          controls. */}
      <div className="relative min-h-0 flex-1 overflow-auto">
        <Routes>
          {routes.map(({ path, Screen }) => (
            <Route key={path} path={path} element={<Screen />} />
          ))}
        </Routes>
      </div>
      <NoticeStrip />
      <ControllerHintsBar hints={hintsFor(pathname)} />
      <ShortcutsPanel open={shortcutsOpen} onClose={closeShortcuts} />
    </div>
  );
}
