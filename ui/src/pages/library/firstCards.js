// The frame after the one that first drew a game card, marked "first-cards" on the page's timeline once per page
// load: the start's bench reads it.
let marked = false;

export function markFirstCards() {
  if (marked) return;
  marked = true;
  requestAnimationFrame(() => requestAnimationFrame(() => performance.mark('first-cards')));
}
