// The route table: every screen with its path and the pad buttons that act there, which the hints bar shows and
// the pad handling obeys. A path not listed here draws no screen.
import { backHints, libraryHints, selectHints } from './components/ControllerHintLabels.js';
import { ControllerMappingPage } from './pages/controllers/ControllerMappingPage.jsx';
import { LibraryPage } from './pages/library/LibraryPage.jsx';
import { HostGamePage } from './pages/multiplayer/HostGamePage.jsx';
import { MultiplayerPage } from './pages/multiplayer/MultiplayerPage.jsx';
import { SettingsPage } from './pages/settings/SettingsPage.jsx';
import { OnboardingPage } from './pages/setup/OnboardingPage.jsx';
import { StatsPage } from './pages/stats/StatsPage.jsx';

export const routes = [
  { path: '/', Screen: LibraryPage, hints: libraryHints },
  { path: '/stats', Screen: StatsPage, hints: backHints },
  { path: '/settings', Screen: SettingsPage, hints: backHints },
  { path: '/settings/controllers', Screen: ControllerMappingPage, hints: backHints },
  { path: '/multiplayer', Screen: MultiplayerPage, hints: backHints },
  { path: '/multiplayer/create', Screen: HostGamePage, hints: backHints },
  { path: '/onboarding', Screen: OnboardingPage, hints: selectHints },
];

/** The pad buttons that act on the screen at `pathname`; a path without a route offers confirm only. */
export function padHintsFor(pathname) {
  return routes.find(({ path }) => path === pathname)?.hints ?? selectHints;
}
