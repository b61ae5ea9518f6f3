import { findConsole } from '../lib/consoles.js';

const KIB = 1024;
const MIB = 1024 * 1024;

/** "0 Ko", kibibytes with one decimal below 1 Mio, else mebibytes with two decimals. */
export function formatFileSize(bytes) {
  if (bytes === 0) return '0 Ko';
  if (bytes < MIB) return `${(bytes / KIB).toFixed(1)} Ko`;
  return `${(bytes / MIB).toFixed(2)} Mo`;
}

const saveDateFormat = new Intl.DateTimeFormat('fr-FR', {
  day: '2-digit',
  month: 'short',
  year: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
});

/** Local French date and time of a stored time stamp; the text itself when it cannot be read. */
export function formatSaveDate(stamp) {
  try {
    return saveDateFormat.format(new Date(stamp));
  } catch {
    return stamp;
  }
}

export const consoleShortLabel = (consoleId) => findConsole(consoleId)?.shortName ?? consoleId;
