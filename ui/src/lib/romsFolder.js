// The setting `roms_folder` holds "" (no folder), a JSON array (its string elements are the
// folders; "[]" is none) or any other text (that one folder, as stored).
export function parseRomsFolders(value) {
  if (typeof value !== 'string' || value === '') return [];
  const list = parseArray(value);
  return list ? list.filter((entry) => typeof entry === 'string') : [value];
}

function parseArray(text) {
  try {
    const parsed = JSON.parse(text);
    return Array.isArray(parsed) ? parsed : null;
  } catch {
    return null;
  }
}
