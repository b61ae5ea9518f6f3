import { Check, ChevronLeft, CircleAlert, Gamepad2, LoaderCircle, Search } from 'lucide-react';
import { LoadFailure } from '../../components/LoadFailure.jsx';
import { displayTitle } from '../../stores/libraryStore.js';
import { matchingGames } from './netplay.js';

export const primaryButton =
  'flex items-center justify-center gap-2 rounded-xl bg-korvane-accent-fill px-4 py-3 font-semibold text-korvane-on-accent hover:bg-korvane-accent-hover disabled:cursor-not-allowed disabled:opacity-50 focus-ring focus-visible:ring-offset-2 focus-visible:ring-offset-korvane-bg';
export const fieldStyle =
  'w-full rounded-xl border border-korvane-border bg-korvane-surface px-3 py-2 text-sm text-korvane-text placeholder:text-korvane-muted focus-visible:border-korvane-accent focus-ring';

/** Page header: back button, icon and title, and a muted line under it. */
export function NetplayHeader({ icon: Icon, title, subtitle, onBack }) {
  return (
    <header className="flex items-center gap-3 border-b border-korvane-border bg-korvane-card/50 px-6 py-4">
      <button
        type="button"
        aria-label="Retour"
        data-pad-back
        onClick={onBack}
        className="rounded-xl p-2 text-korvane-text hover:bg-korvane-border/50 focus-ring"
      >
        <ChevronLeft size={20} aria-hidden="true" />
      </button>
      <Icon size={20} className="text-korvane-accent-text" aria-hidden="true" />
      <div>
        <h1 className="text-lg font-bold text-korvane-text">{title}</h1>
        <p className="text-xs text-korvane-muted">{subtitle}</p>
      </div>
    </header>
  );
}

export function ErrorBox({ text }) {
  return (
    <div
      role="alert"
      className="flex items-start gap-2 rounded-xl border border-red-500/30 bg-red-500/10 p-3 text-sm text-korvane-danger"
    >
      <CircleAlert size={16} className="mt-0.5 shrink-0" aria-hidden="true" />
      <span>{text}</span>
    </div>
  );
}

export function Busy({ text }) {
  return (
    <div role="status" className="flex flex-col items-center gap-4 py-16 text-korvane-muted">
      <LoaderCircle size={40} className="animate-spin text-korvane-accent-text" aria-hidden="true" />
      <p className="text-sm">{text}</p>
    </div>
  );
}

/**
 * Search field and the list of matching games (or why it could not be loaded); clicking a game selects it, and
 * with `chooseHint` the pad's hints bar names what choosing leads to. `action` (the start button) lies between
 * the field and the list, one press from either, never beyond the whole list.
 */
export function GamePicker({
  games,
  loadError,
  onRetry,
  search,
  onSearch,
  selected,
  onSelect,
  placeholder,
  emptyText,
  maxHeight,
  autoFocus,
  chooseHint,
  action = null,
}) {
  const shown = matchingGames(games, search);
  return (
    <div className="flex flex-col gap-2">
      <div className="relative">
        <Search size={16} className="absolute top-1/2 left-3 -translate-y-1/2 text-korvane-muted" aria-hidden="true" />
        <input
          type="text"
          aria-label={placeholder}
          placeholder={placeholder}
          value={search}
          autoFocus={autoFocus}
          onChange={(event) => onSearch(event.target.value)}
          className={`${fieldStyle} pl-9`}
        />
      </div>
      {action}
      {loadError !== null ? (
        <LoadFailure compact title="Impossible de charger les jeux" message={loadError} onRetry={onRetry} />
      ) : (
        <ul className="flex flex-col gap-1 overflow-y-auto" style={{ maxHeight }}>
          {shown.length === 0 ? <li className="py-6 text-center text-sm text-korvane-muted">{emptyText}</li> : null}
          {shown.map((game) => (
            <li key={game.id}>
              <GameChoice game={game} chosen={selected?.id === game.id} onSelect={onSelect} hint={chooseHint} />
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function GameChoice({ game, chosen, onSelect, hint }) {
  const look = chosen
    ? 'border-2 border-korvane-accent bg-korvane-accent/10'
    : 'border-2 border-transparent bg-korvane-card hover:border-korvane-border';
  return (
    <button
      type="button"
      aria-pressed={chosen}
      data-pad-confirm-hint={hint}
      onClick={(event) => onSelect(game, event.currentTarget)}
      className={`flex w-full items-center gap-3 rounded-xl px-3 py-2 text-left ${look} focus-ring`}
    >
      <Gamepad2 size={16} className="shrink-0 text-korvane-muted" aria-hidden="true" />
      <span className="min-w-0 flex-1 truncate text-sm text-korvane-text">{displayTitle(game)}</span>
      <span className="text-xs text-korvane-muted">{game.console_id.toUpperCase()}</span>
      {chosen ? <Check size={16} className="text-korvane-accent-text" aria-hidden="true" /> : null}
    </button>
  );
}
