// Shared set-up of the settings screen's component tests (the page module is the scripted fake).
import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation, useNavigate } from 'react-router-dom';
import { ToastProvider } from '../../components/ToastProvider.jsx';
import { backend } from '../../test/fakeKorvane.js';
import { SettingsPage } from './SettingsPage.jsx';

// Where the test's router is, and its way to another page (the settings shown again after leaving them).
export const location = { path: null, navigate: null };

function LocationProbe() {
  location.path = useLocation().pathname;
  location.navigate = useNavigate();
  return null;
}

/** Answers the loading commands: `settings` is an object of stored keys and values. */
// The autostart entry says what the stored setting says, unless `autostart` tells otherwise.
export function answerLoading({ settings = {}, overrides = [], savesSize = 0, autostart } = {}) {
  backend.on('get_settings', () => Object.entries(settings).map(([key, value]) => ({ key, value })));
  backend.on('get_autostart_active', () => autostart ?? settings.startup_with_windows === 'true');
  backend.on('update_setting', () => null);
  backend.on('get_saves_folder_size', () => savesSize);
  backend.on('get_emulator_overrides', () => structuredClone(overrides));
  backend.on('get_all_games', () => []);
  backend.on('get_running_jobs', () => []);
}

export async function renderSettings() {
  const view = render(
    <MemoryRouter initialEntries={['/settings']}>
      <ToastProvider>
        <Routes>
          <Route path="/settings" element={<SettingsPage />} />
          <Route path="*" element={null} />
        </Routes>
        <LocationProbe />
      </ToastProvider>
    </MemoryRouter>,
  );
  await settled();
  return view;
}

export const settled = () => act(async () => {});

export async function press(name) {
  await act(async () => fireEvent.click(screen.getByRole('button', { name })));
}

export async function openSection(label) {
  await press(label);
}

export async function type(element, value) {
  await act(async () => fireEvent.change(element, { target: { value } }));
}

export const toasts = () =>
  [...document.querySelectorAll('[data-toast]')].map((toast) => [toast.dataset.toast, toast.textContent]);

export const savedSettings = () => backend.calls('update_setting').map(({ key, value }) => [key, value]);
