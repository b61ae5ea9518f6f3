import { beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, within } from '@testing-library/react';
import { useControllerStore } from '../stores/controllerStore.js';
import { ControllerToastStack } from './ControllerToastStack.jsx';

const initial = useControllerStore.getState();
const notice = (id, type, name) => ({ id, type, name, controllerType: 'xbox' });

beforeEach(() => useControllerStore.setState(initial, true));

describe('pad notices', () => {
  it('shows nothing without notices, then each notice oldest first with its title and pad name', () => {
    const view = render(<ControllerToastStack />);
    expect(view.container).toBeEmptyDOMElement();
    act(() => {
      useControllerStore.getState().addNotification(notice('connect-a-1', 'connected', 'Xbox Wireless Controller'));
      useControllerStore.getState().addNotification(notice('disconnect-b-2', 'disconnected', 'Manette'));
    });
    const alerts = screen.getAllByRole('alert');
    expect(alerts.map((alert) => alert.textContent)).toEqual([
      'Manette détectéeXbox Wireless Controller',
      'Manette déconnectéeManette',
    ]);
    expect(alerts[0].parentElement).toHaveAttribute('aria-live', 'polite');
    act(() => useControllerStore.getState().removeNotification('connect-a-1'));
    expect(within(view.container).getAllByRole('alert')).toHaveLength(1);
  });

  it('slides a notice in from the next animation frame', async () => {
    render(<ControllerToastStack />);
    act(() => useControllerStore.getState().addNotification(notice('connect-a-1', 'connected', 'Pad')));
    const alert = screen.getByRole('alert');
    expect(alert).toHaveClass('opacity-0', 'translate-x-8');
    await act(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done))));
    expect(alert).toHaveClass('opacity-100', 'translate-x-0');
  });
});
