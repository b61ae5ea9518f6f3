import { describe, expect, it } from 'vitest';
import { consoles } from '../../lib/consoles.js';
import { contrastRatio } from '../../themes/contrast.js';
import { derivedTextContrast } from '../../themes/themes.js';
import { consoleBadges } from './GameCardFormat.js';

describe('console badges', () => {
  it('read with the margin on their own colour, for every console that has one', () => {
    const badged = consoles.filter(({ badge }) => badge).map(({ id }) => id);
    expect(Object.keys(consoleBadges)).toEqual(badged);
    const unreadable = Object.entries(consoleBadges)
      .map(([id, { background, color }]) => [id, contrastRatio(color, background)])
      .filter(([, ratio]) => ratio < derivedTextContrast);
    expect(unreadable).toEqual([]);
  });

  it.each([
    ['snes', '#7B5EA7', 'keeps a colour that reads'],
    ['gb', '#8BAC0F', 'keeps a colour that reads under a dark label'],
  ])('%s %s: %s', (id, background) => {
    expect(consoleBadges[id].background).toBe(background.toLowerCase());
  });

  it('darkens the Nintendo 64 green under its white label, still a green', () => {
    const { background, color } = consoleBadges.n64;
    expect(color).toBe('#ffffff');
    expect(contrastRatio(color, '#009E42')).toBeLessThan(4.5);
    const [red, green, blue] = [1, 3, 5].map((start) => parseInt(background.slice(start, start + 2), 16));
    expect(green).toBeGreaterThan(red + blue);
  });
});
