// Key caps of the hints bar: a label and a fill for each mapping action, per family of pads.
const surface = 'bg-korvane-surface';

export const xboxHintLabels = Object.freeze({
  confirm: { label: 'A', fill: 'bg-[#16A34A]' },
  back: { label: 'B', fill: 'bg-[#DC2626]' },
  favorite: { label: 'Y', fill: 'bg-[#EAB308]' },
  secondary: { label: 'X', fill: 'bg-[#2563EB]' },
  filter_prev: { label: 'LB', fill: surface },
  filter_next: { label: 'RB', fill: surface },
});

export const playstationHintLabels = Object.freeze({
  confirm: { label: '✕', fill: 'bg-[#2563EB]' },
  back: { label: '○', fill: 'bg-[#DC2626]' },
  favorite: { label: '△', fill: 'bg-[#16A34A]' },
  secondary: { label: '□', fill: 'bg-[#DB2777]' },
  filter_prev: { label: 'L1', fill: surface },
  filter_next: { label: 'R1', fill: surface },
});

export const genericHintLabels = Object.freeze({
  confirm: { label: '1', fill: 'bg-korvane-accent' },
  back: { label: '2', fill: surface },
  favorite: { label: '4', fill: surface },
  secondary: { label: '3', fill: surface },
  filter_prev: { label: 'L', fill: surface },
  filter_next: { label: 'R', fill: surface },
});

const labelsByType = {
  xbox: xboxHintLabels,
  '8bitdo': xboxHintLabels,
  switch: xboxHintLabels,
  playstation: playstationHintLabels,
};

/** The key-cap set for a pad type; unknown types and null get the generic caps. */
export function hintLabelsFor(controllerType) {
  return Object.hasOwn(labelsByType, String(controllerType)) ? labelsByType[controllerType] : genericHintLabels;
}

export const defaultHints = Object.freeze([
  { buttonKey: 'confirm', label: 'Sélectionner' },
  { buttonKey: 'back', label: 'Retour' },
  { buttonKey: 'favorite', label: 'Favori' },
  { buttonKey: 'filter_prev', label: 'Filtres' },
  { buttonKey: 'filter_next', label: '' },
]);
