// Sizes of the library grid and the column maths of its virtualised form.
export const virtualizeThreshold = 100;
export const cardMinWidth = 180;
export const cardHeight = 300;
export const gridGap = 16;
export const gridInset = 8;
/** Height of a card's title and meta line under its 3:4 cover. */
export const cardInfoHeight = 62;

const clamp = (value, low, high) => Math.min(high, Math.max(low, value));

const cardCoverHeight = (cardWidth) => Math.ceil((Math.max(0, cardWidth) * 4) / 3);

/**
 * Columns and rows of the virtualised grid for an area `width` wide holding `count` games.
 * Columns are fitted into the width left inside the grid's inset and its vertical scroll bar,
 * so that no column is cut and no horizontal scroll bar appears. Rows are tall enough for a card
 * of that width (cover and info block), so cards never overlap the next row. Each cell holds a
 * card and a half gap on every side.
 */
export function gridGeometry(width, count, scrollbarWidth = 0) {
  const slot = cardMinWidth + gridGap;
  let columnCount = 4;
  let columnWidth = slot;
  if (width > 0) {
    const innerWidth = Math.max(0, width - 2 * gridInset - scrollbarWidth);
    columnCount = clamp(Math.floor(innerWidth / slot), 2, 8);
    columnWidth = Math.floor(innerWidth / columnCount);
  }
  return {
    columnCount,
    columnWidth,
    cardWidth: Math.max(0, columnWidth - gridGap),
    rowCount: Math.ceil(count / columnCount),
    rowHeight: Math.max(cardHeight, cardCoverHeight(columnWidth - gridGap) + cardInfoHeight) + gridGap,
  };
}

/**
 * The cells to draw along one axis: the visible ones and one more on each side, as
 * [first, last], or null when there are none.
 */
export function renderedRange(count, cellSize, offset, viewportSize) {
  if (count <= 0 || cellSize <= 0) return null;
  const first = clamp(Math.floor(offset / cellSize), 0, count - 1);
  const visible = Math.ceil((viewportSize + offset - first * cellSize) / cellSize);
  const last = clamp(first + visible - 1, 0, count - 1);
  return [Math.max(0, first - 1), Math.min(count - 1, last + 1)];
}

/** Width of the page's scroll bars, measured once with a probe element. */
export function measureScrollbarWidth() {
  if (typeof document === 'undefined') return 0;
  const probe = document.createElement('div');
  probe.style.cssText = 'position:absolute;top:-9999px;width:100px;height:100px;overflow:scroll';
  document.body.appendChild(probe);
  const width = probe.offsetWidth - probe.clientWidth;
  probe.remove();
  return width;
}
