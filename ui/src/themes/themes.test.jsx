import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook, waitFor } from '@testing-library/react';
import { backend } from '../test/fakeKorvane.js';
import { useTheme } from '../hooks/useTheme.js';
import { contrastRatio, mix, relativeLuminance } from './contrast.js';
import {
  applyTheme,
  derivedTextContrast,
  findTheme,
  fixedDarkSurface,
  forcedFills,
  minimumTextContrast,
  themeCatalog,
  themeState,
} from './themes.js';

vi.mock('../lib/korvane.js', () => import('../test/fakeKorvane.js'));

const root = () => document.documentElement;
const rootProperty = (name) => root().style.getPropertyValue(name);
const settingsWithTheme = (value) => [
  { key: 'language', value: 'fr' },
  ...(value === undefined ? [] : [{ key: 'theme', value }]),
];

beforeEach(() => {
  backend.reset();
  root().removeAttribute('data-theme');
  root().removeAttribute('data-tone');
  root().removeAttribute('style');
  document.body.removeAttribute('style');
});

describe('theme catalogue', () => {
  it('holds sixteen themes with every variable, "dark" first', () => {
    expect(themeCatalog.map((theme) => theme.id)).toEqual([
      'dark',
      'oled',
      'crt',
      'famicom',
      'gameboy',
      'sega',
      'light',
      'synthwave',
      'playstation',
      'xbox',
      'rapture',
      'kawaii',
      'hacking',
      'discord',
      'apple',
      'netflix',
    ]);
    for (const theme of themeCatalog) {
      expect(Object.keys(theme.vars)).toHaveLength(14);
      expect(theme.vars['--body-bg']).toBe(theme.vars['--bg']);
    }
  });

  it('falls back to the first theme for an unknown id', () => {
    expect(findTheme('xbox').id).toBe('xbox');
    expect(findTheme('nope').id).toBe('dark');
    expect(findTheme(undefined).id).toBe('dark');
  });

  it('puts a theme into force on the root element and the body', () => {
    applyTheme(findTheme('light'));
    expect(root().getAttribute('data-theme')).toBe('light');
    expect({
      bg: rootProperty('--korvane-bg'),
      accent: rootProperty('--accent-color'),
      hover: rootProperty('--accent-hover'),
      track: rootProperty('--scrollbar-track'),
      thumb: rootProperty('--scrollbar-thumb'),
      font: rootProperty('--font'),
      textGlow: rootProperty('--text-glow'),
    }).toEqual({
      bg: '#f4f4f8',
      accent: '#6366f1',
      hover: '#4f46e5',
      track: '#e8e8f0',
      thumb: '#c8c8dc',
      font: 'Inter, system-ui, sans-serif',
      textGlow: 'none',
    });
    expect(document.body.style.backgroundColor).toBe('rgb(244, 244, 248)');
    expect(document.body.style.color).toBe('rgb(26, 26, 46)');
  });
});

describe('contrast ratio', () => {
  it.each([
    ['#000000', '#ffffff', 21],
    ['#fff', '#000', 21],
    ['#777777', '#ffffff', 4.48],
    ['#1a1a2e', '#141418', 1.08],
  ])('%s on %s is %s:1', (first, second, ratio) => {
    expect(contrastRatio(first, second)).toBeCloseTo(ratio, 2);
  });
});

const stylesheet = readFileSync(fileURLToPath(import.meta.url).replace(/[^/]+$/, 'index.css'), 'utf8');

