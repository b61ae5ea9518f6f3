import { useState } from 'react';
import { ArrowUpDown, ChevronDown, Heart, SlidersHorizontal, Users, X } from 'lucide-react';
import { useLibraryStore } from '../../stores/libraryStore.js';

export const sortOptions = Object.freeze([
  { value: 'name', label: 'Nom' },
  { value: 'play_time', label: 'Temps joué' },
  { value: 'last_played', label: 'Dernier joué' },
  { value: 'added', label: "Date d'ajout" },
]);

const control = 'rounded-lg border border-korvane-border bg-korvane-surface px-2.5 py-1.5 text-sm focus-ring';

/** A select drawn by the page rather than by the platform's native control theme. */
function Select({ className = '', children, ...props }) {
  return (
    <span className={`relative inline-flex ${className}`}>
      <select {...props} className={`w-full appearance-none pr-7 text-korvane-text ${control}`}>
        {children}
      </select>
      <ChevronDown
        size={14}
        className="pointer-events-none absolute right-2 top-1/2 -translate-y-1/2 text-korvane-muted"
      />
    </span>
  );
}

export const isFilterActive = (filters) => filters.genre !== '' || filters.favoritesOnly || filters.multiplayerOnly;

function FilterRow({ filters, setFilters, availableGenres }) {
  return (
    <div className="flex flex-wrap items-center gap-2 animate-fade-in">
      {availableGenres.length > 0 ? (
        <Select
          aria-label="Genre"
          value={filters.genre}
          onChange={(event) => setFilters({ genre: event.target.value })}
          className="max-w-[140px]"
        >
          <option value="">Tous genres</option>
          {availableGenres.map((genre) => (
            <option key={genre} value={genre}>
              {genre}
            </option>
          ))}
        </Select>
      ) : null}
      <button
        type="button"
        aria-pressed={filters.favoritesOnly}
        onClick={() => setFilters({ favoritesOnly: !filters.favoritesOnly })}
        className={`flex items-center gap-1.5 ${control} ${filters.favoritesOnly ? 'border-red-500/40 bg-red-500/15 text-red-300 light-tone:text-red-700' : ''}`}
      >
        <Heart size={14} fill={filters.favoritesOnly ? 'currentColor' : 'none'} />
        Favoris
      </button>
      <button
        type="button"
        aria-pressed={filters.multiplayerOnly}
        onClick={() => setFilters({ multiplayerOnly: !filters.multiplayerOnly })}
        className={`flex items-center gap-1.5 ${control} ${filters.multiplayerOnly ? 'border-indigo-500/40 bg-indigo-500/15 text-indigo-300 light-tone:text-indigo-700' : ''}`}
      >
        <Users size={14} />
        Multi
      </button>
      {isFilterActive(filters) ? (
        <button
          type="button"
          title="Réinitialiser les filtres"
          aria-label="Réinitialiser les filtres"
          onClick={() => setFilters({ genre: '', favoritesOnly: false, multiplayerOnly: false })}
          className="rounded-lg p-1.5 text-korvane-muted hover:text-korvane-text focus-ring"
        >
          <X size={14} />
        </button>
      ) : null}
    </div>
  );
}

export function FilterBar() {
  const filters = useLibraryStore((state) => state.filters);
  const setFilters = useLibraryStore((state) => state.setFilters);
  const availableGenres = useLibraryStore((state) => state.availableGenres);
  const [open, setOpen] = useState(false);
  const active = isFilterActive(filters);
  const ascending = filters.sortOrder === 'asc';

  return (
    <div className="flex min-w-0 flex-wrap items-center gap-2">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((current) => !current)}
        className={`flex items-center gap-1.5 ${control} ${open || active ? 'border-korvane-accent/40 bg-korvane-accent/15 text-korvane-accent-text' : ''}`}
      >
        <SlidersHorizontal size={14} />
        Filtres
        {active ? <span data-testid="filter-dot" className="h-1.5 w-1.5 rounded-full bg-korvane-accent" /> : null}
      </button>
      <ArrowUpDown size={14} className="text-korvane-muted" />
      <Select
        aria-label="Trier par"
        value={filters.sortBy}
        onChange={(event) => setFilters({ sortBy: event.target.value })}
      >
        {sortOptions.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </Select>
      <button
        type="button"
        title={ascending ? 'Croissant' : 'Décroissant'}
        aria-label={ascending ? 'Croissant' : 'Décroissant'}
        onClick={() => setFilters({ sortOrder: ascending ? 'desc' : 'asc' })}
        className={control}
      >
        {ascending ? '↑' : '↓'}
      </button>
      {open ? <FilterRow filters={filters} setFilters={setFilters} availableGenres={availableGenres} /> : null}
    </div>
  );
}
