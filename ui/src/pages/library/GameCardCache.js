// Covers fetched by the cards, shared by every card of the page: game id → data URL.
// First in, first out; reading an entry does not move it.
export const coverUrlCacheLimit = 300;

export const coverUrlCache = new Map();

export function cacheCoverUrl(gameId, dataUrl) {
  if (!coverUrlCache.has(gameId) && coverUrlCache.size >= coverUrlCacheLimit) {
    coverUrlCache.delete(coverUrlCache.keys().next().value);
  }
  coverUrlCache.set(gameId, dataUrl);
}
