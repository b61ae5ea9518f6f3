import { useEffect, useRef, useState } from 'react';
import { consoleName } from './DetailPanelFormat.js';
import { Cover } from './DetailPanelCover.jsx';
import { Chips, CollectionsMenu, Description, PlayTiles, Rating } from './DetailPanelParts.jsx';

/** The panel's scrolling part: cover, title, facts, description, play figures and collections; back at its top for each game. */
export function GameAbout({ game, title, extras, onToggleFavorite }) {
  const metadata = game.metadata;
  const [expanded, setExpanded] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const scrollRef = useRef(null);
  useEffect(() => {
    if (scrollRef.current) scrollRef.current.scrollTop = 0;
  }, [game.id]);

  return (
    <div
      ref={scrollRef}
      data-testid="detail-scroll"
      className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-5 pb-4 [overflow-wrap:anywhere] [&>*]:shrink-0"
    >
      <Cover url={extras.cover} isFavorite={Boolean(game.is_favorite)} onToggleFavorite={onToggleFavorite} />
      <div>
        <h2 className="text-xl font-bold leading-tight">{title}</h2>
        <p className="text-sm text-korvane-muted">{consoleName(game.console_id)}</p>
      </div>
      <Chips metadata={metadata} />
      <Rating rating={metadata?.rating} />
      <Description text={metadata?.description} expanded={expanded} onToggle={() => setExpanded((value) => !value)} />
      <PlayTiles game={game} />
      {metadata?.publisher ? <p className="text-sm text-korvane-muted">{`Éditeur : ${metadata.publisher}`}</p> : null}
      <CollectionsMenu
        collections={extras.collections}
        memberIds={extras.memberIds}
        open={menuOpen}
        onToggleOpen={() => setMenuOpen((value) => !value)}
        onToggleMembership={extras.toggleMembership}
      />
    </div>
  );
}