describe('readable colours', () => {
  const ids = themeCatalog.map((theme) => theme.id);
  const worstOn = (colour, grounds) => Math.min(...grounds.map((ground) => contrastRatio(colour, ground)));
  const tinted = (grounds, accent) =>
    grounds.flatMap((ground) => [0.1, 0.15, 0.2].map((share) => mix(ground, accent, share)));

  it('aims derived colours above the minimum, so that compositing never takes them under it', () => {
    expect(derivedTextContrast).toBeGreaterThanOrEqual(minimumTextContrast + 0.1);
  });

  it.each(ids)('gives text colours that read on every surface and every tint over it under "%s"', (id) => {
    const { vars } = findTheme(id);
    applyTheme(findTheme(id));
    const forced = forcedFills[id] ?? [];
    const themed = [vars['--bg'], vars['--surface'], vars['--card'], ...forced];
    const fixed = [fixedDarkSurface, rootProperty('--fixed-surface'), rootProperty('--fixed-card'), ...forced];
    // The surfaces with the gradient stops forced on them, and the accent's tints over each of them.
    const themedGrounds = [...themed, ...tinted(themed, vars['--accent'])];
    const fixedGrounds = [...fixed, ...tinted(fixed, vars['--accent'])];
    const inks = ['text', 'muted', 'accent-text', 'success-text', 'danger-text', 'warning-text', 'info-text'];
    for (const ink of inks) {
      const property = ink === 'text' || ink === 'muted' ? `--korvane-${ink}` : `--${ink}`;
      expect(worstOn(rootProperty(property), themedGrounds), property).toBeGreaterThanOrEqual(derivedTextContrast);
      const fixedProperty = `--fixed-${ink}`;
      expect(worstOn(rootProperty(fixedProperty), fixedGrounds), fixedProperty).toBeGreaterThanOrEqual(
        derivedTextContrast,
      );
    }
  });

  it('reads the statistics initials (accent text on its tint over a card) with the margin in every theme', () => {
    const failing = themeCatalog.flatMap((theme) => {
      applyTheme(theme);
      const cards = [theme.vars['--card'], ...(forcedFills[theme.id] ?? [])];
      const ratio = worstOn(rootProperty('--accent-text'), tinted(cards, theme.vars['--accent']));
      return ratio >= derivedTextContrast ? [] : [`${theme.id} ${ratio.toFixed(3)}`];
    });
    expect(failing).toEqual([]);
  });

  it('keeps a theme colour that already reads and moves one that does not toward the theme text', () => {
    applyTheme(findTheme('dark'));
    expect(rootProperty('--korvane-text')).toBe('#ededef');
    applyTheme(findTheme('oled'));
    // #555555 on #101010 is 2.5:1: made lighter, still a grey.
    expect(rootProperty('--korvane-muted')).toMatch(/^#([0-9a-f]{2})\1\1$/);
    applyTheme(findTheme('hacking'));
    expect(rootProperty('--accent-text')).toBe('#00ff41');
    applyTheme(findTheme('apple'));
    // A light theme's accent text gets darker, never lighter.
    expect(relativeLuminance(rootProperty('--accent-text'))).toBeLessThan(relativeLuminance('#0a84ff'));
  });

  it.each(ids)('gives accent buttons a fill and a label that read together under "%s"', (id) => {
    const accent = findTheme(id).vars['--accent'];
    applyTheme(findTheme(id));
    const [fill, label] = [rootProperty('--accent-fill'), rootProperty('--on-accent')];
    expect(contrastRatio(label, fill)).toBeGreaterThanOrEqual(derivedTextContrast);
    // A fill is the accent, or the accent a little darker under white labels.
    if (fill !== accent) {
      expect(label).toBe('#ffffff');
      expect(contrastRatio(fill, accent)).toBeLessThan(1.5);
    }
  });

  it('keeps white labels where the accent allows them and dark ones on the bright accents', () => {
    const labels = Object.fromEntries(
      ['dark', 'light', 'apple', 'synthwave', 'oled', 'rapture', 'kawaii', 'gameboy'].map((id) => {
        applyTheme(findTheme(id));
        return [id, rootProperty('--on-accent')];
      }),
    );
    expect(labels).toEqual({
      dark: '#ffffff',
      light: '#ffffff',
      apple: '#ffffff',
      synthwave: '#ffffff',
      oled: '#000000',
      rapture: '#020e18',
      kawaii: '#3d1a30',
      gameboy: '#0f380f',
    });
  });

  it('knows every colour the stylesheet forces on cards and surfaces', () => {
    const forced = {};
    for (const [, id, surface, colours] of stylesheet.matchAll(
      /\[data-theme="(\w+)"\] \.bg-korvane-(card|surface) \{\s*background: linear-gradient\([^,]+,([^)]*)\)/g,
    )) {
      const { vars } = findTheme(id);
      const own = colours.split(',').map((colour) => colour.trim());
      forced[id] = [...(forced[id] ?? []), ...own.filter((colour) => colour !== vars[`--${surface}`])];
    }
    expect(Object.keys(forced).length).toBeGreaterThan(3);
    expect(forced).toEqual(forcedFills);
  });

  it("sets in the stylesheet's defaults what applyTheme sets for the default theme", () => {
    const rootRule = stylesheet.match(/\n:root \{([^}]*)\}/)[1];
    const defaults = Object.fromEntries(
      [...rootRule.matchAll(/(--[\w-]+): ([^;]+);/g)].map(([, name, value]) => [name, value]),
    );
    const { properties } = themeState(findTheme('dark'));
    const colours = Object.entries(properties).filter(([name]) => !['--glow', '--font', '--text-glow'].includes(name));
    expect(defaults).toEqual(Object.fromEntries(colours));
  });

  it('gives light themes the default dark neutrals and lets dark themes keep their own', () => {
    const neutrals = (id) => {
      applyTheme(findTheme(id));
      return ['--fixed-text', '--fixed-surface', '--fixed-border'].map(rootProperty);
    };
    const darkDefaults = ['#ededef', '#19191d', '#27272c'];
    for (const id of ['light', 'kawaii', 'apple']) expect(neutrals(id)).toEqual(darkDefaults);
    expect(neutrals('crt')).toEqual(['#88ff88', '#081508', '#163016']);
    expect(neutrals('sega')).toEqual(['#b8d8ff', '#081424', '#142a50']);
  });

  it('marks the themes with a light background for their tinted texts', () => {
    const light = themeCatalog.filter((theme) => {
      applyTheme(theme);
      return root().getAttribute('data-tone') === 'light';
    });
    expect(light.map((theme) => theme.id)).toEqual(['light', 'kawaii', 'apple']);
    expect(root().getAttribute('data-tone')).toBe('dark');
  });
});

