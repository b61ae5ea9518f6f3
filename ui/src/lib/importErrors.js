// How the page tells the files an import refused: each with the back end's reason.

/** Errors shown one per toast; past them, one toast holds the rest. */
export const IMPORT_ERRORS_SHOWN = 3;

/** The warning texts for an import's `errors`: one per error, and past the first few one for all the others. */
export function importErrorTexts(errors) {
  const shown = errors.length > IMPORT_ERRORS_SHOWN + 1 ? errors.slice(0, IMPORT_ERRORS_SHOWN) : errors;
  const texts = shown.map((error) => `Import refusé : ${error}`);
  const rest = errors.slice(shown.length);
  if (rest.length > 0) texts.push(`${rest.length} autres refus d'import : ${rest.join(' · ')}`);
  return texts;
}
