import { beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { useControllerStore } from '../stores/controllerStore.js';
import { contrastRatio } from '../themes/contrast.js';
import { genericHintLabels, playstationHintLabels, xboxHintLabels } from './ControllerHintLabels.js';
import { ControllerHintsBar } from './ControllerHintsBar.jsx';

const initial = useControllerStore.getState();
const store = () => useControllerStore.getState();
const connect = (guid, controllerType) => act(() => store().addController({ guid, name: guid, controllerType }));
const bar = () => screen.queryByRole('status', { name: 'Raccourcis manette' });
const caps = () => [...document.querySelectorAll('[data-hint-cap]')].map((cap) => cap.textContent);

beforeEach(() => useControllerStore.setState(initial, true));

describe('hints bar', () => {
  it('shows nothing without a pad and reads the default hints with one', () => {
    render(<ControllerHintsBar />);
    expect(bar()).toBeNull();
    connect('pad', 'xbox');
    expect(bar()).toHaveTextContent('ASélectionnerBRetourYFavoriLBFiltresRB');
  });

  it.each([
    ['xbox', ['A', 'B', 'Y', 'LB', 'RB']],
    ['8bitdo', ['A', 'B', 'Y', 'LB', 'RB']],
    ['switch', ['A', 'B', 'Y', 'LB', 'RB']],
    ['playstation', ['✕', '○', '△', 'L1', 'R1']],
    ['generic', ['1', '2', '4', 'L', 'R']],
    ['steam', ['1', '2', '4', 'L', 'R']],
    ['constructor', ['1', '2', '4', 'L', 'R']],
  ])('a %s pad shows its own caps', (type, expected) => {
    render(<ControllerHintsBar />);
    connect('pad', type);
    expect(caps()).toEqual(expected);
  });

  it('follows the last pad connected and disappears with the last pad', () => {
    render(<ControllerHintsBar />);
    connect('x', 'xbox');
    connect('p', 'playstation');
    expect(caps()).toEqual(['✕', '○', '△', 'L1', 'R1']);
    act(() => store().removeController('p'));
    expect(caps()).toEqual(['A', 'B', 'Y', 'LB', 'RB']);
    act(() => store().removeController('x'));
    expect(bar()).toBeNull();
  });

  it('sets no height of the page, coming or going: it lies in the room the notice strip keeps', () => {
    const page = () => document.documentElement.getAttribute('style') ?? '';
    const view = render(<ControllerHintsBar />);
    const before = page();
    connect('pad', 'xbox');
    expect(page()).toBe(before);
    expect(bar().className).not.toMatch(/\b(fixed|absolute)\b/);
    act(() => store().removeController('pad'));
    expect(page()).toBe(before);
    view.unmount();
  });

  it("names for confirm what the focused control's own hint says, and the screen's label elsewhere", () => {
    render(
      <>
        <ControllerHintsBar />
        <button type="button" data-pad-confirm-hint="Choisir, puis Rejoindre">
          Contra
        </button>
        <button type="button">Autre</button>
      </>,
    );
    connect('pad', 'xbox');
    const [chooser, other] = screen.getAllByRole('button');
    act(() => chooser.focus());
    expect(bar()).toHaveTextContent(/^AChoisir, puis RejoindreBRetour/);
    act(() => other.focus());
    expect(bar()).toHaveTextContent(/^ASélectionnerBRetour/);
  });

  it('skips hints whose key has no cap and leaves out empty labels', () => {
    render(
      <ControllerHintsBar
        hints={[
          { buttonKey: 'secondary', label: 'Détails' },
          { buttonKey: 'menu', label: 'Menu' },
          { buttonKey: 'confirm', label: '' },
        ]}
      />,
    );
    connect('pad', 'playstation');
    expect(bar()).toHaveTextContent(/^□Détails✕$/);
  });

  // A brand colour's label reads on it; a cap on a theme colour takes the theme's own label colours.
  it.each([
    ['xbox', xboxHintLabels],
    ['playstation', playstationHintLabels],
    ['generic', genericHintLabels],
  ])('draws every %s cap with a label colour that reads on its fill', (_, caps) => {
    const hex = (className, prefix) => className.match(new RegExp(`^${prefix}-\\[(#[0-9A-Fa-f]{6})\\]$`))?.[1];
    const themedPairs = {
      'bg-korvane-surface': 'text-korvane-text',
      'bg-korvane-accent-fill': 'text-korvane-on-accent',
    };
    const unreadable = Object.values(caps).flatMap(({ label, fill, ink }) => {
      if (Object.hasOwn(themedPairs, fill)) return ink === themedPairs[fill] ? [] : [`${label}: ${ink} on ${fill}`];
      const ratio = contrastRatio(ink === 'text-white' ? '#ffffff' : hex(ink, 'text'), hex(fill, 'bg'));
      return ratio >= 4.5 ? [] : [`${label}: ${ratio.toFixed(2)}:1`];
    });
    expect(unreadable).toEqual([]);
  });
});
