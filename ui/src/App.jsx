import { useCallback, useEffect, useState } from 'react';
import { Route, Routes } from 'react-router-dom';
import { ControllerHintsBar } from './components/ControllerHintsBar.jsx';
import { ControllerToastStack } from './components/ControllerToastStack.jsx';
import { DropOverlay } from './components/DropOverlay.jsx';
import { ShortcutsPanel } from './components/ShortcutsPanel.jsx';
import { UpdateBanner } from './components/UpdateBanner.jsx';
import { useModalFocusTrap } from './hooks/modalFocus.js';
import { useDropImport } from './hooks/useDropImport.js';
import { useFirstRunRedirect } from './hooks/useFirstRunRedirect.js';
import { cycleConsoleFilter, useGamepadNavigation } from './hooks/useGamepadNavigation.js';
import { useTheme } from './hooks/useTheme.js';
import { routes } from './routes.jsx';

const consoleCycling = {
  onFilterNext: () => cycleConsoleFilter(1),
  onFilterPrev: () => cycleConsoleFilter(-1),
};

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
  useGamepadNavigation(consoleCycling);
  useModalFocusTrap();
  const { dragging, importing } = useDropImport();
  const [shortcutsOpen, closeShortcuts] = useShortcutsToggle();

  return (
    <div className="relative flex h-screen flex-col bg-korvane-bg text-korvane-text">
      {dragging || importing ? <DropOverlay importing={importing} /> : null}
      <UpdateBanner />
      {/* Screens fill what the update banner and the pad's hints bar leave, so neither covers their controls. */}
      <div className="relative min-h-0 flex-1 overflow-auto pb-[var(--korvane-hints-height,0px)]">
        <Routes>
          {routes.map(({ path, Screen }) => (
            <Route key={path} path={path} element={<Screen />} />
          ))}
        </Routes>
      </div>
      <ControllerHintsBar />
      <ControllerToastStack />
      <ShortcutsPanel open={shortcutsOpen} onClose={closeShortcuts} />
    </div>
  );
}
