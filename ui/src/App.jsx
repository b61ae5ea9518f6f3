import { useCallback, useEffect, useMemo, useState } from 'react';
import { Route, Routes, useLocation } from 'react-router-dom';
import { DropOverlay } from './components/DropOverlay.jsx';
import { NOTICES_HEIGHT, NOTICES_HEIGHT_PROPERTY, NoticeStrip } from './components/NoticeStrip.jsx';
import { ShortcutsPanel } from './components/ShortcutsPanel.jsx';
import { useModalFocusTrap } from './hooks/modalFocus.js';
import { useDropImport } from './hooks/useDropImport.js';
import { useFirstRunRedirect } from './hooks/useFirstRunRedirect.js';
import { useHeldKeysStayPut } from './hooks/useHeldKeysStayPut.js';
import {
  cycleConsoleFilter,
  goBack,
  toggleFavoriteOfFocusedGame,
  useGamepadNavigation,
} from './hooks/useGamepadNavigation.js';
import { useTheme } from './hooks/useTheme.js';
import { padHintsFor, routes } from './routes.jsx';

// The pad's buttons beyond moving and confirming, each with the hint that offers it; a button acts only on the
// screens whose hints bar shows it (where back is not offered, it is Escape: it still closes dialogs and layers).
const offeredHandlers = [
  ['back', 'onBack', goBack],
  ['filter_next', 'onFilterNext', () => cycleConsoleFilter(1)],
  ['filter_prev', 'onFilterPrev', () => cycleConsoleFilter(-1)],
  ['favorite', 'onFavorite', toggleFavoriteOfFocusedGame],
];

function padHandlersFor(hints) {
  const offered = new Set(hints.map(({ buttonKey }) => buttonKey));
  const handlers = {};
  for (const [buttonKey, name, handler] of offeredHandlers) if (offered.has(buttonKey)) handlers[name] = handler;
  return handlers;
}

const noticesRoom = { [NOTICES_HEIGHT_PROPERTY]: NOTICES_HEIGHT };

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
  const hints = padHintsFor(pathname);
  const padHandlers = useMemo(() => padHandlersFor(hints), [hints]);
  useGamepadNavigation(padHandlers);
  useModalFocusTrap();
  useHeldKeysStayPut();
  const { dragging, importing } = useDropImport();
  const [shortcutsOpen, closeShortcuts] = useShortcutsToggle();

  return (
    <div style={noticesRoom} className="relative flex h-screen flex-col bg-korvane-bg text-korvane-text">
      {dragging || importing ? <DropOverlay importing={importing} /> : null}
      {/* Screens fill what the notice strip leaves, so nothing covers their controls; its room is kept while it is
          empty, so nothing moves when the pad's hints, the update notice or a notice come or go. */}
      <div className="relative min-h-0 flex-1 overflow-auto">
        <Routes>
          {routes.map(({ path, Screen }) => (
            <Route key={path} path={path} element={<Screen />} />
          ))}
        </Routes>
      </div>
      <NoticeStrip hints={hints} />
      <ShortcutsPanel open={shortcutsOpen} onClose={closeShortcuts} />
    </div>
  );
}
