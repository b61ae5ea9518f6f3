// Covers fetched by the cards, shared by every card of the page: game id → data URL.
// First in, first out; reading an entry does not move it.
export const artworkCacheLimit = 300;

export const artworkUrlCache = new Map();

export function cacheArtworkUrl(gameId, dataUrl) {
  if (!artworkUrlCache.has(gameId) && artworkUrlCache.size >= artworkCacheLimit) {
    artworkUrlCache.delete(artworkUrlCache.keys().next().value);
  }
  artworkUrlCache.set(gameId, dataUrl);
}
