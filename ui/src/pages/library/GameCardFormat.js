// Texts and colours of a game card: console badge, compact play time, meta line.
export const consoleBadges = Object.freeze({
  snes: { background: '#7B5EA7', color: '#ffffff', label: 'SNES' },
  gba: { background: '#1F00CC', color: '#ffffff', label: 'GBA' },
  ps1: { background: '#003087', color: '#ffffff', label: 'PS1' },
  md: { background: '#0054A6', color: '#ffffff', label: 'Mega Drive' },
  n64: { background: '#009E42', color: '#ffffff', label: 'N64' },
  nes: { background: '#E60012', color: '#ffffff', label: 'NES' },
  gb: { background: '#8BAC0F', color: '#000000', label: 'Game Boy' },
});

/** The badge of a console; consoles without their own colours get the theme's neutral one. */
export function consoleBadge(consoleId) {
  if (Object.hasOwn(consoleBadges, consoleId)) return consoleBadges[consoleId];
  return {
    background: 'var(--color-korvane-border)',
    color: 'var(--color-korvane-text)',
    label: String(consoleId).toUpperCase(),
  };
}

/** Whole seconds as seconds below a minute, minutes below an hour, else hours and the minutes left. */
export function playTimeParts(seconds) {
  if (seconds < 60) return { unit: 'seconds', value: seconds };
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return { unit: 'minutes', value: minutes };
  return { unit: 'hours', value: Math.floor(minutes / 60), rest: minutes % 60 };
}

/** 45s, 2m, 1h, 1h1m. */
export function formatPlayTimeCompact(seconds) {
  const { unit, value, rest } = playTimeParts(seconds);
  if (unit === 'seconds') return `${value}s`;
  if (unit === 'minutes') return `${value}m`;
  return rest > 0 ? `${value}h${rest}m` : `${value}h`;
}

const isPresent = (value) => value !== undefined && value !== null && value !== '';

/** The parts of the meta line in order: genre, year and play time, with "·" between present parts. */
export function metaLineParts({ genre, year, playTime }) {
  const parts = [];
  if (isPresent(genre)) parts.push({ kind: 'genre', text: genre });
  if (isPresent(year)) parts.push({ kind: 'year', text: String(year) });
  if (playTime > 0) parts.push({ kind: 'playTime', text: formatPlayTimeCompact(playTime) });
  return parts;
}
