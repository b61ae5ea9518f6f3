import { Download, FolderOpen, HardDrive, Plus, RefreshCw, Trash2 } from 'lucide-react';
import { openFileDialog } from '../../lib/korvane.js';
import { ActionButton, plainButton, SectionHeader, SettingsGate } from './SettingsControls.jsx';
import { progressPercent } from './settingsText.js';

export const RAWG_DOMAIN = 'rawg.io';
export const RAWG_KEY_PAGE = 'https://rawg.io/apidocs';

const panelStyles = {
  scan: {
    panel: 'border-korvane-border bg-korvane-card',
    count: 'text-korvane-muted',
    bar: 'bg-korvane-accent',
  },
  covers: {
    panel: 'border-korvane-accent/30 bg-korvane-accent/5',
    count: 'text-korvane-accent-text',
    bar: 'bg-korvane-accent',
  },
  library_import: {
    panel: 'border-korvane-border bg-korvane-card',
    count: 'text-korvane-muted',
    bar: 'bg-korvane-accent',
  },
  library_export: {
    panel: 'border-korvane-border bg-korvane-card',
    count: 'text-korvane-muted',
    bar: 'bg-korvane-accent',
  },
  rawg: {
    panel: 'border-korvane-warning-tint/30 bg-korvane-warning-tint/5',
    count: 'text-korvane-warning',
    bar: 'bg-korvane-warning-mark',
  },
};

/** A running job's progress: the current name, "current/total" and a bar. */
export function ProgressPanel({ kind, record, waitingText, emptyPercent }) {
  const style = panelStyles[kind];
  const percent = progressPercent(record, emptyPercent);
  return (
    <div data-progress={kind} className={`mt-3 rounded-xl border p-3 ${style.panel}`}>
      <div className="mb-2 flex items-center justify-between gap-2 text-xs">
        <span className="max-w-[70%] truncate text-korvane-text">{record?.name || waitingText}</span>
        {record && record.total > 0 ? (
          <span className={`font-mono ${style.count}`}>{`${record.current}/${record.total}`}</span>
        ) : null}
      </div>
      <div className="h-1.5 overflow-hidden rounded-full bg-korvane-border">
        <div
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent}
          className={`h-full rounded-full transition-all duration-300 ${style.bar}`}
          style={{ width: `${percent}%` }}
        />
      </div>
    </div>
  );
}

// A long job's button, disabled while it runs, with its progress panel under it while it runs.
function JobButton({ icon, running, runningIcon = '', disabled = false, label, runningLabel, panel, ...props }) {
  return (
    <div>
      <ActionButton icon={icon} iconClassName={running ? runningIcon : ''} disabled={running || disabled} {...props}>
        {running ? runningLabel : label}
      </ActionButton>
      {running && panel ? <ProgressPanel {...panel} /> : null}
    </div>
  );
}

