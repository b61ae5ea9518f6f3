// The route table: every screen with its path. A path not listed here draws no screen.
import { ControllerMappingPage } from './pages/controllers/ControllerMappingPage.jsx';
import { LibraryPage } from './pages/library/LibraryPage.jsx';
import { HostGamePage } from './pages/multiplayer/HostGamePage.jsx';
import { MultiplayerPage } from './pages/multiplayer/MultiplayerPage.jsx';
import { SettingsPage } from './pages/settings/SettingsPage.jsx';
import { OnboardingPage } from './pages/setup/OnboardingPage.jsx';
import { StatsPage } from './pages/stats/StatsPage.jsx';

export const routes = [
  { path: '/', Screen: LibraryPage },
  { path: '/stats', Screen: StatsPage },
  { path: '/settings', Screen: SettingsPage },
  { path: '/settings/controllers', Screen: ControllerMappingPage },
  { path: '/multiplayer', Screen: MultiplayerPage },
  { path: '/multiplayer/create', Screen: HostGamePage },
  { path: '/onboarding', Screen: OnboardingPage },
];
