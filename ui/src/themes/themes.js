import { contrastRatio, relativeLuminance } from './contrast.js';
import { themeCatalog } from './themeCatalog.js';

export { themeCatalog };
export const defaultThemeId = 'dark';

// Root custom property <- theme variable.
const rootProperties = [
  ['--korvane-bg', '--bg'],
  ['--korvane-surface', '--surface'],
  ['--korvane-card', '--card'],
  ['--korvane-border', '--border'],
  ['--korvane-text', '--text'],
  ['--korvane-muted', '--muted'],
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
// Bold button labels count as large text.
export const minimumLargeTextContrast = 3;

// Neutral colours inside a fixed dark surface, set on the root as --fixed-*.
const fixedSurfaceVariables = [
  '--bg',
  '--surface',
  '--card',
  '--border',
  '--text',
  '--muted',
  '--scrollbar-track',
  '--scrollbar-thumb',
];

/** The theme's own neutrals when its text reads on the fixed dark surface, else those of the default theme. */
export function fixedSurfacePalette(theme) {
  const readable = contrastRatio(theme.vars['--text'], fixedDarkSurface) >= minimumTextContrast;
  const source = readable ? theme : themeCatalog[0];
  return Object.fromEntries(
    fixedSurfaceVariables.map((variable) => [`--fixed-${variable.slice(2)}`, source.vars[variable]]),
  );
}

/** Labels on the accent colour: white, unless it reads poorly there; then the theme's background or text, whichever reads better. */
export function textOnAccent(theme) {
  const accent = theme.vars['--accent'];
  if (contrastRatio('#ffffff', accent) >= minimumLargeTextContrast) return '#ffffff';
  const [background, text] = [theme.vars['--bg'], theme.vars['--text']];
  return contrastRatio(background, accent) >= contrastRatio(text, accent) ? background : text;
}

/** The theme with that id, or the first of the catalogue. */
export function findTheme(id) {
  return themeCatalog.find((theme) => theme.id === id) ?? themeCatalog[0];
}

/** Puts a theme into force on the document at once. */
export function applyTheme(theme) {
  const root = document.documentElement;
  root.setAttribute('data-theme', theme.id);
  root.setAttribute('data-tone', relativeLuminance(theme.vars['--bg']) > 0.5 ? 'light' : 'dark');
  for (const [property, variable] of rootProperties) root.style.setProperty(property, theme.vars[variable]);
  for (const [property, value] of Object.entries(fixedSurfacePalette(theme))) root.style.setProperty(property, value);
  root.style.setProperty('--on-accent', textOnAccent(theme));
  document.body.style.backgroundColor = theme.vars['--body-bg'];
  document.body.style.color = theme.vars['--text'];
}
