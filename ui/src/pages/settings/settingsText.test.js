import { describe, expect, it } from 'vitest';
import {
  backupFileName,
  capitalizeWords,
  coversToast,
  exportMessage,
  formatSavesSize,
  importMessage,
  progressPercent,
  rawgToast,
  rescanToast,
} from './settingsText.js';

describe('toasts of the long jobs', () => {
  it.each([
    [2, 5, ['success', '2 nouveaux jeux ajoutés !']],
    [1, 1, ['success', '1 nouveau jeu ajouté !']],
    [0, 1, ['info', '1 jeu déjà connu — bibliothèque à jour']],
    [0, 3, ['info', '3 jeux déjà connus — bibliothèque à jour']],
    [0, 0, ['info', 'Aucun jeu trouvé dans le dossier']],
  ])('rescan adding %i of %i found', (added, found, toast) => {
    expect(rescanToast(added, found)).toEqual(toast);
  });

  it.each([
    [{ total: 3, found: 1, not_found: 2 }, ['success', '1 jaquette récupérée !']],
    [{ total: 3, found: 3, not_found: 0 }, ['success', '3 jaquettes récupérées !']],
    [{ total: 0, found: 0, not_found: 0 }, ['info', 'Toutes les jaquettes sont déjà présentes']],
    [{ total: 5, found: 0, not_found: 5 }, ['warning', 'Aucune jaquette trouvée — vérifie ta connexion internet']],
    [
      { total: 20, found: 0, not_found: 0, rate_limited: 20 },
      ['warning', 'Le service des jaquettes limite les requêtes — 20 jeux restent à traiter, réessaie plus tard'],
    ],
    [
      { total: 5, found: 1, not_found: 3, rate_limited: 1 },
      [
        'warning',
        '1 jaquette récupérée. Le service des jaquettes limite les requêtes — 1 jeu reste à traiter, réessaie plus tard',
      ],
    ],
    [
      { total: 6, found: 0, not_found: 0, rate_limited: 0, unanswered: 6, save_error: null },
      ['warning', 'Le service des jaquettes ne répond pas — 6 jeux restent à traiter, réessaie plus tard'],
    ],
    [
      {
        total: 6,
        found: 2,
        not_found: 1,
        rate_limited: 0,
        unanswered: 0,
        save_error: 'Les jaquettes ne peuvent pas être enregistrées : No space left on device (os error 28)',
      },
      [
        'error',
        '2 jaquettes récupérées. Les jaquettes ne peuvent pas être enregistrées : No space left on device (os error 28)',
      ],
    ],
  ])('covers %o', (summary, toast) => {
    expect(coversToast(summary)).toEqual(toast);
  });

  const rawg = (fields) => ({ total: 0, enriched: 0, not_found: 0, skipped: 0, errors: 0, rate_limited: 0, ...fields });
  it.each([
    [rawg({ total: 2, enriched: 1 }), ['success', '1 jeu enrichi via RAWG !']],
    [rawg({ total: 9, enriched: 7 }), ['success', '7 jeux enrichis via RAWG !']],
    [rawg({}), ['info', 'Tous les jeux ont déjà des métadonnées complètes']],
    [rawg({ total: 4, not_found: 3 }), ['warning', 'Aucune métadonnée trouvée (3 introuvables)']],
    [
      rawg({ total: 5, errors: 5 }),
      ['error', 'Aucune métadonnée récupérée (5 erreurs) — vérifie ta connexion internet'],
    ],
    [
      rawg({ total: 4, not_found: 3, errors: 1 }),
      ['error', 'Aucune métadonnée récupérée (1 erreur, 3 introuvables) — vérifie ta connexion internet'],
    ],
    [rawg({ total: 9, enriched: 7, errors: 2 }), ['success', '7 jeux enrichis via RAWG ! (2 erreurs)']],
    [rawg({ total: 3, skipped: 3 }), ['info', 'Aucune nouvelle métadonnée : 3 jeux déjà à jour']],
    [
      rawg({ total: 3, skipped: 1, not_found: 2 }),
      ['warning', 'Aucune métadonnée trouvée (2 introuvables, 1 jeu déjà à jour)'],
    ],
    [
      rawg({ total: 20, rate_limited: 20 }),
      ['warning', 'RAWG limite les requêtes — 20 jeux restent à traiter, réessaie plus tard'],
    ],
    [
      rawg({ total: 20, enriched: 2, rate_limited: 18 }),
      ['warning', '2 jeux enrichis. RAWG limite les requêtes — 18 jeux restent à traiter, réessaie plus tard'],
    ],
  ])('RAWG %o', (summary, toast) => {
    expect(rawgToast(summary)).toEqual(toast);
  });
});

describe('backup messages', () => {
  it.each([
    [0, '0 jeu exporté avec succès !'],
    [1, '1 jeu exporté avec succès !'],
    [12, '12 jeux exportés avec succès !'],
  ])('export of %i games', (count, message) => {
    expect(exportMessage(count)).toBe(message);
  });

  it.each([
    [{ imported: 1, skipped: 0, errors: [] }, '1 importé'],
    [{ imported: 0, skipped: 4, errors: [] }, '4 ignorés'],
    [{ imported: 3, skipped: 1, errors: ['a', 'b'] }, '3 importés, 1 ignoré, 2 erreurs'],
    [{ imported: 0, skipped: 0, errors: ['Zelda: UNIQUE constraint failed'] }, '1 erreur'],
    [{ imported: 0, skipped: 0, errors: [] }, ''],
  ])('import %o', (result, message) => {
    expect(importMessage(result)).toBe(message);
  });

  it('dates the proposed file in UTC, not in local time', () => {
    // 00:30 on 2 March in a zone one hour ahead of UTC is still 1 March in UTC.
    expect(backupFileName(new Date('2026-03-02T00:30:00+01:00'))).toBe('korvane-backup-2026-03-01.json');
    expect(backupFileName(new Date('2026-12-31T23:59:59Z'))).toBe('korvane-backup-2026-12-31.json');
  });
});

describe('small formats', () => {
  it.each([
    [12.5, '12.5 Mo'],
    [0, '0 Mo'],
    [3, '3 Mo'],
    [0.07, '0.07 Mo'],
  ])('saves size %s', (size, text) => {
    expect(formatSavesSize(size)).toBe(text);
  });

  it.each([
    ['xbox', 'Xbox'],
    ['generic', 'Generic'],
    ['8bitdo', '8bitdo'],
    ['pro controller', 'Pro Controller'],
  ])('pad type %s', (type, text) => {
    expect(capitalizeWords(type)).toBe(text);
  });

  it.each([
    [null, 5, 5],
    [{ current: 1, total: 3, name: 'x' }, 0, 33],
    [{ current: 2, total: 3, name: 'x' }, 0, 67],
    [{ current: 0, total: 0, name: 'x' }, 5, 0],
  ])('progress of %o', (record, empty, percent) => {
    expect(progressPercent(record, empty)).toBe(percent);
  });
});
