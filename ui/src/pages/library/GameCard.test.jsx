import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend } from '../../test/fakeKorvane.js';
import { GameCard } from './GameCard.jsx';
import { coverUrlCache, cacheCoverUrl } from './GameCardCache.js';
import { formatPlayTimeCompact } from './GameCardFormat.js';

vi.mock('../../lib/korvane.js', () => import('../../test/fakeKorvane.js'));

// A controllable IntersectionObserver: tests say when an element comes into view.
class FakeIntersectionObserver {
  static instances = new Set();
  constructor(callback, options) {
    this.callback = callback;
    this.options = options;
    this.elements = new Set();
    FakeIntersectionObserver.instances.add(this);
  }
  observe(element) {
    this.elements.add(element);
  }
  disconnect() {
    this.elements.clear();
    FakeIntersectionObserver.instances.delete(this);
  }
  static show(element) {
    for (const observer of [...FakeIntersectionObserver.instances]) {
      if (observer.elements.has(element)) observer.callback([{ target: element, isIntersecting: true }]);
    }
  }
  static watching(element) {
    return [...FakeIntersectionObserver.instances].some((observer) => observer.elements.has(element));
  }
}

const flush = () => act(async () => {});
const card = () => screen.getByRole('button');
const coverCalls = () => backend.calls('get_artwork_data_url');

