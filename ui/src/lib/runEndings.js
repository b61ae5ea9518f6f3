// How an enrichment run that ended badly is told: the disk refused its writes, or the service it asked stopped
// it, with the games left for a later run (the figures of the back end's summaries).

const plural = (count, one, many) => (count > 1 ? many : one);

export const gamesLeft = (left) => `${left} ${plural(left, 'jeu reste', 'jeux restent')} à traiter, réessaie plus tard`;

/** What the service did, by the summary figure of the games it left. */
const LEFT_BY = [
  ['rate_limited', 'limite les requêtes'],
  ['unanswered', 'ne répond pas'],
  ['unreachable', 'est injoignable'],
  ['server_errors', 'est en panne'],
];

/** "<service> <what it did> — N jeux restent…" for a run that left games, else null; the largest figure tells why. */
export function leftNotice(service, summary) {
  const figures = LEFT_BY.map(([key, what]) => [summary[key] ?? 0, what]);
  const left = figures.reduce((sum, [count]) => sum + count, 0);
  if (left === 0) return null;
  const [, what] = figures.reduce((most, figure) => (figure[0] > most[0] ? figure : most));
  return `${service} ${what} — ${gamesLeft(left)}`;
}

/** [type, message] of a run that ended badly (the disk refused it, or the service left games), else null. */
export function badEndingToast(service, summary, got = '') {
  if (summary.save_error) return ['error', got + summary.save_error];
  const notice = leftNotice(service, summary);
  return notice === null ? null : ['warning', got + notice];
}