function FolderList({ folders, foldersRef, storeFolders }) {
  const add = async () => {
    let path;
    try {
      path = await openFileDialog({ directory: true, multiple: false });
    } catch (error) {
      console.error('Erreur sélection dossier :', error);
      return;
    }
    const current = foldersRef.current;
    if (typeof path !== 'string' || current.includes(path)) return;
    storeFolders([...current, path]);
  };
  const remove = (path) => storeFolders(foldersRef.current.filter((entry) => entry !== path));

  return (
    <div>
      <div className="mb-3 flex items-center justify-between">
        <p className="text-sm font-medium text-korvane-text">Dossiers ROMs</p>
        <button
          type="button"
          onClick={add}
          className="flex items-center gap-1 rounded-lg bg-korvane-accent-fill px-3 py-1.5 text-xs font-medium text-korvane-on-accent hover:bg-korvane-accent-hover focus-ring"
        >
          <Plus size={14} aria-hidden="true" />
          Ajouter
        </button>
      </div>
      {folders.length === 0 ? (
        <p className="py-2 text-center text-xs text-korvane-muted">Aucun dossier configuré</p>
      ) : (
        <ul aria-label="Dossiers ROMs" className="flex flex-col gap-2">
          {folders.map((path, index) => (
            <li key={`${index}:${path}`} className="flex items-center gap-2 rounded-lg bg-korvane-card px-3 py-2">
              <FolderOpen size={16} className="shrink-0 text-korvane-muted" aria-hidden="true" />
              <span title={path} className="min-w-0 flex-1 truncate text-sm text-korvane-text">
                {path}
              </span>
              <button
                type="button"
                title="Supprimer"
                aria-label={`Supprimer ${path}`}
                onClick={() => remove(path)}
                className="shrink-0 rounded-lg p-1.5 text-korvane-danger-mark hover:bg-korvane-danger-tint/10 focus-ring"
              >
                <Trash2 size={14} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function RawgKey({ value, onChange }) {
  return (
    <div>
      <label htmlFor="rawg-api-key" className="mb-2 block text-xs font-medium text-korvane-muted">
        Clé API {RAWG_DOMAIN}{' '}
        <a
          href={RAWG_KEY_PAGE}
          target="_blank"
          rel="noopener noreferrer"
          className="rounded-sm text-korvane-accent-text hover:underline focus-ring"
        >
          (gratuite)
        </a>
      </label>
      <input
        id="rawg-api-key"
        type="password"
        value={value}
        autoComplete="off"
        spellCheck={false}
        placeholder="Coller ta clé ici…"
        onChange={(event) => onChange(event.target.value)}
        className="w-full rounded-xl border border-korvane-border bg-korvane-surface px-3 py-2 text-sm text-korvane-text placeholder:text-korvane-muted focus-ring"
      />
    </div>
  );
}

export function LibrarySection({ gate, ...settings }) {
  return (
    <section>
      <SectionHeader title="Bibliothèque" subtitle="Gestion des ROMs et métadonnées." />
      <SettingsGate gate={gate}>
        <LibrarySettings {...settings} />
      </SettingsGate>
    </section>
  );
}

function LibrarySettings({ folders, foldersRef, storeFolders, setting, saveSetting, maintenance }) {
  const { busy, progress } = maintenance;
  const rawgKey = setting('rawg_api_key');
  return (
    <>
      <FolderList folders={folders} foldersRef={foldersRef} storeFolders={storeFolders} />

      <div className="mt-6 flex flex-col gap-3">
        <JobButton
          icon={RefreshCw}
          running={busy.scan}
          runningIcon="animate-spin"
          disabled={folders.length === 0}
          onClick={maintenance.rescan}
          className={plainButton}
          label="Rescanner toute la bibliothèque"
          runningLabel="Scan en cours..."
          panel={{ kind: 'scan', record: progress.scan, waitingText: 'Initialisation...', emptyPercent: 0 }}
        />
        <JobButton
          icon={HardDrive}
          running={busy.clear_metadata_cache}
          onClick={maintenance.clearCache}
          className={plainButton}
          label="Vider le cache métadonnées"
          runningLabel="Suppression..."
        />
        <JobButton
          icon={Download}
          running={busy.covers}
          runningIcon="animate-bounce"
          onClick={maintenance.fetchCovers}
          className="border-korvane-accent/40 bg-korvane-accent/10 text-korvane-accent-text hover:bg-korvane-accent/20"
          label="Récupérer les jaquettes"
          runningLabel="Récupération des jaquettes..."
          panel={{ kind: 'covers', record: progress.covers, waitingText: 'Connexion…', emptyPercent: 5 }}
        />
      </div>

      <div className="mt-6 flex flex-col gap-3 border-t border-korvane-border pt-6">
        <RawgKey value={rawgKey} onChange={(value) => saveSetting('rawg_api_key', value)} />
        <JobButton
          icon={Download}
          running={busy.rawg}
          runningIcon="animate-bounce"
          disabled={rawgKey.trim() === ''}
          onClick={maintenance.enrichRawg}
          className="border-korvane-warning-tint/40 bg-korvane-warning-tint/10 text-korvane-warning hover:bg-korvane-warning-tint/20"
          label="Enrichir descriptions & notes (RAWG)"
          runningLabel="Enrichissement en cours…"
          panel={{ kind: 'rawg', record: progress.rawg, waitingText: 'Connexion à RAWG…', emptyPercent: 5 }}
        />
      </div>
    </>
  );
}
