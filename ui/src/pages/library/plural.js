/** The French plural ending `ending` when `count` is more than one, else nothing. */
export const plural = (count, ending) => (count > 1 ? ending : '');
