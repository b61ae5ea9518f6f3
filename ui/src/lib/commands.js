// The back end's commands, one function each; parameters carry the names the back end reads.
// Modules call these rather than `invoke` with a command name.
import { invoke } from './korvane.js';

/** Every game in the library. */
export const getAllGames = () => invoke('get_all_games');
/** What the library is ordered and counted by, light: {revision, games: [[id, console_id, shown title], ...]}. */
export const getGameIndex = () => invoke('get_game_index');
/** The records of the games named, in that order. */
export const getGamesByIds = (gameIds) => invoke('get_games_by_ids', { gameIds });
/** A text that changes with every change to the library. */
export const getLibraryRevision = () => invoke('get_library_revision');
/** Flips a game's favourite mark. */
export const toggleFavorite = (gameId) => invoke('toggle_favorite', { gameId });
/** Removes a game from the library, and its file from disk when `deleteFile`. */
export const deleteGame = (gameId, deleteFile) => invoke('delete_game', { gameId, deleteFile });
/** Imports game files by path; answers the import summary. */
export const importGames = (filePaths) => invoke('import_games', { filePaths });
/** Scans a folder for games; answers the scan summary. */
export const scanFolder = (path) => invoke('scan_folder', { path });
/** Stops the scan under way. */
export const cancelScan = () => invoke('cancel_scan');
/** Emulator and BIOS readiness of every console. */
export const checkAllCompatibility = () => invoke('check_all_compatibility');

/** A game's cover as a data URL, or null. */
export const getArtworkDataUrl = (gameId) => invoke('get_artwork_data_url', { gameId });
/** Fetches covers for the games that have none; answers the summary. */
export const fetchMissingArtwork = () => invoke('fetch_missing_artwork');
/** Fetches metadata for every game. */
export const fetchAllMetadata = () => invoke('fetch_all_metadata');
/** Enriches games from RAWG; answers the summary. */
export const fetchRawgEnrichment = () => invoke('fetch_rawg_enrichment');
export const getRunningJobs = () => invoke('get_running_jobs');
export const waitForJob = (job) => invoke('wait_for_job', { job });
/** Empties the metadata cache; answers how many entries went. */
export const clearMetadataCache = () => invoke('clear_metadata_cache');

/** Starts a game; answers the launch result. */
export const launchGame = (gameId) => invoke('launch_game', { gameId });
/** Stops the running game. */
export const stopGame = () => invoke('stop_game');
/** Whether a game runs, and which. */
export const getLaunchStatus = () => invoke('get_launch_status');

/** Every collection. */
export const listCollections = () => invoke('list_collections');
/** The collections a game belongs to. */
export const getGameCollections = (gameId) => invoke('get_game_collections', { gameId });
/** The ids of a collection's games. */
export const getCollectionGameIds = (collectionId) => invoke('get_collection_game_ids', { collectionId });
/** Creates a collection. */
export const createCollection = (name, icon) => invoke('create_collection', { name, icon });
/** Deletes a collection (its games stay in the library). */
export const deleteCollection = (collectionId) => invoke('delete_collection', { collectionId });
/** Puts a game in a collection. */
export const addGameToCollection = (collectionId, gameId) => invoke('add_game_to_collection', { collectionId, gameId });
/** Takes a game out of a collection. */
export const removeGameFromCollection = (collectionId, gameId) =>
  invoke('remove_game_from_collection', { collectionId, gameId });

/** The games that have save states. */
export const listGamesWithSaves = () => invoke('list_games_with_saves');
/** A game's save-state slots. */
export const listSaveStates = (gameId) => invoke('list_save_states', { gameId });
/** Makes a slot's save state the one the game resumes from at its next start. */
export const loadSaveState = (gameId, slot) => invoke('load_save_state', { gameId, slot });
/** Deletes one save state by its id. */
export const deleteSaveState = (id) => invoke('delete_save_state', { id });
/** Deletes every save state of a game. */
export const deleteAllSaveStates = (gameId) => invoke('delete_all_save_states', { gameId });
/** Records the PlayStation 2 save states found beside PCSX2; answers how many. */
export const autoIndexAllPs2Saves = () => invoke('auto_index_all_ps2_saves');
/** Bytes used by the saves folder. */
export const getSavesFolderSize = () => invoke('get_saves_folder_size');

/** Every stored setting. */
export const getSettings = () => invoke('get_settings');
/** Stores one setting. */
export const updateSetting = (key, value) => invoke('update_setting', { key, value });
/** Whether the session will start the program at login, read from its autostart entry as it is now. */
export const getAutostartActive = () => invoke('get_autostart_active');
/** Puts every setting back to its default. */
export const resetAllSettings = () => invoke('reset_all_settings');
/** The per-console standalone emulator choices. */
export const getEmulatorOverrides = () => invoke('get_emulator_overrides');
/** Sets a console's standalone emulator and its extra arguments. */
export const setEmulatorOverride = (consoleId, emulatorPath, extraArgs) =>
  invoke('set_emulator_override', { consoleId, emulatorPath, extraArgs });
/** Goes back to RetroArch for a console. */
export const deleteEmulatorOverride = (consoleId) => invoke('delete_emulator_override', { consoleId });

/** Writes the library to a backup file; answers the summary. */
export const exportLibrary = (path) => invoke('export_library', { path });
/** Reads a backup file into the library; answers the summary. */
export const importLibrary = (path) => invoke('import_library', { path });
/** Path of the application's log file. */
export const getAppLogPath = () => invoke('get_app_log_path');
/** Whether a newer release exists. */
export const checkForUpdate = () => invoke('check_for_update');

/** The controllers plugged in now. */
export const getConnectedControllers = () => invoke('get_connected_controllers');
/** The stored controller profiles. */
export const getControllerProfiles = () => invoke('get_controller_profiles');
/** Stores a controller's button mapping. */
export const saveControllerMapping = (guid, mapping) => invoke('save_controller_mapping', { guid, mapping });

/** Totals over the whole library. */
export const getGlobalStats = () => invoke('get_global_stats');
/** The most played games, at most `limit`. */
export const getTopPlayedGames = (limit) => invoke('get_top_played_games', { limit });

/** Hosts a netplay session of a game. */
export const netplayHost = (gameId) => invoke('netplay_host', { gameId });
/** Joins a host's netplay session with a game. */
export const netplayJoin = (hostIp, hostPort, gameId) => invoke('netplay_join', { hostIp, hostPort, gameId });
/** This machine's address on the local network. */
export const netplayDetectIp = () => invoke('netplay_detect_ip');
