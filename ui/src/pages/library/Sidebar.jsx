import { memo, useEffect } from 'react';
import { useNavigate } from 'react-router-dom';
import { ChartColumn, Gamepad2, Plus, Settings } from 'lucide-react';
import { useToast } from '../../components/ToastProvider.jsx';
import { openFileDialog } from '../../lib/korvane.js';
import { importErrorTexts } from '../../lib/importErrors.js';
import { romExtensions } from '../../lib/romFiles.js';
import { useJobRunning, useJobsStore } from '../../stores/jobsStore.js';
import { useLibraryStore } from '../../stores/libraryStore.js';
import { CollectionsSection } from './SidebarCollections.jsx';
import { ConsoleList, FavoriteAndRecentLists } from './SidebarGames.jsx';
import { SectionHeading } from './SidebarParts.jsx';

const plural = (count, ending) => (count > 1 ? ending : '');

const importDialog = Object.freeze({
  multiple: true,
  title: 'Sélectionner des ROMs à importer',
  filters: [{ name: 'ROMs', extensions: [...romExtensions] }],
});

/** The dialog's answer as a list of paths: nothing, one path or several. */
const chosenPaths = (answer) => (answer == null ? [] : [answer].flat());

function ImportButton() {
  const importGames = useLibraryStore((state) => state.importGames);
  const { addToast } = useToast();
  // Kept for the page, so an import shows here after leaving the library and coming back.
  const importing = useJobRunning('games_import');
  useEffect(() => {
    useJobsStore
      .getState()
      .followRunningJobs(() => useLibraryStore.getState().refreshGames())
      .catch((error) => console.error('Erreur tâches en cours :', error));
  }, []);
  const runImport = async () => {
    try {
      const paths = chosenPaths(await openFileDialog(importDialog));
      if (paths.length === 0) return;
      const { imported, errors } = await useJobsStore.getState().runJob('games_import', () => importGames(paths));
      if (imported > 0) addToast('success', `${imported} jeu${plural(imported, 'x')} importé${plural(imported, 's')}`);
      for (const text of importErrorTexts(errors)) addToast('warning', text);
    } catch (error) {
      console.error('Erreur import :', error);
      addToast('error', `Erreur import : ${String(error)}`);
    }
  };
  return (
    <button
      type="button"
      title="Importer des ROMs"
      disabled={importing}
      onClick={runImport}
      className="flex items-center gap-1 rounded-md px-1.5 py-0.5 normal-case tracking-normal text-korvane-accent-text hover:bg-korvane-accent/15 disabled:opacity-50 focus-ring"
    >
      {importing ? (
        'Import…'
      ) : (
        <>
          <Plus size={12} />
          Ajouter
        </>
      )}
    </button>
  );
}

function FooterLink({ icon: Icon, label, to }) {
  const navigate = useNavigate();
  return (
    <button
      type="button"
      onClick={() => navigate(to)}
      className="flex w-full items-center gap-2 rounded-lg px-3 py-2 text-sm text-korvane-muted hover:bg-korvane-card hover:text-korvane-text focus-ring"
    >
      <Icon size={16} />
      {label}
    </button>
  );
}

// Drawn again only for what it reads itself, not each time the library page is.
export const Sidebar = memo(function Sidebar() {
  return (
    <nav
      aria-label="Navigation principale"
      className="flex h-full w-[240px] shrink-0 flex-col surface-fixed border-r border-korvane-border"
    >
      <div className="flex items-center gap-2.5 px-4 py-4">
        <span className="flex h-8 w-8 items-center justify-center rounded-lg bg-korvane-accent/20 text-korvane-accent-text">
          <Gamepad2 size={18} />
        </span>
        <span className="text-lg font-bold text-korvane-text">Korvane</span>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-4">
        <SectionHeading action={<ImportButton />}>Consoles</SectionHeading>
        <ConsoleList />
        <FavoriteAndRecentLists />
        <CollectionsSection />
      </div>
      <div className="space-y-0.5 border-t border-korvane-border px-2 py-2">
        <FooterLink icon={ChartColumn} label="Statistiques" to="/stats" />
        <FooterLink icon={Settings} label="Paramètres" to="/settings" />
      </div>
    </nav>
  );
});
