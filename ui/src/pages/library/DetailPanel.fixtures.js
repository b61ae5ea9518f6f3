// A `GameWithMetadata` record for tests, with the fields a fresh scan gives.
export const gameRecord = (id, name, fields = {}) => ({
  id,
  name,
  file_path: `/roms/${name}.sfc`,
  file_hash: null,
  console_id: 'snes',
  is_favorite: false,
  play_count: 0,
  total_play_time: 0,
  last_played_at: null,
  added_at: '2026-01-01T00:00:00+00:00',
  screenscraper_id: null,
  metadata: null,
  ...fields,
});
