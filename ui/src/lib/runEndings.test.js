import { describe, expect, it } from 'vitest';
import { badEndingToast, leftNotice } from './runEndings.js';

describe('the ending of an enrichment run', () => {
  it.each([
    [{ found: 3 }, null],
    [{ rate_limited: 0, unanswered: 0, unreachable: 0, server_errors: 0, save_error: null }, null],
    [{ rate_limited: 4 }, ['warning', 'RAWG limite les requêtes — 4 jeux restent à traiter, réessaie plus tard']],
    [{ unanswered: 1 }, ['warning', 'RAWG ne répond pas — 1 jeu reste à traiter, réessaie plus tard']],
    [{ unreachable: 22 }, ['warning', 'RAWG est injoignable — 22 jeux restent à traiter, réessaie plus tard']],
    // The games left on the way count with those the run left when it stopped, under why it stopped.
    [
      { rate_limited: 1, server_errors: 21 },
      ['warning', 'RAWG est en panne — 22 jeux restent à traiter, réessaie plus tard'],
    ],
    [{ unreachable: 2, save_error: 'Disque plein' }, ['error', 'Disque plein']],
  ])('%o', (summary, toast) => {
    expect(badEndingToast('RAWG', summary)).toEqual(toast);
  });

  it('puts what the run got before the notice', () => {
    expect(badEndingToast('RAWG', { server_errors: 2 }, '8 jeux enrichis. ')).toEqual([
      'warning',
      '8 jeux enrichis. RAWG est en panne — 2 jeux restent à traiter, réessaie plus tard',
    ]);
    expect(leftNotice('RAWG', {})).toBeNull();
  });
});
