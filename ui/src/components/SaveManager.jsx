import { useCallback, useEffect, useState } from 'react';
import { ChevronDown, ChevronRight, Clock, HardDrive, Image, RefreshCw, Save, Trash2 } from 'lucide-react';
import * as commands from '../lib/commands.js';
import { LoadFailure, LoadingRing } from './LoadFailure.jsx';
import { consoleShortLabel, formatFileSize, formatSaveDate } from './saveFormat.js';
import { useToast } from './ToastProvider.jsx';

const plural = (count, word) => `${count} ${word}${count > 1 ? 's' : ''}`;
const withoutKey = (map, key) => {
  const next = { ...map };
  delete next[key];
  return next;
};

/**
 * Games with save states, their slots as read, and the actions on them.
 * `listError` is why the last listing failed (none once one succeeds), `slotErrors` why a game's slots
 * could not be read; a failed deletion is told in a toast.
 */
function useSaveStates() {
  const { addToast } = useToast();
  const [games, setGames] = useState([]);
  const [expanded, setExpanded] = useState(null);
  const [slotsByGame, setSlotsByGame] = useState({});
  const [slotErrors, setSlotErrors] = useState({});
  const [listError, setListError] = useState(null);
  const [loading, setLoading] = useState(true);
  const [refreshing, setRefreshing] = useState(false);

  const listGames = useCallback(async () => {
    const all = await commands.listGamesWithSaves();
    setListError(null);
    return all;
  }, []);

  const load = useCallback(async () => {
    setLoading(true);
    await commands.autoIndexAllPs2Saves().catch(() => {});
    try {
      setGames(await listGames());
    } catch (error) {
      console.error('Erreur chargement sauvegardes :', error);
      setListError(String(error));
    }
    setLoading(false);
  }, [listGames]);

  const readSlots = useCallback(async (id) => {
    setSlotErrors((current) => withoutKey(current, id));
    try {
      const slots = await commands.listSaveStates(id);
      setSlotsByGame((current) => ({ ...current, [id]: slots }));
    } catch (error) {
      console.error('Erreur chargement slots :', error);
      setSlotErrors((current) => ({ ...current, [id]: String(error) }));
    }
  }, []);

  useEffect(() => {
    load();
  }, [load]);

  async function refresh() {
    setRefreshing(true);
    try {
      await commands.autoIndexAllPs2Saves();
      setGames(await listGames());
      setSlotsByGame({});
    } catch (error) {
      console.error('Erreur scan :', error);
      setListError(String(error));
    }
    setRefreshing(false);
  }

  function toggle(id) {
    if (expanded === id) {
      setExpanded(null);
      return;
    }
    setExpanded(id);
    if (!(id in slotsByGame)) readSlots(id);
  }

  // Runs a deletion; answers whether it was done, and says why when it was not.
  async function deleted(label, remove) {
    try {
      await remove();
      return true;
    } catch (error) {
      console.error(label, error);
      addToast('error', `Sauvegarde non supprimée : ${String(error)}`);
      return false;
    }
  }

  async function deleteSlot(id, slot) {
    if (!(await deleted('Erreur suppression state :', () => commands.deleteSaveState(slot.id)))) return;
    setSlotsByGame((current) => ({ ...current, [id]: (current[id] ?? []).filter((s) => s.id !== slot.id) }));
    load();
  }

  async function deleteAll(id) {
    if (!(await deleted('Erreur suppression complète :', () => commands.deleteAllSaveStates(id)))) return;
    setSlotsByGame((current) => withoutKey(current, id));
    setExpanded(null);
    load();
  }

  return {
    games,
    expanded,
    slotsByGame,
    slotErrors,
    listError,
    loading,
    refreshing,
    load,
    refresh,
    readSlots,
    toggle,
    deleteSlot,
    deleteAll,
  };
}

/**
 * Save states grouped by game: open a game to see its slots, delete one slot or all of a game's,
 * re-read PCSX2's states.
 */
export function SaveManager() {
  const saves = useSaveStates();
  if (!saves.loading && saves.games.length === 0) {
    if (saves.listError !== null) {
      return <LoadFailure title={unreadableSaves} message={saves.listError} onRetry={saves.load} />;
    }
    return <NoSaves refreshing={saves.refreshing} onRefresh={saves.refresh} />;
  }
  if (saves.loading) return <LoadingRing />;
  return (
    <div className="flex flex-col gap-2">
      {saves.listError !== null ? (
        <LoadFailure compact title={staleSaves} message={saves.listError} onRetry={saves.refresh} />
      ) : null}
      <div className="flex items-center justify-between">
        <span className="text-xs text-korvane-muted">
          {saves.games.length} {saves.games.length > 1 ? 'jeux' : 'jeu'} avec sauvegardes
        </span>
        <RefreshButton
          refreshing={saves.refreshing}
          onRefresh={saves.refresh}
          className="border-korvane-border text-korvane-muted hover:border-korvane-accent/50 hover:text-korvane-accent-text"
        />
      </div>
      {saves.games.map((game) => (
        <GameSaves
          key={game.game_id}
          game={game}
          open={saves.expanded === game.game_id}
          slots={saves.slotsByGame[game.game_id]}
          slotError={saves.slotErrors[game.game_id] ?? null}
          onRetrySlots={() => saves.readSlots(game.game_id)}
          onToggle={() => saves.toggle(game.game_id)}
          onDeleteAll={() => saves.deleteAll(game.game_id)}
          onDeleteSlot={(slot) => saves.deleteSlot(game.game_id, slot)}
        />
      ))}
    </div>
  );
}

