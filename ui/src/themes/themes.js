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

/** The theme with that id, or the first of the catalogue. */
export function findTheme(id) {
  return themeCatalog.find((theme) => theme.id === id) ?? themeCatalog[0];
}

/** Puts a theme into force on the document at once. */
export function applyTheme(theme) {
  const root = document.documentElement;
  root.setAttribute('data-theme', theme.id);
  for (const [property, variable] of rootProperties) root.style.setProperty(property, theme.vars[variable]);
  document.body.style.backgroundColor = theme.vars['--body-bg'];
  document.body.style.color = theme.vars['--text'];
}
