import { describe, expect, it } from 'vitest';
import {
  consoleName,
  formatPlayTime,
  formatRelativeDate,
  litStars,
  ratingOutOfFive,
  shownDescription,
} from './DetailPanelFormat.js';

describe('formatPlayTime', () => {
  it.each([
    [0, '0s'],
    [59, '59s'],
    [60, '1 min'],
    [3599, '59 min'],
    [3600, '1h'],
    [3660, '1h 1min'],
    [90000, '25h'],
  ])('%i seconds read %s', (seconds, text) => {
    expect(formatPlayTime(seconds)).toBe(text);
  });
});

describe('formatRelativeDate', () => {
  const now = Date.parse('2026-03-31T12:00:00+00:00');
  const daysAgo = (days, hours = 0) => new Date(now - days * 86_400_000 - hours * 3_600_000).toISOString();
  it.each([
    [daysAgo(0, 11), "Aujourd'hui"],
    [daysAgo(1), 'Hier'],
    [daysAgo(1, 23), 'Hier'],
    [daysAgo(3), 'Il y a 3 jours'],
    [daysAgo(6), 'Il y a 6 jours'],
    [daysAgo(7), 'Il y a 1 semaine'],
    [daysAgo(20), 'Il y a 2 semaines'],
    [daysAgo(29), 'Il y a 4 semaines'],
    ['2026-03-01T12:00:00+00:00', '1 mars 2026'],
    ['2024-03-05T10:00:00+00:00', '5 mars 2024'],
    ['2026-04-02T12:00:00+00:00', "Aujourd'hui"],
  ])('%s reads %s', (timestamp, text) => {
    expect(formatRelativeDate(timestamp, now)).toBe(text);
  });
});

describe('rating', () => {
  it.each([
    [3.5, 3.5, 4],
    [4.2, 4.2, 4],
    [5, 5, 5],
    [16, 4, 4],
    [18, 4.5, 5],
    [20, 5, 5],
    [25, 5, 5],
  ])('%f is drawn as %f with %i stars', (rating, shown, stars) => {
    expect(ratingOutOfFive(rating)).toBe(shown);
    expect(litStars(ratingOutOfFive(rating))).toBe(stars);
  });

  it.each([[0], [null], [undefined], [-1]])('%s draws no rating', (rating) => {
    expect(ratingOutOfFive(rating)).toBeNull();
  });
});

describe('description', () => {
  it('shows 150 characters whole and cuts 151 unless expanded', () => {
    const exact = 'a'.repeat(150);
    const longer = `${exact}b`;
    expect(shownDescription(exact, false)).toBe(exact);
    expect(shownDescription(longer, false)).toBe(`${exact}…`);
    expect(shownDescription(longer, true)).toBe(longer);
  });
});

it('names known consoles and upper-cases the others', () => {
  expect(consoleName('md')).toBe('Mega Drive');
  expect(consoleName('psp')).toBe('PSP');
});