beforeEach(() => {
  backend.reset();
  coverUrlCache.clear();
  FakeIntersectionObserver.instances.clear();
  vi.stubGlobal('IntersectionObserver', FakeIntersectionObserver);
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('coverUrlCache', () => {
  it('drops the first entry stored when the 301st arrives, even after a read', () => {
    for (let id = 1; id <= 300; id += 1) cacheCoverUrl(id, `data:${id}`);
    expect(coverUrlCache.get(1)).toBe('data:1');
    cacheCoverUrl(301, 'data:301');
    expect(coverUrlCache.size).toBe(300);
    expect(coverUrlCache.has(1)).toBe(false);
    expect(coverUrlCache.has(2)).toBe(true);
    expect(coverUrlCache.get(301)).toBe('data:301');
  });
});

describe('formatPlayTimeCompact', () => {
  it.each([
    [45, '45s'],
    [150, '2m'],
    [3600, '1h'],
    [3700, '1h1m'],
    [7260, '2h1m'],
  ])('%i seconds read %s', (seconds, text) => {
    expect(formatPlayTimeCompact(seconds)).toBe(text);
  });
});

describe('GameCard', () => {
  it('asks for its cover only once it is seen, then caches it for every later card', async () => {
    backend.on('get_artwork_data_url', () => 'data:image/webp;base64,AAAA');
    const { unmount } = render(<GameCard id={4} name="Zelda" consoleId="snes" />);
    const element = card();
    expect(FakeIntersectionObserver.watching(element)).toBe(true);
    expect([...FakeIntersectionObserver.instances][0].options).toEqual({ rootMargin: '300px' });
    await flush();
    expect(coverCalls()).toEqual([]);

    act(() => FakeIntersectionObserver.show(element));
    await flush();
    expect(coverCalls()).toEqual([{ gameId: 4 }]);
    expect(screen.getByRole('img', { name: 'Zelda' })).toHaveAttribute('src', 'data:image/webp;base64,AAAA');
    expect(FakeIntersectionObserver.watching(element)).toBe(false);
    unmount();

    render(<GameCard id={4} name="Zelda" consoleId="snes" />);
    await flush();
    expect(screen.getByRole('img', { name: 'Zelda' })).toBeInTheDocument();
    expect(FakeIntersectionObserver.instances.size).toBe(0);
    expect(coverCalls()).toHaveLength(1);
  });

  it('asks for its cover once its grid says it is shown, and not again as scrolling starts and stops', async () => {
    backend.on('get_artwork_data_url', () => null);
    const shown = (shownByGrid) => <GameCard id={4} name="Zelda" consoleId="snes" shownByGrid={shownByGrid} />;
    const { rerender } = render(shown(false));
    await flush();
    expect(FakeIntersectionObserver.instances.size).toBe(0);
    expect(coverCalls()).toEqual([]);
    rerender(shown(true));
    await flush();
    expect(coverCalls()).toEqual([{ gameId: 4 }]);
    rerender(shown(false));
    rerender(shown(true));
    await flush();
    expect(coverCalls()).toHaveLength(1);
    expect(FakeIntersectionObserver.instances.size).toBe(0);
  });

  it('asks again when the cover path changes while nothing is cached', async () => {
    backend.on('get_artwork_data_url', () => null);
    const { rerender } = render(<GameCard id={4} name="Zelda" consoleId="snes" />);
    act(() => FakeIntersectionObserver.show(card()));
    await flush();
    expect(screen.queryByRole('img')).toBeNull();
    expect(card()).toHaveTextContent('Zelda');
    backend.on('get_artwork_data_url', () => 'data:image/webp;base64,BBBB');
    rerender(<GameCard id={4} name="Zelda" consoleId="snes" artworkPath="/covers/4.webp" />);
    await flush();
    expect(coverCalls()).toHaveLength(2);
    expect(screen.getByRole('img')).toHaveAttribute('src', 'data:image/webp;base64,BBBB');
  });

  it('caches a late cover under its own game and does not show it on the next game', async () => {
    const answers = new Map();
    backend.pending('get_artwork_data_url', ({ args, resolve }) => answers.set(args.gameId, resolve));
    const { rerender } = render(<GameCard id={1} name="One" consoleId="snes" />);
    act(() => FakeIntersectionObserver.show(card()));
    await flush();
    rerender(<GameCard id={2} name="Two" consoleId="snes" />);
    await flush();
    await act(async () => answers.get(1)('data:one'));
    expect(coverUrlCache.get(1)).toBe('data:one');
    expect(screen.queryByRole('img')).toBeNull();
    await act(async () => answers.get(2)('data:two'));
    expect(screen.getByRole('img')).toHaveAttribute('src', 'data:two');
  });

  // A grid cell keeps its card when another game takes its place (a search, a filter).
  it("shows, once given another game, that game's cover or none at once, never the last game's", async () => {
    const answers = new Map();
    backend.pending('get_artwork_data_url', ({ args, resolve }) => answers.set(args.gameId, resolve));
    cacheCoverUrl(1, 'data:one');
    cacheCoverUrl(3, 'data:three');
    const shown = (id, name) => <GameCard id={id} name={name} consoleId="snes" shownByGrid />;
    const { rerender } = render(shown(1, 'One'));
    expect(screen.getByRole('img')).toHaveAttribute('src', 'data:one');
    rerender(shown(2, 'Two'));
    expect(screen.queryByRole('img')).toBeNull();
    await flush();
    await act(async () => answers.get(2)('data:two'));
    expect(screen.getByRole('img', { name: 'Two' })).toHaveAttribute('src', 'data:two');
    fireEvent.error(screen.getByRole('img'));
    expect(screen.queryByRole('img')).toBeNull();
    rerender(shown(3, 'Three'));
    expect(screen.getByRole('img', { name: 'Three' })).toHaveAttribute('src', 'data:three');
    await flush();
    expect(screen.getByRole('img', { name: 'Three' })).toHaveAttribute('src', 'data:three');
  });

  it('falls back to the placeholder when the image cannot be shown', async () => {
    cacheCoverUrl(4, 'data:broken');
    render(<GameCard id={4} name="Zelda" consoleId="snes" />);
    fireEvent.error(screen.getByRole('img'));
    expect(screen.queryByRole('img')).toBeNull();
    expect(card()).toHaveTextContent('Zelda');
  });

  it('ignores a rejected cover request', async () => {
    backend.on('get_artwork_data_url', () => {
      throw 'Erreur lecture jaquette : EIO';
    });
    render(<GameCard id={4} name="Zelda" consoleId="snes" />);
    act(() => FakeIntersectionObserver.show(card()));
    await flush();
    expect(screen.queryByRole('img')).toBeNull();
  });

  // A console without colours of its own gets the theme's text and page colours, reversed, which read together.
  it.each([
    ['gb', 'Game Boy', 'rgb(0, 0, 0)', 'rgb(139, 172, 15)'],
    ['md', 'Mega Drive', 'rgb(255, 255, 255)', 'rgb(0, 84, 166)'],
    ['ps2', 'PS2', 'var(--color-korvane-bg)', 'var(--color-korvane-text)'],
    ['psp', 'PSP', 'var(--color-korvane-bg)', 'var(--color-korvane-text)'],
  ])('draws the %s badge "%s"', (consoleId, label, color, background) => {
    render(<GameCard id={1} name="Game" consoleId={consoleId} />);
    const badge = screen.getByText(label);
    expect([badge.style.color, badge.style.background]).toEqual([color, background]);
  });

  it.each([
    [{ genre: 'RPG', year: 1994, playTime: 150 }, 'RPG·1994·2m'],
    [{ playTime: 150 }, '2m'],
    [{ genre: 'RPG', playTime: 0 }, 'RPG'],
    [{ year: 1994 }, '1994'],
  ])('writes the meta line of %o as %s', (props, text) => {
    const { container } = render(<GameCard id={1} name="Game" consoleId="snes" {...props} />);
    expect(container.querySelector('p + p').textContent).toBe(text);
  });

  it.each([
    ['warning', 'BIOS manquant : scph5501.bin', true],
    ['error', 'Core manquant : snes9x_libretro.so', true],
    ['ok', 'Prêt', false],
    [undefined, undefined, false],
  ])('shows a readiness badge for %s: %s', (status, detail, shown) => {
    const { container } = render(
      <GameCard id={1} name="Game" consoleId="snes" compatStatus={status} compatDetail={detail} />,
    );
    const badge = container.querySelector('[data-readiness]');
    if (shown) expect(badge).toHaveAttribute('title', detail);
    else expect(badge).toBeNull();
  });

  describe('input', () => {
    const handlers = () => ({ onPlay: vi.fn(), onToggleSelect: vi.fn() });

    it.each([
      ['a click', (element) => fireEvent.click(element)],
      ['Enter', (element) => fireEvent.keyDown(element, { key: 'Enter' })],
      ['Space', (element) => fireEvent.keyDown(element, { key: ' ' })],
    ])('%s opens the game, or toggles it in selection mode', (_, press) => {
      const first = handlers();
      const { rerender } = render(<GameCard id={9} name="Zelda" consoleId="snes" {...first} />);
      expect(card()).toHaveAccessibleName('Jouer à Zelda');
      press(card());
      expect(first.onPlay).toHaveBeenCalledWith(9);
      const second = handlers();
      rerender(<GameCard id={9} name="Zelda" consoleId="snes" isSelectionMode {...second} />);
      expect(card()).toHaveAccessibleName('Sélectionner Zelda');
      press(card());
      expect(second.onToggleSelect).toHaveBeenCalledWith(9);
      expect(second.onPlay).not.toHaveBeenCalled();
      rerender(<GameCard id={9} name="Zelda" consoleId="snes" isSelectionMode isSelected {...second} />);
      expect(card()).toHaveAccessibleName('Désélectionner Zelda');
    });

    describe('long press', () => {
      beforeEach(() => vi.useFakeTimers());
      afterEach(() => vi.useRealTimers());

      it('toggles once after 500 ms and swallows the mouse click that follows', () => {
        const calls = handlers();
        const { rerender } = render(<GameCard id={9} name="Zelda" consoleId="snes" {...calls} />);
        fireEvent.pointerDown(card(), { pointerType: 'mouse' });
        act(() => vi.advanceTimersByTime(499));
        expect(calls.onToggleSelect).not.toHaveBeenCalled();
        act(() => vi.advanceTimersByTime(1));
        expect(calls.onToggleSelect).toHaveBeenCalledTimes(1);
        rerender(<GameCard id={9} name="Zelda" consoleId="snes" isSelectionMode isSelected {...calls} />);
        fireEvent.pointerUp(card(), { pointerType: 'mouse' });
        fireEvent.click(card());
        expect(calls.onToggleSelect).toHaveBeenCalledTimes(1);
        expect(calls.onPlay).not.toHaveBeenCalled();
        fireEvent.click(card());
        expect(calls.onToggleSelect).toHaveBeenCalledTimes(2);
      });

      it.each([
        ['released', (element) => fireEvent.pointerUp(element)],
        ['left', (element) => fireEvent.pointerLeave(element)],
      ])('never toggles when %s before 500 ms', (_, end) => {
        const calls = handlers();
        render(<GameCard id={9} name="Zelda" consoleId="snes" {...calls} />);
        fireEvent.pointerDown(card(), { pointerType: 'mouse' });
        act(() => vi.advanceTimersByTime(300));
        end(card());
        act(() => vi.advanceTimersByTime(1000));
        expect(calls.onToggleSelect).not.toHaveBeenCalled();
        fireEvent.click(card());
        expect(calls.onPlay).toHaveBeenCalledTimes(1);
      });
    });
  });
});
