// Texts of the settings page that depend on counts, dates and answers.
import { badEndingToast } from '../../lib/runEndings.js';

const plural = (count, one, many) => (count > 1 ? many : one);

/** A rejection's text, as the back end gave it. */
export const errorText = (error) => String(error);

/** The saves size in mebibytes: point as separator, no trailing zeros (12.5 Mo, 0 Mo). */
export function formatSavesSize(mebibytes) {
  return `${Number.isFinite(mebibytes) ? String(mebibytes) : '0'} Mo`;
}

/** "Xbox" for "xbox", "Generic Pad" for "generic pad": first letter of each word in capitals. */
export function capitalizeWords(text) {
  return String(text ?? '').replace(/(^|\s)(\S)/g, (_, space, letter) => space + letter.toUpperCase());
}

/** [type, message] of the toast that ends a rescan of every folder. */
export function rescanToast(newlyAdded, found) {
  if (newlyAdded > 0)
    return ['success', `${newlyAdded} ${plural(newlyAdded, 'nouveau jeu ajouté !', 'nouveaux jeux ajoutés !')}`];
  if (found > 0)
    return ['info', `${found} ${plural(found, 'jeu déjà connu', 'jeux déjà connus')} — bibliothèque à jour`];
  return ['info', 'Aucun jeu trouvé dans le dossier'];
}

/**
 * [type, message] of the toast that ends a fetch of missing covers (an `ArtworkSummary`): a run stopped because
 * the cover folder refused a cover says why, one the service stopped says what is left.
 */
export function coversToast(summary) {
  const { total, found } = summary;
  const got = found > 0 ? `${found} ${plural(found, 'jaquette récupérée', 'jaquettes récupérées')}. ` : '';
  const bad = badEndingToast('Le service des jaquettes', summary, got);
  if (bad !== null) return bad;
  if (found > 0) return ['success', `${found} ${plural(found, 'jaquette récupérée !', 'jaquettes récupérées !')}`];
  if (total === 0) return ['info', 'Toutes les jaquettes sont déjà présentes'];
  return ['warning', 'Aucune jaquette trouvée — vérifie ta connexion internet'];
}

const rawgErrors = (errors) => `${errors} ${plural(errors, 'erreur', 'erreurs')}`;

const upToDate = (count) => `${count} ${plural(count, 'jeu déjà à jour', 'jeux déjà à jour')}`;

/**
 * [type, message] of the toast that ends a RAWG run (a `RawgSummary`); failed games are counted apart, and games
 * whose metadata already held what RAWG gave (`skipped`) are not enriched.
 */
export function rawgToast(summary) {
  const { total, enriched, not_found: notFound, skipped = 0, errors = 0 } = summary;
  const got = enriched > 0 ? `${enriched} ${plural(enriched, 'jeu enrichi', 'jeux enrichis')}. ` : '';
  const bad = badEndingToast('RAWG', summary, got);
  if (bad !== null) return bad;
  if (enriched > 0) {
    const failed = errors > 0 ? ` (${rawgErrors(errors)})` : '';
    return ['success', `${enriched} ${plural(enriched, 'jeu enrichi', 'jeux enrichis')} via RAWG !${failed}`];
  }
  if (total === 0) return ['info', 'Tous les jeux ont déjà des métadonnées complètes'];
  if (errors === 0 && notFound === 0) return ['info', `Aucune nouvelle métadonnée : ${upToDate(skipped)}`];
  if (errors === 0) {
    const current = skipped > 0 ? `, ${upToDate(skipped)}` : '';
    return ['warning', `Aucune métadonnée trouvée (${notFound} introuvables${current})`];
  }
  const counts = notFound > 0 ? `${rawgErrors(errors)}, ${notFound} introuvables` : rawgErrors(errors);
  return ['error', `Aucune métadonnée récupérée (${counts}) — vérifie ta connexion internet`];
}

/** The toast after the metadata cache was emptied of `count` entries. */
export function clearedCacheMessage(count) {
  return `Cache vidé : ${count} ${plural(count, 'métadonnée supprimée', 'métadonnées supprimées')}`;
}

/** The backup message after an export of `count` games. */
export function exportMessage(count) {
  return `${count} ${plural(count, 'jeu exporté', 'jeux exportés')} avec succès !`;
}

/** The backup message after an import: its non-zero counts joined by ", " (empty when none). */
export function importMessage({ imported, skipped, errors }) {
  const parts = [];
  if (imported > 0) parts.push(`${imported} ${plural(imported, 'importé', 'importés')}`);
  if (skipped > 0) parts.push(`${skipped} ${plural(skipped, 'ignoré', 'ignorés')}`);
  if (errors.length > 0) parts.push(`${errors.length} ${plural(errors.length, 'erreur', 'erreurs')}`);
  return parts.join(', ');
}

/** The proposed backup file name, dated with today's date in UTC. */
export function backupFileName(now = new Date()) {
  return `korvane-backup-${now.toISOString().slice(0, 10)}.json`;
}

/** Width of a progress bar in percent: current / total rounded, `empty` without a record. */
export function progressPercent(record, empty) {
  if (!record) return empty;
  return record.total > 0 ? Math.round((record.current / record.total) * 100) : 0;
}
