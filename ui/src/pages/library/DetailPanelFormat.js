// Texts of the detail panel: console names, play time, relative dates, rating and description.
import { findConsole } from '../../lib/consoles.js';
import { playTimeParts } from './GameCardFormat.js';

const DAY_MS = 86_400_000;

export function consoleName(consoleId) {
  return findConsole(consoleId)?.name ?? String(consoleId).toUpperCase();
}

/** 59s, 1 min, 1h, 1h 1min. */
export function formatPlayTime(seconds) {
  const { unit, value, rest } = playTimeParts(seconds);
  if (unit === 'seconds') return `${value}s`;
  if (unit === 'minutes') return `${value} min`;
  return rest > 0 ? `${value}h ${rest}min` : `${value}h`;
}

/** Aujourd'hui, Hier, Il y a 3 jours, Il y a 2 semaines, then the French long date. A future time reads as today. */
export function formatRelativeDate(timestamp, now = Date.now()) {
  const date = new Date(timestamp);
  const days = Math.max(0, Math.floor((now - date.getTime()) / DAY_MS));
  if (days === 0) return "Aujourd'hui";
  if (days === 1) return 'Hier';
  if (days < 7) return `Il y a ${days} jours`;
  if (days < 30) {
    const weeks = Math.floor(days / 7);
    return `Il y a ${weeks} semaine${weeks > 1 ? 's' : ''}`;
  }
  return date.toLocaleDateString('fr-FR', { day: 'numeric', month: 'long', year: 'numeric' });
}

/** When a save state's copy was last written: a slot saved again keeps its creation time, not its update time. */
export function savedAt(state) {
  return state.updated_at ?? state.created_at;
}

/**
 * The rating drawn against five stars. A value above 5 is a note out of 20 and is drawn
 * divided by 4, never above 5. Answers null when there is nothing to draw.
 */
export function ratingOutOfFive(rating) {
  if (typeof rating !== 'number' || !(rating > 0)) return null;
  return rating > 5 ? Math.min(5, rating / 4) : rating;
}

/** How many of the five stars are lit: the rating rounded, halves upwards. */
export function litStars(rating) {
  return Math.round(rating);
}

export const DESCRIPTION_PREVIEW_LENGTH = 150;

export function isLongDescription(text) {
  return text.length > DESCRIPTION_PREVIEW_LENGTH;
}

export function shownDescription(text, expanded) {
  if (expanded || !isLongDescription(text)) return text;
  return `${text.slice(0, DESCRIPTION_PREVIEW_LENGTH)}…`;
}
