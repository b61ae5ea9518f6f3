// Texts and colours of a game card: console badge, compact play time, meta line.
import { consoles } from '../../lib/consoles.js';
import { readableColour } from '../../themes/contrast.js';
import { derivedTextContrast } from '../../themes/themes.js';

// A console's own badge colour, made as much darker or lighter as its label needs to read on it.
const readableBadge = ({ background, color }, label) =>
  Object.freeze({ background: readableColour(background, [color], derivedTextContrast), color, label });

export const consoleBadges = Object.freeze(
  Object.fromEntries(
    consoles.filter(({ badge }) => badge).map(({ id, badge, shortName }) => [id, readableBadge(badge, shortName)]),
  ),
);

/** The badge of a console; consoles without their own colours get the theme's neutral one. */
export function consoleBadge(consoleId) {
  if (Object.hasOwn(consoleBadges, consoleId)) return consoleBadges[consoleId];
  return {
    background: 'var(--color-korvane-text)',
    color: 'var(--color-korvane-bg)',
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
