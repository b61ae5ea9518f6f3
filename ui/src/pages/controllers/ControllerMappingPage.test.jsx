import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router-dom';
import { backend } from '../../test/fakeKorvane.js';
import { ToastProvider } from '../../components/ToastProvider.jsx';
import { useModalFocusTrap } from '../../hooks/modalFocus.js';
import { useGamepadNavigation } from '../../hooks/useGamepadNavigation.js';
import { useControllerStore } from '../../stores/controllerStore.js';
import { ControllerMappingPage } from './ControllerMappingPage.jsx';

vi.mock('../../lib/korvane.js', () => import('../../test/fakeKorvane.js'));

const initialControllers = useControllerStore.getState();
const defaults = ['A / ✕', 'B / ○', 'Y / △', 'X / □', 'Start', 'LB / L1', 'RB / R1'];
const ROLES = ['Confirmer', 'Retour', 'Favori', 'Action secondaire', 'Menu', 'Filtre précédent', 'Filtre suivant'];
const stored = {
  confirm: 'East',
  back: 'South',
  favorite: 'North',
  secondary: 'West',
  menu: 'Select',
  filter_prev: 'LeftTrigger2',
  filter_next: 'Paddle1',
};
const profile = (id, guid, name, type, mapping = null) => ({ id, guid, name, controller_type: type, mapping });

let currentPath;
function LocationProbe() {
  currentPath = useLocation().pathname;
  return null;
}

// The root's pad navigation and focus trap, as the application mounts them.
function PadNavigation() {
  useGamepadNavigation();
  useModalFocusTrap();
  return null;
}

async function renderPage({ withPadNavigation = false } = {}) {
  const view = render(
    <MemoryRouter initialEntries={['/settings', '/settings/controllers']} initialIndex={1}>
      <ToastProvider>
        <ControllerMappingPage />
      </ToastProvider>
      <LocationProbe />
      {withPadNavigation ? <PadNavigation /> : null}
    </MemoryRouter>,
  );
  await act(() => vi.advanceTimersByTimeAsync(0));
  return view;
}

const connect = (guid, name, controllerType) =>
  act(() => useControllerStore.getState().addController({ guid, name, controllerType }));
const press = (button, action = 'action_confirm') =>
  act(() => backend.emit('controller_input', { action, button, value: 1 }));
const dialog = () => screen.queryByRole('dialog', { name: 'Remapping manette' });
const roleRow = (label) => within(dialog()).getByText(label, { selector: 'li > span' }).closest('li');
const roleButton = (label) => within(roleRow(label)).getByRole('button');
const assignments = () => ROLES.map((label) => roleButton(label).textContent);
const openEditor = (padName) => {
  const pad = within(screen.getByRole('region', { name: 'Connectées maintenant' }))
    .getByText(padName)
    .closest('li');
  act(() => fireEvent.click(within(pad).getByRole('button', { name: 'Reconfigurer' })));
};
const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers();
  backend.reset();
  useControllerStore.setState(initialControllers, true);
  backend.on('get_controller_profiles', () => []);
});
afterEach(() => vi.useRealTimers());

