import { act, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { gridGeometry, renderedRange } from './gridGeometry.js';
import { VirtualGrid } from './VirtualGrid.jsx';

describe('gridGeometry', () => {
  it.each([
    ['before the first measurement', 0, 0, { columnCount: 4, columnWidth: 196, cardWidth: 180, rowHeight: 318 }],
    ['1,040 px', 1040, 0, { columnCount: 5, columnWidth: 204, cardWidth: 188, rowHeight: 329 }],
    [
      '1,040 px beside an 8 px scroll bar',
      1040,
      8,
      { columnCount: 5, columnWidth: 203, cardWidth: 187, rowHeight: 328 },
    ],
    ['300 px keeps two columns', 300, 0, { columnCount: 2, columnWidth: 142, cardWidth: 126, rowHeight: 316 }],
    ['2,000 px stops at eight columns', 2000, 8, { columnCount: 8, columnWidth: 247, cardWidth: 231, rowHeight: 386 }],
    ['exactly six slots', 6 * 196 + 16, 0, { columnCount: 6, columnWidth: 196, cardWidth: 180, rowHeight: 318 }],
    [
      'one pixel short of six slots',
      6 * 196 + 15,
      0,
      { columnCount: 5, columnWidth: 235, cardWidth: 219, rowHeight: 370 },
    ],
  ])('%s', (_, width, scrollbar, expected) => {
    const geometry = gridGeometry(width, 101, scrollbar);
    expect(geometry).toMatchObject(expected);
    if (width > 0) expect(geometry.columnCount * geometry.columnWidth).toBeLessThanOrEqual(width - 16 - scrollbar);
  });

  it('puts 101 games in 5 columns into 21 rows', () => {
    expect(gridGeometry(1040, 101).rowCount).toBe(21);
  });
});

describe('renderedRange', () => {
  it.each([
    ['nothing to draw', 0, 316, 0, 600, null],
    ['the top: visible rows and one after', 21, 316, 0, 600, [0, 2]],
    ['mid-way: one before and one after', 21, 316, 1000, 600, [2, 6]],
    ['the end stays inside the grid', 21, 316, 6000, 600, [17, 20]],
    ['an offset past the end is kept on the last row', 21, 316, 99999, 600, [19, 20]],
  ])('%s', (_, count, size, offset, viewport, range) => {
    expect(renderedRange(count, size, offset, viewport)).toEqual(range);
  });
});

describe('VirtualGrid', () => {
  let frames;
  let now;
  beforeEach(() => {
    frames = [];
    now = 0;
    vi.stubGlobal('requestAnimationFrame', (callback) => frames.push(callback));
    vi.stubGlobal('cancelAnimationFrame', () => {});
    vi.spyOn(performance, 'now').mockImplementation(() => now);
  });
  afterEach(() => vi.unstubAllGlobals());

  const runFrames = () =>
    act(() => {
      const pending = frames;
      frames = [];
      for (const callback of pending) callback();
    });

  const Cell = ({ rowIndex, columnIndex, style, isScrolling }) => (
    <div data-cell={`${rowIndex}:${columnIndex}`} data-scrolling={isScrolling} style={style} />
  );

  const scrollingCells = (container) => container.querySelectorAll('[data-scrolling="true"]').length;

  function renderGrid() {
    const view = render(
      <VirtualGrid
        columnCount={5}
        columnWidth={204}
        rowCount={21}
        rowHeight={316}
        width={1040}
        height={600}
        style={{ padding: 8 }}
      >
        {Cell}
      </VirtualGrid>,
    );
    const outer = view.container.firstChild;
    const cells = () => [...view.container.querySelectorAll('[data-cell]')].map((cell) => cell.dataset.cell);
    return { ...view, outer, content: outer.firstChild, cells };
  }

  function scrollTo(outer, top) {
    Object.defineProperty(outer, 'scrollHeight', { value: 21 * 316, configurable: true });
    Object.defineProperty(outer, 'clientHeight', { value: 600, configurable: true });
    outer.scrollTop = top;
    fireEvent.scroll(outer);
  }

  it('draws the visible cells with one more row, positioned by row and column', () => {
    const { outer, content, cells, container } = renderGrid();
    expect(outer.style.padding).toBe('8px');
    expect(content.style.width).toBe(`${5 * 204}px`);
    expect(content.style.height).toBe(`${21 * 316}px`);
    expect(cells()).toHaveLength(15);
    expect(cells()[0]).toBe('0:0');
    expect(cells().at(-1)).toBe('2:4');
    const cell = container.querySelector('[data-cell="1:3"]');
    expect(cell.style).toMatchObject({
      position: 'absolute',
      left: '612px',
      top: '316px',
      width: '204px',
      height: '316px',
    });
  });

  it('follows scrolling, ignores the pointer and tells the cells while scrolling, and stops 150 ms after the last scroll', () => {
    const { outer, content, cells, container } = renderGrid();
    expect(scrollingCells(container)).toBe(0);
    scrollTo(outer, 1000);
    expect(cells()[0]).toBe('2:0');
    expect(cells().at(-1)).toBe('6:4');
    expect(content.style.pointerEvents).toBe('none');
    expect(scrollingCells(container)).toBe(25);
    now = 100;
    runFrames();
    expect(content.style.pointerEvents).toBe('none');
    now = 150;
    runFrames();
    expect(content.style.pointerEvents).toBe('');
    expect(scrollingCells(container)).toBe(0);
  });
});