// Every screen's source, its tests left out.
const screenSources = import.meta.glob(['../**/*.jsx', '!../**/*.test.jsx'], {
  query: '?raw',
  import: 'default',
  eager: true,
});

const matchesIn = (sources, pattern) =>
  Object.entries(sources).flatMap(([file, text]) => [...text.matchAll(pattern)].map((match) => `${file}: ${match[0]}`));

describe('corners', () => {
  // Themes change the radius steps, so a corner drawn with a fixed length would ignore them.
  it('take a themed radius step in every screen', () => {
    expect(Object.keys(screenSources).length).toBeGreaterThan(20);
    expect(matchesIn(screenSources, /rounded(?:-[trblse]{1,2})?-\[[^\]]+\]/g)).toEqual([]);
  });
});

describe('colours', () => {
  // A colour written out in a screen escapes the themes; a fixed one is a token of index.css as well.
  const hexColour = /#(?:[0-9a-f]{8}|[0-9a-f]{6}|[0-9a-f]{3,4})(?![0-9a-z])/gi;
  const tokenNames = new Set([...stylesheet.matchAll(/--color-korvane-([a-z0-9-]+):/g)].map((match) => match[1]));

  it.each([
    ['bg-[#F59E0B]/20 text-korvane-warning', ['#F59E0B']],
    ["{ color: '#fff', background: '#0f0f12cc' }", ['#fff', '#0f0f12cc']],
    ['bg-[color-mix(in_srgb,#22c55e_10%,#141418)]', ['#22c55e', '#141418']],
    ['<a href="#details" className="bg-korvane-danger-tint/30">', []],
  ])('finds the written-out colours of %s', (source, found) => {
    expect(matchesIn({ source }, hexColour)).toEqual(found.map((colour) => `source: ${colour}`));
  });

  it('come from theme tokens in every screen', () => {
    expect(matchesIn(screenSources, hexColour)).toEqual([]);
  });

  it('draw the fixed panel in the colour its texts are made readable on', () => {
    expect(stylesheet).toContain(`--color-korvane-fixed-panel: ${fixedDarkSurface};`);
  });

  it('name only tokens that exist', () => {
    const unknown = matchesIn(screenSources, /(?<!-)-korvane-([a-z0-9-]+)/g).filter(
      (match) => !tokenNames.has(match.slice(match.indexOf('-korvane-') + '-korvane-'.length)),
    );
    expect(unknown).toEqual([]);
  });
});

