import { createElement, memo, useEffect, useImperativeHandle, useRef, useState } from 'react';
import { renderedRange } from './gridGeometry.js';
import { useLatest } from '../../hooks/useLatest.js';

export const SCROLL_END_MS = 150;

const clamp = (value, low, high) => Math.min(Math.max(high, low), Math.max(low, value));

/** Ends once `SCROLL_END_MS` have passed since the last `restart`, checked on animation frames. */
function useScrollEndWait(onEnd) {
  const wait = useRef({ frame: null, lastScroll: 0 });
  const onEndRef = useLatest(onEnd);
  useEffect(() => () => cancelAnimationFrame(wait.current.frame), []);
  return () => {
    const current = wait.current;
    current.lastScroll = performance.now();
    if (current.frame !== null) return;
    const tick = () => {
      if (performance.now() - current.lastScroll >= SCROLL_END_MS) {
        current.frame = null;
        onEndRef.current();
      } else {
        current.frame = requestAnimationFrame(tick);
      }
    };
    current.frame = requestAnimationFrame(tick);
  };
}

/** Position styles per cell, dropped when the cell size changes or scrolling ends. */
function useCellStyles(columnWidth, rowHeight) {
  const cache = useRef({ columnWidth, rowHeight, styles: new Map() });
  if (cache.current.columnWidth !== columnWidth || cache.current.rowHeight !== rowHeight) {
    cache.current = { columnWidth, rowHeight, styles: new Map() };
  }
  const styleOf = (row, column) => {
    const key = `${row}:${column}`;
    let style = cache.current.styles.get(key);
    if (!style) {
      style = {
        position: 'absolute',
        left: column * columnWidth,
        top: row * rowHeight,
        width: columnWidth,
        height: rowHeight,
      };
      cache.current.styles.set(key, style);
    }
    return style;
  };
  const drop = () => {
    cache.current.styles = new Map();
  };
  return { styleOf, drop };
}

/** The scroll offset that shows the whole span [start, start + size) in a view `viewSize` long at `offset`. */
function offsetShowing(start, size, offset, viewSize) {
  if (start < offset) return start;
  if (start + size > offset + viewSize) return Math.max(0, start + size - viewSize);
  return offset;
}

/**
 * A grid that draws only the cells in view (plus one row and column on each side).
 * Its child is the cell component, given `rowIndex`, `columnIndex`, `style` and `isScrolling` (true from a scroll
 * until `SCROLL_END_MS` after its last move). `controlRef` gets `showRow(row)`, which scrolls the row into view.
 */
export const VirtualGrid = memo(function VirtualGrid({
  columnCount,
  columnWidth,
  rowCount,
  rowHeight,
  width,
  height,
  style,
  controlRef,
  children: Cell,
}) {
  const [scroll, setScroll] = useState({ left: 0, top: 0, isScrolling: false });
  const scrollerRef = useRef(null);
  useImperativeHandle(
    controlRef,
    () => ({
      showRow(row) {
        const top = offsetShowing(row * rowHeight, rowHeight, scroll.top, height);
        if (top === scroll.top) return;
        scrollerRef.current.scrollTop = top;
        setScroll((current) => ({ ...current, top }));
      },
    }),
    [rowHeight, height, scroll.top],
  );
  const cellStyles = useCellStyles(columnWidth, rowHeight);
  const restartScrollEnd = useScrollEndWait(() => {
    cellStyles.drop();
    setScroll((current) => ({ ...current, isScrolling: false }));
  });

  const onScroll = (event) => {
    const element = event.currentTarget;
    if (element.scrollLeft === scroll.left && element.scrollTop === scroll.top) return;
    setScroll({
      left: clamp(element.scrollLeft, 0, element.scrollWidth - element.clientWidth),
      top: clamp(element.scrollTop, 0, element.scrollHeight - element.clientHeight),
      isScrolling: true,
    });
    restartScrollEnd();
  };

  const columns = columnCount > 0 && rowCount > 0 ? renderedRange(columnCount, columnWidth, scroll.left, width) : null;
  const rows = columns ? renderedRange(rowCount, rowHeight, scroll.top, height) : null;
  const cells = [];
  if (columns && rows) {
    for (let row = rows[0]; row <= rows[1]; row += 1) {
      for (let column = columns[0]; column <= columns[1]; column += 1) {
        cells.push(
          createElement(Cell, {
            key: `${row}:${column}`,
            rowIndex: row,
            columnIndex: column,
            style: cellStyles.styleOf(row, column),
            isScrolling: scroll.isScrolling,
          }),
        );
      }
    }
  }

  return (
    <div
      ref={scrollerRef}
      onScroll={onScroll}
      style={{ position: 'relative', width, height, overflow: 'auto', ...style }}
    >
      <div
        style={{
          position: 'relative',
          width: columnCount * columnWidth,
          height: rowCount * rowHeight,
          pointerEvents: scroll.isScrolling ? 'none' : undefined,
        }}
      >
        {cells}
      </div>
    </div>
  );
});
