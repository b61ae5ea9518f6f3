// The seven navigation roles of a pad mapping, their defaults and how button names are shown.
export const mappingActionLabels = Object.freeze([
  { role: 'confirm', label: 'Confirmer' },
  { role: 'back', label: 'Retour' },
  { role: 'favorite', label: 'Favori' },
  { role: 'secondary', label: 'Action secondaire' },
  { role: 'menu', label: 'Menu' },
  { role: 'filter_prev', label: 'Filtre précédent' },
  { role: 'filter_next', label: 'Filtre suivant' },
]);

export const defaultControllerMapping = Object.freeze({
  confirm: 'South',
  back: 'East',
  favorite: 'North',
  secondary: 'West',
  menu: 'Start',
  filter_prev: 'LeftTrigger',
  filter_next: 'RightTrigger',
});

export const buttonDisplayNames = Object.freeze({
  South: 'A / ✕',
  East: 'B / ○',
  North: 'Y / △',
  West: 'X / □',
  Start: 'Start',
  Select: 'Select',
  LeftTrigger: 'LB / L1',
  RightTrigger: 'RB / R1',
  LeftTrigger2: 'LT / L2',
  RightTrigger2: 'RT / R2',
  LeftThumb: 'L3',
  RightThumb: 'R3',
  DPadUp: 'D-Pad ↑',
  DPadDown: 'D-Pad ↓',
  DPadLeft: 'D-Pad ←',
  DPadRight: 'D-Pad →',
});

/** The text shown for a button name; unknown names are shown as they are. */
export function buttonDisplayName(button) {
  return Object.hasOwn(buttonDisplayNames, button) ? buttonDisplayNames[button] : button;
}

/** Stick moves and D-pad presses navigate; they are never assigned to a role. */
export function isCapturable(button) {
  return typeof button === 'string' && !button.startsWith('Stick_') && !button.startsWith('DPad');
}

/** "xbox" → "Xbox". */
export function capitalized(text) {
  return text ? text.charAt(0).toUpperCase() + text.slice(1) : '';
}
