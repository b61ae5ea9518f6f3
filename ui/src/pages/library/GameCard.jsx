import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Check, CircleX, Gamepad2, Play, TriangleAlert } from 'lucide-react';
import * as commands from '../../lib/commands.js';
import { coverUrlCache, cacheCoverUrl } from './GameCardCache.js';
import { consoleBadge, metaLineParts } from './GameCardFormat.js';
import { markFirstCards } from './firstCards.js';
import { useLatest } from '../../hooks/useLatest.js';

export const LONG_PRESS_MS = 500;

/**
 * Whether the card has been seen: told by its grid when `shownByGrid` is given (the card is drawn in view and the
 * grid is not scrolling), else once the element has come within 300 px of the window's viewport.
 */
function useSeenOnce(elementRef, id, shownByGrid) {
  const [seen, setSeen] = useState(shownByGrid === true);
  const toldByGrid = shownByGrid !== undefined;
  useEffect(() => {
    if (shownByGrid) setSeen(true);
  }, [shownByGrid]);
  useEffect(() => {
    if (toldByGrid || coverUrlCache.has(id)) return undefined;
    const element = elementRef.current;
    if (typeof IntersectionObserver === 'undefined' || !element) {
      setSeen(true);
      return undefined;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) {
          setSeen(true);
          observer.disconnect();
        }
      },
      { rootMargin: '300px' },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [elementRef, id, toldByGrid]);
  return seen;
}

const coverOf = (id) => ({ id, url: coverUrlCache.get(id) ?? null, failed: false });

/** The state update that sets `changes` on game `id`'s cover, starting from none when the card showed another. */
const withCover = (id, changes) => (now) => {
  const next = { ...(now.id === id ? now : coverOf(id)), ...changes };
  return next.id === now.id && next.url === now.url && next.failed === now.failed ? now : next;
};

/**
 * The card's cover: the cached one at once, else fetched once the card is seen. A card given another game (its
 * grid cell shows the next result) shows that game's cover, or none, at once.
 */
function useCover(id, artworkPath, visible) {
  const [state, setState] = useState(() => coverOf(id));
  const cover = state.id === id ? state : coverOf(id);
  const currentId = useLatest(id);

  useEffect(() => {
    const cached = coverUrlCache.get(id);
    if (cached !== undefined) {
      setState(withCover(id, { url: cached }));
      return;
    }
    if (!visible) return;
    commands.getArtworkDataUrl(id).then(
      (answer) => {
        const isCurrent = currentId.current === id;
        if (typeof answer === 'string' && answer !== '') {
          if (!coverUrlCache.has(id)) cacheCoverUrl(id, answer);
          if (isCurrent) setState(withCover(id, { url: answer, failed: false }));
        } else if (isCurrent) {
          setState(withCover(id, { url: null }));
        }
      },
      () => {},
    );
  }, [id, artworkPath, visible, currentId]);

  return { url: cover.failed ? null : cover.url, onImageError: () => setState(withCover(id, { failed: true })) };
}

/** A long press toggles the selection once; the click a mouse sends after it is swallowed. */
function useLongPress(onLongPress) {
  const timer = useRef(null);
  const swallowClick = useRef(false);
  const cancel = () => {
    clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => cancel, []);
  return {
    handlers: {
      onPointerDown: (event) => {
        cancel();
        swallowClick.current = false;
        const byMouse = event.pointerType === 'mouse';
        timer.current = setTimeout(() => {
          timer.current = null;
          swallowClick.current = byMouse;
          onLongPress();
        }, LONG_PRESS_MS);
      },
      onPointerUp: cancel,
      onPointerLeave: cancel,
    },
    takeSwallowedClick: () => {
      const swallowed = swallowClick.current;
      swallowClick.current = false;
      return swallowed;
    },
  };
}

function ReadinessBadge({ status, detail }) {
  if (!status || status === 'ok') return null;
  const warning = status === 'warning';
  const Icon = warning ? TriangleAlert : CircleX;
  return (
    <span
      title={detail}
      data-readiness={status}
      className={`absolute left-2 top-2 flex h-5 w-5 items-center justify-center rounded-full text-white ${
        warning ? 'bg-amber-500/80' : 'bg-red-500/80'
      }`}
    >
      <Icon size={12} />
    </span>
  );
}

function SelectionMarker({ isSelected }) {
  return (
    <span
      data-testid="selection-marker"
      className={`absolute left-2 top-2 z-10 flex h-5 w-5 items-center justify-center rounded-full ${
        isSelected ? 'bg-korvane-accent' : 'border border-white/60 bg-black/50'
      }`}
    >
      {isSelected ? <Check size={12} strokeWidth={3} className="text-korvane-on-accent" /> : null}
    </span>
  );
}

