import { useEffect, useRef, useState } from 'react';
import { Search, X } from 'lucide-react';
import { libraryUnreadable, useLibraryStore } from '../../stores/libraryStore.js';

export const SEARCH_DEBOUNCE_MS = 200;

export function SearchBar() {
  const searchQuery = useLibraryStore((state) => state.searchQuery);
  const filterBySearch = useLibraryStore((state) => state.filterBySearch);
  const unreadable = useLibraryStore(libraryUnreadable);
  const [text, setText] = useState(searchQuery);
  const [focused, setFocused] = useState(false);
  const inputRef = useRef(null);

  useEffect(() => setText(searchQuery), [searchQuery]);

  // Only a text the store does not hold yet is a new search: the field's first text is the store's own, and a
  // search handed on again would drop a collection chosen meanwhile.
  useEffect(() => {
    if (text === useLibraryStore.getState().searchQuery) return undefined;
    const timer = setTimeout(() => filterBySearch(text), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [text, filterBySearch]);

  const clear = () => {
    setText('');
    filterBySearch('');
    inputRef.current?.focus();
  };

  useEffect(() => {
    const onKeyDown = (event) => {
      const input = inputRef.current;
      if (!input) return;
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'f') {
        event.preventDefault();
        input.focus();
        input.select();
      } else if (event.key === 'Escape' && document.activeElement === input) {
        setText('');
        filterBySearch('');
        input.blur();
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [filterBySearch]);

  return (
    <div className="relative min-w-[240px] max-w-md flex-1">
      <Search
        size={16}
        className={`pointer-events-none absolute left-3 top-1/2 -translate-y-1/2 ${focused ? 'text-korvane-accent-text' : 'text-korvane-muted'}`}
      />
      <input
        ref={inputRef}
        type="text"
        value={text}
        onChange={(event) => setText(event.target.value)}
        onFocus={() => setFocused(true)}
        onBlur={() => setFocused(false)}
        placeholder="Rechercher un jeu...  (Ctrl+F)"
        aria-label="Rechercher un jeu"
        data-focus-fallback
        spellCheck={false}
        autoComplete="off"
        disabled={unreadable}
        className="w-full rounded-xl border border-korvane-border bg-korvane-surface py-2 pl-9 pr-9 text-sm text-korvane-text placeholder:text-korvane-muted focus-ring disabled:opacity-50"
      />
      {text !== '' && !unreadable ? (
        <button
          type="button"
          aria-label="Effacer la recherche"
          onClick={clear}
          className="absolute right-2 top-1/2 -translate-y-1/2 rounded p-1 text-korvane-muted hover:text-korvane-text focus-ring"
        >
          <X size={14} />
        </button>
      ) : null}
    </div>
  );
}