function RefreshButton({ refreshing, onRefresh, className }) {
  return (
    <button
      type="button"
      disabled={refreshing}
      onClick={onRefresh}
      className={`flex items-center gap-1.5 rounded-lg border px-3 py-1.5 text-xs focus-ring disabled:opacity-60 ${className}`}
    >
      <RefreshCw size={12} className={refreshing ? 'animate-spin' : ''} aria-hidden="true" />
      Rafraîchir
    </button>
  );
}

function NoSaves({ refreshing, onRefresh }) {
  return (
    <div className="flex flex-col items-center py-12 text-center">
      <Save size={40} className="text-korvane-border" aria-hidden="true" />
      <p className="mt-2 text-sm text-korvane-muted">Aucune sauvegarde</p>
      <p className="mt-1 text-xs text-korvane-muted">
        Pour les jeux PS2 : sauvegardez dans PCSX2 (F1), puis cliquez Rafraîchir
      </p>
      <div className="mt-4">
        <RefreshButton
          refreshing={refreshing}
          onRefresh={onRefresh}
          className="border-korvane-accent/30 text-korvane-accent-text hover:bg-korvane-accent/10"
        />
      </div>
    </div>
  );
}

const unreadableSaves = 'Impossible de charger les sauvegardes';
const staleSaves = 'Liste des sauvegardes non mise à jour';

const redButton = 'rounded-lg p-1.5 text-korvane-danger-mark focus-ring hover:bg-red-500/10';

function GameSaves({ game, open, slots, slotError, onRetrySlots, onToggle, onDeleteAll, onDeleteSlot }) {
  const Chevron = open ? ChevronDown : ChevronRight;
  return (
    <section className="rounded-xl border border-korvane-border bg-korvane-card" aria-label={game.title}>
      <div className="flex items-center gap-3 rounded-xl pr-4 hover:bg-korvane-surface">
        <button
          type="button"
          aria-expanded={open}
          onClick={onToggle}
          className="flex min-w-0 flex-1 items-center gap-3 rounded-xl py-3 pl-4 text-left focus-ring focus-visible:ring-inset"
        >
          <Chevron size={16} className="shrink-0 text-korvane-muted" aria-hidden="true" />
          <span className="min-w-0 flex-1">
            <span className="block truncate text-sm font-medium text-korvane-text">{game.title}</span>
            <span className="flex items-center text-xs text-korvane-muted">
              {`${consoleShortLabel(game.console_id)} • ${plural(game.state_count, 'slot')} • ${formatFileSize(game.total_size)}`}
              {game.console_id === 'ps2' ? (
                <span className="ml-2 rounded-sm bg-korvane-info-tint/15 px-1.5 text-[10px] font-medium text-korvane-info">
                  PCSX2
                </span>
              ) : null}
            </span>
          </span>
        </button>
        <button
          type="button"
          title="Tout supprimer"
          aria-label="Tout supprimer"
          onClick={onDeleteAll}
          className={redButton}
        >
          <Trash2 size={14} aria-hidden="true" />
        </button>
      </div>
      {open ? <SlotList slots={slots} error={slotError} onRetry={onRetrySlots} onDelete={onDeleteSlot} /> : null}
    </section>
  );
}

// RetroArch's "Auto" slot is indexed as slot -1.
const slotLabel = (slot) => (slot === -1 ? 'Auto' : String(slot));

function SlotList({ slots, error, onRetry, onDelete }) {
  if (!slots && error !== null) {
    return (
      <div className="border-t border-korvane-border/50 px-4 py-2">
        <LoadFailure compact title="Impossible de charger les slots" message={error} onRetry={onRetry} />
      </div>
    );
  }
  if (!slots || slots.length === 0) {
    return (
      <div className="border-t border-korvane-border/50 px-4 py-2">
        <p className="text-center text-xs text-korvane-muted">Chargement...</p>
      </div>
    );
  }
  return (
    <ul className="flex flex-col gap-1.5 border-t border-korvane-border/50 px-4 py-2">
      {slots.map((slot) => (
        <li
          key={slot.id ?? slot.slot}
          className="flex items-center gap-3 rounded-lg px-2.5 py-2 hover:bg-korvane-surface/50"
        >
          <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg bg-korvane-surface">
            {slot.screenshot_path ? (
              <Image size={16} className="text-korvane-accent-text" aria-label="Capture" />
            ) : (
              <Save size={16} className="text-korvane-muted" aria-hidden="true" />
            )}
          </span>
          <span className="min-w-0 flex-1">
            <span className="block text-sm text-korvane-text">Slot {slotLabel(slot.slot)}</span>
            <span className="flex items-center gap-3 text-xs text-korvane-muted">
              <span className="flex items-center gap-1">
                <Clock size={12} aria-hidden="true" />
                {formatSaveDate(slot.updated_at ?? slot.created_at)}
              </span>
              <span className="flex items-center gap-1">
                <HardDrive size={12} aria-hidden="true" />
                {formatFileSize(slot.file_size)}
              </span>
            </span>
          </span>
          {slot.id != null ? (
            <button
              type="button"
              title={`Supprimer slot ${slotLabel(slot.slot)}`}
              aria-label={`Supprimer slot ${slotLabel(slot.slot)}`}
              onClick={() => onDelete(slot)}
              className={redButton}
            >
              <Trash2 size={14} aria-hidden="true" />
            </button>
          ) : null}
        </li>
      ))}
    </ul>
  );
}