function MetaLine({ genre, year, playTime }) {
  const parts = metaLineParts({ genre, year, playTime });
  if (parts.length === 0) return null;
  return (
    <p className="mt-0.5 flex min-w-0 items-center gap-1 text-xs text-korvane-muted">
      {parts.map((part, index) => (
        <span
          key={part.kind}
          className={`flex min-w-0 items-center gap-1 ${part.kind === 'genre' ? 'truncate' : 'shrink-0'}`}
        >
          {index > 0 ? <span aria-hidden="true">·</span> : null}
          <span
            className={part.kind === 'playTime' ? 'text-korvane-accent-text' : part.kind === 'genre' ? 'truncate' : ''}
          >
            {part.text}
          </span>
        </span>
      ))}
    </p>
  );
}

function cardLabel(name, isSelected, isSelectionMode) {
  if (isSelected) return `Désélectionner ${name}`;
  if (isSelectionMode) return `Sélectionner ${name}`;
  return `Jouer à ${name}`;
}

export const GameCard = memo(function GameCard({
  id,
  name,
  consoleId,
  artworkPath,
  genre,
  year,
  playTime,
  compatStatus,
  compatDetail,
  isSelected = false,
  isSelectionMode = false,
  shownByGrid,
  onPlay,
  onToggleSelect,
}) {
  const elementRef = useRef(null);
  const visible = useSeenOnce(elementRef, id, shownByGrid);
  const { url, onImageError } = useCover(id, artworkPath, visible);
  const longPress = useLongPress(() => onToggleSelect?.(id));
  const badge = consoleBadge(consoleId);
  useLayoutEffect(markFirstCards, []);

  const activate = () => {
    if (isSelectionMode) onToggleSelect?.(id);
    else onPlay?.(id);
  };

  return (
    <div
      ref={elementRef}
      role="button"
      tabIndex={0}
      data-game-id={id}
      aria-label={cardLabel(name, isSelected, isSelectionMode)}
      aria-pressed={isSelectionMode ? isSelected : undefined}
      onClick={() => {
        if (!longPress.takeSwallowedClick()) activate();
      }}
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          activate();
        }
      }}
      {...longPress.handlers}
      className={`group relative cursor-pointer select-none overflow-hidden rounded-xl border bg-korvane-card transition duration-200 hover:scale-[1.04] hover:shadow-2xl hover:shadow-black/50 focus-ring focus-visible:ring-offset-2 focus-visible:ring-offset-korvane-bg ${
        isSelected
          ? 'scale-[1.02] border-korvane-accent ring-2 ring-korvane-accent'
          : 'border-korvane-border hover:border-korvane-accent/50'
      }`}
    >
      <div className="relative aspect-[3/4] w-full overflow-hidden bg-korvane-surface">
        {url ? (
          <img
            src={url}
            alt={name}
            loading="lazy"
            onError={onImageError}
            className="h-full w-full object-cover transition-transform duration-300 group-hover:scale-105"
          />
        ) : (
          <div className="flex h-full w-full flex-col items-center justify-center gap-2 bg-gradient-to-b from-korvane-surface to-korvane-card p-3">
            <Gamepad2 size={48} className="text-korvane-border group-hover:text-korvane-muted" />
            <span className="line-clamp-2 text-center text-xs text-korvane-muted">{name}</span>
          </div>
        )}
        <span
          data-own-fill
          className="absolute right-2 top-2 rounded px-1.5 py-0.5 text-[10px] font-bold uppercase tracking-wider shadow"
          style={{ background: badge.background, color: badge.color }}
        >
          {badge.label}
        </span>
        <ReadinessBadge status={compatStatus} detail={compatDetail} />
        <div className="absolute inset-0 flex items-center justify-center bg-black/60 opacity-0 transition-opacity duration-200 group-hover:opacity-100">
          <span className="flex h-14 w-14 scale-75 items-center justify-center rounded-full bg-korvane-accent/90 transition-transform duration-200 group-hover:scale-100">
            <Play size={24} fill="currentColor" className="text-korvane-on-accent" />
          </span>
        </div>
      </div>
      <div className="p-3">
        <p title={name} className="truncate text-sm font-semibold group-hover:text-korvane-accent-hover">
          {name}
        </p>
        <MetaLine genre={genre} year={year} playTime={playTime} />
      </div>
      {isSelectionMode ? <SelectionMarker isSelected={isSelected} /> : null}
      {isSelected ? <div className="pointer-events-none absolute inset-0 bg-korvane-accent/10" /> : null}
    </div>
  );
});
