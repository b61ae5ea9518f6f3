import { contrastRatio, mix, readableColour, relativeLuminance } from './contrast.js';
import { themeCatalog } from './themeCatalog.js';

export { themeCatalog };
export const defaultThemeId = 'dark';

// Root custom property <- theme variable, taken as the theme gives it.
const themedProperties = [
  ['--korvane-bg', '--bg'],
  ['--korvane-surface', '--surface'],
  ['--korvane-card', '--card'],
  ['--korvane-border', '--border'],
  ['--accent-color', '--accent'],
  ['--accent-hover', '--accent-hover'],
  ['--scrollbar-track', '--scrollbar-track'],
  ['--scrollbar-thumb', '--scrollbar-thumb'],
  ['--glow', '--glow'],
  ['--font', '--font'],
  ['--text-glow', '--text-glow'],
];

/** The background of the sidebar and the detail panel, the same in every theme. */
export const fixedDarkSurface = '#141418';
export const minimumTextContrast = 4.5;
/**
 * What derived text colours aim for: above the minimum, so that the browser's own rounding when it composites a
 * tint or a gradient never takes a text under it.
 */
export const derivedTextContrast = 4.6;

// The accent's translucent fills that text lies on (selected entries, tinted squares), over the page, its surfaces,
// the cards and the gradients forced on them.
const accentTints = [0.1, 0.15, 0.2];
// How much darker an accent fill may get so that white labels read on it; past that its labels turn dark.
const maximumFillDarkening = 0.15;

/** The far ends of the gradients the stylesheet forces on cards and surfaces under some themes. */
export const forcedFills = Object.freeze({
  famicom: ['#3e2c1c'],
  sega: ['#102040'],
  synthwave: ['#280c60', '#1c0648'],
  playstation: ['#0c1c60'],
  rapture: ['#0a2d45'],
});

// Status colours (success, danger, warning, information), each in a light shade for dark surfaces and a deep one for
// light surfaces, as the screens use them on their own tints.
const statusColours = {
  success: ['#4ade80', '#15803d'],
  danger: ['#f87171', '#b91c1c'],
  warning: ['#fbbf24', '#b45309'],
  info: ['#60a5fa', '#1d4ed8'],
};

const worstOn = (colour, grounds) => Math.min(...grounds.map((ground) => contrastRatio(colour, ground)));

const tintsOf = (colour, grounds) => grounds.flatMap((under) => accentTints.map((share) => mix(under, colour, share)));

/**
 * Text, secondary, accent and status text of a palette, each as near to its own colour as it can be while
 * reading at the derived contrast on the surfaces given (page, surface, card and the gradient stops forced over
 * them) and on the accent's tints over each of them; a status colour also on its own tints.
 */
function readableInks({ text, muted, accent }, surfaces) {
  const grounds = [...surfaces, ...tintsOf(accent, surfaces)];
  const readableText = readableColour(text, grounds, derivedTextContrast);
  const status = Object.fromEntries(
    Object.entries(statusColours).map(([name, shades]) => {
      const under = [...grounds, ...tintsOf(shades[0], surfaces)];
      const shade = worstOn(shades[0], under) >= worstOn(shades[1], under) ? shades[0] : shades[1];
      return [name, readableColour(shade, under, derivedTextContrast)];
    }),
  );
  return {
    text: readableText,
    muted: readableColour(muted, grounds, derivedTextContrast, [readableText]),
    accentText: readableColour(accent, grounds, derivedTextContrast, [readableText]),
    ...status,
  };
}

const paletteOf = (vars) => ({ text: vars['--text'], muted: vars['--muted'], accent: vars['--accent'] });

const inkNames = {
  text: 'text',
  muted: 'muted',
  accentText: 'accent-text',
  success: 'success-text',
  danger: 'danger-text',
  warning: 'warning-text',
  info: 'info-text',
};

/** The custom properties of a palette's inks, named by `propertyOf` from each ink's name. */
const inkProperties = (inks, propertyOf) =>
  Object.fromEntries(Object.entries(inkNames).map(([ink, name]) => [propertyOf(name), inks[ink]]));
const themeInkProperty = (name) => (name === 'text' || name === 'muted' ? `--korvane-${name}` : `--${name}`);

// Inside a fixed dark surface: the theme's own neutrals when its text reads there, else the default theme's.
function fixedSurfaceProperties(theme) {
  const readable = contrastRatio(theme.vars['--text'], fixedDarkSurface) >= minimumTextContrast;
  const { id, vars: source } = readable ? theme : themeCatalog[0];
  const surfaces = [fixedDarkSurface, source['--surface'], source['--card'], ...(forcedFills[id] ?? [])];
  const inks = readableInks({ ...paletteOf(source), accent: theme.vars['--accent'] }, surfaces);
  return {
    '--fixed-bg': source['--bg'],
    '--fixed-surface': source['--surface'],
    '--fixed-card': source['--card'],
    '--fixed-border': source['--border'],
    ...inkProperties(inks, (name) => `--fixed-${name}`),
    '--fixed-scrollbar-track': source['--scrollbar-track'],
    '--fixed-scrollbar-thumb': source['--scrollbar-thumb'],
  };
}

/**
 * The fill of accent buttons and the colour of their labels: white on the accent, or on it slightly darkened;
 * when that is not enough, the accent itself with the theme's background or text (whichever reads better,
 * made darker or lighter if it must).
 */
function accentLabel(theme) {
  const accent = theme.vars['--accent'];
  for (let percent = 0; percent <= maximumFillDarkening * 100; percent += 1) {
    const fill = mix(accent, '#000000', percent / 100);
    if (contrastRatio('#ffffff', fill) >= derivedTextContrast) return { fill, label: '#ffffff' };
  }
  const [background, text] = [theme.vars['--bg'], theme.vars['--text']];
  const nearest = contrastRatio(background, accent) >= contrastRatio(text, accent) ? background : text;
  return { fill: accent, label: readableColour(nearest, [accent], derivedTextContrast) };
}

/** Everything `applyTheme` puts on the root element: its two attributes and its custom properties. */
export function themeState(theme) {
  const { vars } = theme;
  const surfaces = [vars['--bg'], vars['--surface'], vars['--card'], ...(forcedFills[theme.id] ?? [])];
  const inks = readableInks(paletteOf(vars), surfaces);
  const { fill, label } = accentLabel(theme);
  return {
    attributes: {
      'data-theme': theme.id,
      'data-tone': relativeLuminance(theme.vars['--bg']) > 0.5 ? 'light' : 'dark',
    },
    properties: {
      ...Object.fromEntries(themedProperties.map(([property, variable]) => [property, theme.vars[variable]])),
      ...inkProperties(inks, themeInkProperty),
      '--accent-fill': fill,
      '--on-accent': label,
      ...fixedSurfaceProperties(theme),
    },
  };
}

/** The theme with that id, or the first of the catalogue. */
export function findTheme(id) {
  return themeCatalog.find((theme) => theme.id === id) ?? themeCatalog[0];
}

/** Puts a theme into force on the document at once. */
export function applyTheme(theme) {
  const root = document.documentElement;
  const { attributes, properties } = themeState(theme);
  for (const [name, value] of Object.entries(attributes)) root.setAttribute(name, value);
  for (const [property, value] of Object.entries(properties)) root.style.setProperty(property, value);
  document.body.style.backgroundColor = theme.vars['--body-bg'];
  document.body.style.color = theme.vars['--text'];
}
