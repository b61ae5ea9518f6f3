import { importExtensions } from './consoles.js';

// File extensions (lower case, without the dot) that the page accepts for import.
export const romExtensions = importExtensions;

/** The text after the last "." of the whole path, lower-cased (the whole path when it has none). */
export function extensionOf(path) {
  return path.slice(path.lastIndexOf('.') + 1).toLowerCase();
}

export function isRomPath(path) {
  return romExtensions.includes(extensionOf(path));
}

/** The part of a path after its last separator, or the whole path when that part is empty. */
export function fileNameOf(path) {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  return name === '' ? path : name;
}