describe('useTheme', () => {
  it.each([
    ['a stored theme', settingsWithTheme('synthwave'), 'synthwave', 'synthwave'],
    ['blanks only', settingsWithTheme('   '), 'dark', 'dark'],
    ['no row', settingsWithTheme(undefined), 'dark', 'dark'],
    ['an id no theme has', settingsWithTheme('neon'), 'neon', 'dark'],
  ])('reads %s', async (_, settings, expectedId, shownTheme) => {
    backend.on('get_settings', () => settings);
    const { result } = renderHook(() => useTheme());
    expect(result.current.themeId).toBe('dark');
    await waitFor(() => expect(result.current.themeId).toBe(expectedId));
    await waitFor(() => expect(root().getAttribute('data-theme')).toBe(shownTheme));
    expect(rootProperty('--korvane-bg')).toBe(findTheme(shownTheme).vars['--bg']);
  });

  it('applies "dark" silently when the settings cannot be read', async () => {
    const log = vi.spyOn(console, 'error');
    backend.on('get_settings', () => {
      throw 'Erreur lock DB : poisoned';
    });
    const { result } = renderHook(() => useTheme());
    await waitFor(() => expect(root().getAttribute('data-theme')).toBe('dark'));
    expect(result.current.themeId).toBe('dark');
    expect(log).not.toHaveBeenCalled();
  });

  it('applies a chosen theme at once and saves it, putting the stored one back when saving fails', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('get_settings', () => settingsWithTheme('dark'));
    backend.on('update_setting', () => {
      throw "Erreur update setting 'theme' : disk full";
    });
    const { result } = renderHook(() => useTheme());
    await waitFor(() => expect(root().getAttribute('data-theme')).toBe('dark'));
    const { setTheme } = result.current;
    let saving;
    act(() => {
      saving = setTheme('crt');
    });
    expect(root().getAttribute('data-theme')).toBe('crt');
    expect(result.current.themeId).toBe('crt');
    expect(result.current.setTheme).toBe(setTheme);
    expect(backend.calls('update_setting')).toEqual([{ key: 'theme', value: 'crt' }]);
    await act(() => expect(saving).rejects.toBe("Erreur update setting 'theme' : disk full"));
    expect(log).toHaveBeenCalledWith('Erreur sauvegarde thème :', "Erreur update setting 'theme' : disk full");
    expect(root().getAttribute('data-theme')).toBe('dark');
    expect(result.current.themeId).toBe('dark');
  });

  it('keeps the theme in force when the stored one cannot be read again', async () => {
    backend.on('get_settings', () => settingsWithTheme('kawaii'));
    const { result } = renderHook(() => useTheme());
    await waitFor(() => expect(result.current.read.status).toBe('ready'));
    backend.on('get_settings', () => {
      throw 'Erreur collect settings : database disk image is malformed';
    });
    await act(() => result.current.reload());
    expect(result.current.read).toEqual({
      status: 'failed',
      error: 'Erreur collect settings : database disk image is malformed',
    });
    expect(root().getAttribute('data-theme')).toBe('kawaii');
  });

  it('saves an unknown id while showing "dark"', async () => {
    backend.on('get_settings', () => settingsWithTheme('dark'));
    backend.on('update_setting', () => null);
    const { result } = renderHook(() => useTheme());
    await waitFor(() => expect(root().getAttribute('data-theme')).toBe('dark'));
    act(() => {
      result.current.setTheme('neon');
    });
    expect(result.current.themeId).toBe('neon');
    expect(root().getAttribute('data-theme')).toBe('dark');
    expect(backend.calls('update_setting')).toEqual([{ key: 'theme', value: 'neon' }]);
  });
});
