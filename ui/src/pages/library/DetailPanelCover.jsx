import { useState } from 'react';
import { Gamepad2, Heart } from 'lucide-react';

// A cover the web view cannot decode shows the placeholder, as the card does.
export function Cover({ url, isFavorite, onToggleFavorite }) {
  const [brokenUrl, setBrokenUrl] = useState(null);
  const shown = url !== null && url !== brokenUrl;
  return (
    <div className="relative aspect-[3/4] w-full overflow-hidden rounded-xl bg-korvane-surface">
      {shown ? (
        <img src={url} alt="" onError={() => setBrokenUrl(url)} className="h-full w-full object-cover" />
      ) : (
        <div className="flex h-full w-full items-center justify-center bg-gradient-to-b from-korvane-surface to-korvane-card">
          <Gamepad2 size={64} className="text-korvane-border" />
        </div>
      )}
      <button
        type="button"
        aria-label={isFavorite ? 'Retirer des favoris' : 'Ajouter aux favoris'}
        onClick={onToggleFavorite}
        className={`absolute right-3 top-3 flex h-9 w-9 items-center justify-center rounded-full backdrop-blur ${
          isFavorite ? 'bg-red-500/80 text-white' : 'bg-black/40 text-white/70'
        } focus-ring`}
      >
        <Heart size={16} fill={isFavorite ? 'currentColor' : 'none'} />
      </button>
    </div>
  );
}
