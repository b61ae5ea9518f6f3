// The setting `roms_folder` holds "" or "[]" (no folder), a JSON array of strings
// (those folders) or any other text (that one folder, as stored).
export function parseRomsFolders(value) {
  if (typeof value !== 'string' || value === '') return [];
  const list = parseStringArray(value);
  return list ?? [value];
}

function parseStringArray(text) {
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!Array.isArray(parsed) || !parsed.every((entry) => typeof entry === 'string')) return null;
  return parsed;
}
