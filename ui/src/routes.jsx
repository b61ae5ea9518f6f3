// The route table: each screen is imported here once it exists. A path whose screen is
// null has no route yet and draws nothing.
import { ControllerMappingPage } from './pages/controllers/ControllerMappingPage.jsx';
import { LibraryPage } from './pages/library/LibraryPage.jsx';
import { SettingsPage } from './pages/settings/SettingsPage.jsx';
import { OnboardingPage } from './pages/setup/OnboardingPage.jsx';

export const routes = [
  { path: '/', Screen: LibraryPage },
  { path: '/stats', Screen: null },
  { path: '/settings', Screen: SettingsPage },
  { path: '/settings/controllers', Screen: ControllerMappingPage },
  { path: '/multiplayer', Screen: null },
  { path: '/multiplayer/create', Screen: null },
  { path: '/onboarding', Screen: OnboardingPage },
];
