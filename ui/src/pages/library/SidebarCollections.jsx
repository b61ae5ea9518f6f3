import { useCallback, useEffect, useRef, useState } from 'react';
import { FolderPlus, Plus, Trash2, X } from 'lucide-react';
import { useToast } from '../../components/ToastProvider.jsx';
import * as commands from '../../lib/commands.js';
import { useLibraryStore } from '../../stores/libraryStore.js';
import { SectionHeading, entryClass, gamesLabel } from './SidebarParts.jsx';

/** Asks for a collection's game ids; a failure is left to whoever takes the answer. */
function askGameIds(id) {
  const asked = commands.getCollectionGameIds(id);
  asked.catch(() => {});
  return asked;
}

/**
 * The collections list; only the answer of the latest request is kept. The games of each listed collection are
 * asked for as soon as the list arrives, so that choosing one need not wait for them; `takeGameIds(id)` answers
 * them, each answer serving one choice (a later one asks again).
 */
function useCollections() {
  const [collections, setCollections] = useState([]);
  const latest = useRef(0);
  const gameIds = useRef(new Map());
  const reload = useCallback(async () => {
    latest.current += 1;
    const request = latest.current;
    try {
      const answer = await commands.listCollections();
      if (request !== latest.current) return;
      gameIds.current = new Map(answer.map(({ id }) => [id, askGameIds(id)]));
      setCollections(answer);
    } catch (error) {
      console.error('Erreur chargement collections :', error);
    }
  }, []);
  const takeGameIds = useCallback((id) => {
    const asked = gameIds.current.get(id) ?? commands.getCollectionGameIds(id);
    gameIds.current.delete(id);
    return asked;
  }, []);
  const revision = useLibraryStore((state) => state.collectionsRevision);
  useEffect(() => {
    reload();
  }, [reload, revision]);
  return { collections, reload, takeGameIds };
}

/** The selected collection; its games replace the grid until the store next filters (a reload keeps them). */
function useCollectionView(addToast, takeGameIds) {
  const [selectedId, setSelectedId] = useState(null);
  const current = useRef(null);
  const select = (id) => {
    current.current = id;
    setSelectedId(id);
  };
  const toggle = async (id) => {
    if (current.current === id) {
      select(null);
      useLibraryStore.getState().filterByConsole('all');
      return;
    }
    select(id);
    try {
      const ids = new Set(await takeGameIds(id));
      // A later press (or a deletion) made another choice meanwhile.
      if (current.current !== id) return;
      useLibraryStore.getState().showCollection(ids);
    } catch (error) {
      addToast('error', String(error));
    }
  };
  const forget = (id) => {
    if (current.current === id) select(null);
  };
  return { selectedId, toggle, forget };
}

function NewCollectionRow({ onCreate, onClose }) {
  const [name, setName] = useState('');
  const pending = useRef(false);
  const create = async () => {
    const trimmed = name.trim();
    if (trimmed === '' || pending.current) return;
    pending.current = true;
    if (await onCreate(trimmed)) onClose();
    pending.current = false;
  };
  return (
    <div className="flex items-center gap-1 px-3 py-1">
      <input
        autoFocus
        aria-label="Nom de la collection"
        placeholder="Nom..."
        value={name}
        onChange={(event) => setName(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') create();
        }}
        className="min-w-0 flex-1 rounded-md border border-korvane-border bg-korvane-surface px-2 py-1 text-sm text-korvane-text focus-ring"
      />
      <button
        type="button"
        onClick={create}
        className="rounded-md bg-korvane-accent-fill px-2 py-1 text-xs font-semibold text-korvane-on-accent hover:bg-korvane-accent-hover focus-ring"
      >
        OK
      </button>
      <button
        type="button"
        aria-label="Annuler"
        onClick={onClose}
        className="rounded-md p-1 text-korvane-muted hover:text-korvane-text focus-ring"
      >
        <X size={14} />
      </button>
    </div>
  );
}

function CollectionRow({ collection, selected, onToggle, onDelete }) {
  return (
    <li className="group relative">
      <button
        type="button"
        aria-current={selected ? 'page' : undefined}
        aria-label={gamesLabel(collection.name, collection.game_count)}
        onClick={onToggle}
        className={`${entryClass(selected)} pr-9`}
      >
        <span aria-hidden="true">{collection.icon}</span>
        <span className="min-w-0 flex-1 truncate">{collection.name}</span>
        <span className="text-xs text-korvane-muted">{collection.game_count}</span>
      </button>
      <button
        type="button"
        title="Supprimer"
        aria-label={`Supprimer ${collection.name}`}
        onClick={onDelete}
        className="absolute right-1 top-1/2 -translate-y-1/2 rounded-md p-1 text-korvane-muted opacity-0 hover:text-red-400 group-hover:opacity-100 focus-visible:opacity-100 focus-ring"
      >
        <Trash2 size={13} />
      </button>
    </li>
  );
}

export function CollectionsSection() {
  const { addToast } = useToast();
  const { collections, reload, takeGameIds } = useCollections();
  const view = useCollectionView(addToast, takeGameIds);
  const [rowOpen, setRowOpen] = useState(false);

  const create = async (name) => {
    try {
      await commands.createCollection(name, '📁');
    } catch (error) {
      addToast('error', String(error));
      return false;
    }
    reload();
    addToast('success', `Collection "${name}" créée`);
    return true;
  };
  const remove = async (id) => {
    try {
      await commands.deleteCollection(id);
    } catch (error) {
      addToast('error', String(error));
      return;
    }
    view.forget(id);
    reload();
    addToast('info', 'Collection supprimée');
  };

  const toggleRow = (
    <button
      type="button"
      title="Nouvelle collection"
      aria-label="Nouvelle collection"
      aria-expanded={rowOpen}
      onClick={() => setRowOpen((open) => !open)}
      className="rounded-md p-0.5 hover:text-korvane-text focus-ring"
    >
      <Plus size={13} />
    </button>
  );
  return (
    <section aria-label="Collections">
      <SectionHeading icon={FolderPlus} action={toggleRow}>
        Collections
      </SectionHeading>
      {rowOpen ? <NewCollectionRow onCreate={create} onClose={() => setRowOpen(false)} /> : null}
      <ul className="space-y-0.5">
        {collections.map((collection) => (
          <CollectionRow
            key={collection.id}
            collection={collection}
            selected={collection.id === view.selectedId}
            onToggle={() => view.toggle(collection.id)}
            onDelete={() => remove(collection.id)}
          />
        ))}
      </ul>
      {collections.length === 0 && !rowOpen ? (
        <p className="px-3 py-1 text-xs italic text-korvane-muted">Aucune collection</p>
      ) : null}
    </section>
  );
}