describe('controller mapping page', () => {
  it('shows the empty state and no profile section without pads or profiles', async () => {
    await renderPage();
    expect(screen.getByRole('heading', { name: 'Manettes' })).toBeInTheDocument();
    expect(screen.getByText('Aucune manette détectée')).toBeInTheDocument();
    expect(screen.getByText('Branchez une manette USB ou appairez-la en Bluetooth')).toBeInTheDocument();
    expect(screen.queryByText('Profils sauvegardés')).toBeNull();
    expect(backend.calls('get_controller_profiles')).toEqual([{}]);
    expect(backend.calls('get_connected_controllers')).toEqual([]);
  });

  it('lists connected pads and stored profiles, marking those connected now', async () => {
    backend.on('get_controller_profiles', () => [
      profile(2, 'g-away', 'Arcade Stick', 'generic'),
      profile(1, 'g-here', 'DualSense', 'playstation'),
    ]);
    connect('g-here', 'DualSense', 'playstation');
    await renderPage();
    const pad = screen.getByRole('button', { name: 'Reconfigurer' }).closest('li');
    expect(pad).toHaveTextContent('DualSensePlaystation • ConnectéeActive');
    const rows = within(screen.getByRole('region', { name: 'Profils sauvegardés' })).getAllByRole('listitem');
    expect(rows.map((row) => [row.textContent, within(row).queryByLabelText('Connectée') !== null])).toEqual([
      ['Arcade StickGeneric', false],
      ['DualSensePlaystation', true],
    ]);
    expect(screen.queryByText('Aucune manette détectée')).toBeNull();
  });

  it('goes back one step', async () => {
    await renderPage();
    act(() => fireEvent.click(screen.getByRole('button', { name: 'Retour' })));
    expect(currentPath).toBe('/settings');
  });

  it.each([
    ['without a stored profile', [], defaults],
    ['whose profile has no mapping', [profile(1, 'g1', 'Pad', 'xbox')], defaults],
    [
      'with a stored mapping',
      [profile(1, 'g1', 'Pad', 'xbox', stored)],
      ['B / ○', 'A / ✕', 'Y / △', 'X / □', 'Select', 'LT / L2', 'Paddle1'],
    ],
  ])('opens the editor of a pad %s', async (_, profiles, expected) => {
    backend.on('get_controller_profiles', () => profiles);
    connect('g1', 'Pad', 'xbox');
    await renderPage();
    openEditor('Pad');
    expect(dialog()).toHaveAttribute('aria-modal', 'true');
    expect(assignments()).toEqual(expected);
  });

  it('captures the next press from any pad, ignoring D-pad and stick moves, and ends 500 ms later', async () => {
    connect('g1', 'Pad', 'xbox');
    await renderPage();
    openEditor('Pad');
    act(() => fireEvent.click(roleButton('Menu')));
    expect(roleButton('Menu')).toHaveTextContent('Appuie sur un bouton...');
    expect(roleRow('Menu')).toHaveClass('bg-korvane-accent/10');
    expect(backend.listenerCount('controller_input')).toBe(1);
    press('DPadDown', 'navigation_down');
    press('Stick_navigation_left', 'navigation_left');
    expect(roleButton('Menu')).toHaveTextContent('Appuie sur un bouton...');
    press('L3+R3', 'overlay_toggle');
    expect(roleButton('Menu')).toHaveTextContent('✓ L3+R3');
    await settle(499);
    expect(roleButton('Menu')).toHaveTextContent('✓ L3+R3');
    await settle(1);
    expect(assignments()[4]).toBe('L3+R3');
    expect(backend.listenerCount('controller_input')).toBe(0);
  });

  it('switching the capture to another role captures only that role', async () => {
    connect('g1', 'Pad', 'xbox');
    await renderPage();
    openEditor('Pad');
    act(() => fireEvent.click(roleButton('Confirmer')));
    act(() => fireEvent.click(roleButton('Favori')));
    expect(roleButton('Confirmer')).toHaveTextContent('A / ✕');
    press('West', 'action_secondary');
    await settle(100);
    act(() => fireEvent.click(roleButton('Menu')));
    expect(roleButton('Favori')).toHaveTextContent(/^X \/ □$/);
    expect(roleButton('Menu')).toHaveTextContent('Appuie sur un bouton...');
    await settle(400);
    expect(assignments().slice(0, 5)).toEqual(['A / ✕', 'B / ○', 'X / □', 'X / □', 'Start']);
  });

  it('a second press within 500 ms overwrites the role; the first press still ends the capture', async () => {
    connect('g1', 'Pad', 'xbox');
    await renderPage();
    openEditor('Pad');
    act(() => fireEvent.click(roleButton('Retour')));
    press('North', 'action_favorite');
    await settle(300);
    press('RightTrigger', 'filter_next');
    expect(roleButton('Retour')).toHaveTextContent('✓ RB / R1');
    await settle(200);
    expect(roleButton('Retour')).toHaveTextContent(/^RB \/ R1$/);
  });

  it('saves the whole mapping, reloads the profiles and closes', async () => {
    backend.on('save_controller_mapping', () => null);
    connect('g1', 'Pad', 'xbox');
    await renderPage();
    openEditor('Pad');
    act(() => fireEvent.click(roleButton('Confirmer')));
    press('East', 'action_back');
    await settle(500);
    act(() => fireEvent.click(within(dialog()).getByRole('button', { name: 'Sauvegarder' })));
    await settle();
    expect(backend.calls('save_controller_mapping')).toEqual([
      {
        guid: 'g1',
        mapping: {
          confirm: 'East',
          back: 'East',
          favorite: 'North',
          secondary: 'West',
          menu: 'Start',
          filter_prev: 'LeftTrigger',
          filter_next: 'RightTrigger',
        },
      },
    ]);
    expect(backend.calls('get_controller_profiles')).toHaveLength(2);
    expect(dialog()).toBeNull();
  });

  it('keeps the editor open with its changes when saving is refused, and says why', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('save_controller_mapping', ({ guid }) => {
      throw `Manette ${guid} introuvable en DB`;
    });
    connect('g1', 'Pad', 'xbox');
    await renderPage();
    openEditor('Pad');
    act(() => fireEvent.click(roleButton('Menu')));
    press('Select');
    await settle(500);
    act(() => fireEvent.click(within(dialog()).getByRole('button', { name: 'Sauvegarder' })));
    await settle();
    expect(log).toHaveBeenCalledWith('Erreur sauvegarde mapping :', 'Manette g1 introuvable en DB');
    expect(screen.getByRole('alert')).toHaveTextContent('Manette g1 introuvable en DB');
    expect(assignments()[4]).toBe('Select');
    expect(backend.calls('get_controller_profiles')).toHaveLength(1);
    log.mockRestore();
  });

  it.each([
    ['Annuler', () => fireEvent.click(within(dialog()).getByRole('button', { name: 'Annuler' }))],
    ['its close button', () => fireEvent.click(within(dialog()).getByRole('button', { name: 'Fermer' }))],
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
  ])('%s closes the editor without sending; reopening starts from the stored mapping', async (_, close) => {
    connect('g1', 'Pad', 'xbox');
    await renderPage();
    openEditor('Pad');
    act(() => fireEvent.click(roleButton('Confirmer')));
    press('North');
    await settle(500);
    act(close);
    expect(dialog()).toBeNull();
    openEditor('Pad');
    expect(assignments()).toEqual(defaults);
    expect(backend.calls('save_controller_mapping')).toEqual([]);
  });

  it("takes the pad's Back press as the button while a role waits, and a key's Escape as the end of the wait", async () => {
    backend.on('get_connected_controllers', () => []);
    connect('g1', 'Pad', 'xbox');
    await renderPage({ withPadNavigation: true });
    openEditor('Pad');
    act(() => fireEvent.click(roleButton('Favori')));
    press('East', 'action_back');
    expect(dialog()).not.toBeNull();
    await settle(500);
    expect(assignments()[2]).toBe('B / ○');

    // The pad went away while a role waits: Escape ends the wait, and only the next one closes the editor.
    act(() => fireEvent.click(roleButton('Menu')));
    expect(roleButton('Menu')).toHaveTextContent('Appuie sur un bouton...');
    act(() => fireEvent.keyDown(window, { key: 'Escape' }));
    expect(roleButton('Menu')).toHaveTextContent('Start');
    expect(dialog()).not.toBeNull();
    act(() => fireEvent.keyDown(window, { key: 'Escape' }));
    expect(dialog()).toBeNull();
  });

  it('keeps pad focus in the editor: it starts on the first role, and confirm captures instead of leaving', async () => {
    backend.on('get_connected_controllers', () => []);
    connect('g1', 'Pad', 'xbox');
    await renderPage({ withPadNavigation: true });
    screen.getByRole('button', { name: 'Retour' }).focus();
    openEditor('Pad');
    await settle();
    expect(document.activeElement).toBe(roleButton('Confirmer'));
    act(() => screen.getByRole('button', { name: 'Retour' }).focus());
    expect(document.activeElement).toBe(roleButton('Confirmer'));
    press('South');
    expect(currentPath).toBe('/settings/controllers');
    expect(roleButton('Confirmer')).toHaveTextContent('Appuie sur un bouton...');
    press('West', 'action_secondary');
    await settle(500);
    expect(assignments()[0]).toBe('X / □');
  });

  it('captures nothing while the window does not have focus', async () => {
    connect('g1', 'Pad', 'xbox');
    await renderPage();
    openEditor('Pad');
    act(() => fireEvent.click(roleButton('Menu')));
    const unfocused = vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    press('West', 'action_secondary');
    unfocused.mockRestore();
    await settle(500);
    expect(roleButton('Menu')).toHaveTextContent('Appuie sur un bouton...');
  });

  it('logs a failed profile load and keeps the list', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('get_controller_profiles', () => {
      throw 'Erreur lock DB : poisoned';
    });
    await renderPage();
    expect(log).toHaveBeenCalledWith('Erreur chargement profils :', 'Erreur lock DB : poisoned');
    expect(screen.queryByText('Profils sauvegardés')).toBeNull();
    log.mockRestore();
  });

  it('stops listening for presses when it goes away during a capture', async () => {
    connect('g1', 'Pad', 'xbox');
    const view = await renderPage();
    openEditor('Pad');
    act(() => fireEvent.click(roleButton('Menu')));
    expect(backend.listenerCount('controller_input')).toBe(1);
    view.unmount();
    await settle();
    expect(backend.listenerCount('controller_input')).toBe(0);
  });
});
