import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook, waitFor } from '@testing-library/react';
import { backend } from '../test/fakeKorvane.js';
import { useTheme } from '../hooks/useTheme.js';
import { contrastRatio } from './contrast.js';
import {
  applyTheme,
  findTheme,
  fixedDarkSurface,
  minimumLargeTextContrast,
  minimumTextContrast,
  themeCatalog,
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

describe('readable colours', () => {
  it.each(themeCatalog.map((theme) => theme.id))('keeps text on the fixed dark surface readable under "%s"', (id) => {
    applyTheme(findTheme(id));
    expect(contrastRatio(rootProperty('--fixed-text'), fixedDarkSurface)).toBeGreaterThanOrEqual(minimumTextContrast);
    expect(contrastRatio(rootProperty('--fixed-muted'), fixedDarkSurface)).toBeGreaterThan(2);
  });

  it.each(themeCatalog.map((theme) => theme.id))(
    'gives labels on the accent a colour that reads there under "%s"',
    (id) => {
      applyTheme(findTheme(id));
      const label = rootProperty('--on-accent');
      expect(contrastRatio(label, findTheme(id).vars['--accent'])).toBeGreaterThanOrEqual(minimumLargeTextContrast);
      if (contrastRatio('#ffffff', findTheme(id).vars['--accent']) >= minimumLargeTextContrast)
        expect(label).toBe('#ffffff');
    },
  );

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

describe('corners', () => {
  // Themes change the radius steps, so a corner drawn with a fixed length would ignore them.
  const sources = import.meta.glob(['../**/*.jsx', '!../**/*.test.jsx'], {
    query: '?raw',
    import: 'default',
    eager: true,
  });

  it('take a themed radius step in every screen', () => {
    expect(Object.keys(sources).length).toBeGreaterThan(20);
    const fixed = Object.entries(sources).flatMap(([file, text]) =>
      [...text.matchAll(/rounded(?:-[trblse]{1,2})?-\[[^\]]+\]/g)].map((match) => `${file}: ${match[0]}`),
    );
    expect(fixed).toEqual([]);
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
