// Key caps of the hints bar: a label, a fill and a label colour for each mapping action, per family of pads.
// The brand colours are shades in which their label reads at 4.5:1.
const onSurface = { fill: 'bg-korvane-surface', ink: 'text-korvane-text' };
const green = { fill: 'bg-[#15803D]', ink: 'text-white' };
const red = { fill: 'bg-[#DC2626]', ink: 'text-white' };
const blue = { fill: 'bg-[#2563EB]', ink: 'text-white' };

export const xboxHintLabels = Object.freeze({
  confirm: { label: 'A', ...green },
  back: { label: 'B', ...red },
  favorite: { label: 'Y', fill: 'bg-[#EAB308]', ink: 'text-[#1a1a1a]' },
  secondary: { label: 'X', ...blue },
  filter_prev: { label: 'LB', ...onSurface },
  filter_next: { label: 'RB', ...onSurface },
});

export const playstationHintLabels = Object.freeze({
  confirm: { label: '✕', ...blue },
  back: { label: '○', ...red },
  favorite: { label: '△', ...green },
  secondary: { label: '□', fill: 'bg-[#DB2777]', ink: 'text-white' },
  filter_prev: { label: 'L1', ...onSurface },
  filter_next: { label: 'R1', ...onSurface },
});

export const genericHintLabels = Object.freeze({
  confirm: { label: '1', fill: 'bg-korvane-accent-fill', ink: 'text-korvane-on-accent' },
  back: { label: '2', ...onSurface },
  favorite: { label: '4', ...onSurface },
  secondary: { label: '3', ...onSurface },
  filter_prev: { label: 'L', ...onSurface },
  filter_next: { label: 'R', ...onSurface },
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

const select = { buttonKey: 'confirm', label: 'Sélectionner' };
const back = { buttonKey: 'back', label: 'Retour' };

// The sets of buttons a screen can offer (routes.jsx gives each screen one), each with the hint the bar shows.
/** The library: back closes its panel and layers; the favourite and filter buttons act there only. */
export const libraryHints = Object.freeze([
  select,
  back,
  { buttonKey: 'favorite', label: 'Favori' },
  { buttonKey: 'filter_prev', label: 'Filtres' },
  { buttonKey: 'filter_next', label: '' },
]);
/** A screen that goes back: the pad's back presses its back control, marked data-pad-back. */
export const backHints = Object.freeze([select, back]);
/** A screen without a way back. */
export const selectHints = Object.freeze([select]);
