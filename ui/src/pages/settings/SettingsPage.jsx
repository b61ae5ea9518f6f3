import { useCallback, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import {
  Check,
  ChevronLeft,
  Gamepad2,
  Library,
  Monitor,
  Palette,
  Save,
  Settings,
  TriangleAlert,
  Wrench,
} from 'lucide-react';
import { useToast } from '../../components/ToastProvider.jsx';
import { useTheme } from '../../hooks/useTheme.js';
import { AdvancedSection } from './AdvancedSection.jsx';
import { AppearanceSection } from './AppearanceSection.jsx';
import { ControllersSection } from './ControllersSection.jsx';
import { EmulationSection } from './EmulationSection.jsx';
import { GeneralSection } from './GeneralSection.jsx';
import { LibrarySection } from './LibrarySection.jsx';
import { useControllerStore } from '../../stores/controllerStore.js';
import { SavesSection } from './SavesSection.jsx';
import { useMaintenance } from './useMaintenance.js';
import { useSettingsData } from './useSettingsData.js';

const selectControllers = (state) => state.controllers;

export const settingsSections = Object.freeze([
  { id: 'general', label: 'Général', icon: Settings },
  { id: 'library', label: 'Bibliothèque', icon: Library },
  { id: 'emulation', label: 'Émulation', icon: Monitor },
  { id: 'saves', label: 'Sauvegardes', icon: Save },
  { id: 'controllers', label: 'Manettes', icon: Gamepad2 },
  { id: 'appearance', label: 'Apparence', icon: Palette },
  { id: 'advanced', label: 'Avancé', icon: Wrench },
]);

// "Sauvegarde auto" while the changes are stored; after one that could not be, says so until the next one is.
function SaveStatus({ failed }) {
  if (failed) {
    return (
      <p className="mt-auto flex items-center gap-1 text-xs text-korvane-danger">
        <TriangleAlert size={12} aria-hidden="true" />
        Modification non enregistrée
      </p>
    );
  }
  return (
    <p className="mt-auto flex items-center gap-1 text-xs text-korvane-muted">
      <Check size={12} className="text-korvane-success-mark" aria-hidden="true" />
      Sauvegarde auto
    </p>
  );
}

function SectionNav({ current, onSelect, saveFailed }) {
  const navigate = useNavigate();
  return (
    <nav
      aria-label="Sections des paramètres"
      className="flex h-full w-56 shrink-0 flex-col border-r border-korvane-border/50 p-4"
    >
      <button
        type="button"
        data-pad-back
        onClick={() => navigate('/')}
        className="mb-4 flex items-center gap-1 self-start rounded-lg text-sm text-korvane-muted hover:text-korvane-text focus-ring"
      >
        <ChevronLeft size={16} aria-hidden="true" />
        Retour
      </button>
      <h1 className="mb-4 text-lg font-bold text-korvane-text">Paramètres</h1>
      <div className="flex flex-col gap-1">
        {settingsSections.map(({ id, label, icon: Icon }) => (
          <button
            key={id}
            type="button"
            aria-current={id === current ? 'page' : undefined}
            onClick={() => onSelect(id)}
            className={`flex items-center gap-3 rounded-lg px-3 py-2 text-left text-sm transition-colors focus-ring ${id === current ? 'bg-korvane-accent/10 font-medium text-korvane-accent-text' : 'text-korvane-muted hover:bg-korvane-surface hover:text-korvane-text'}`}
          >
            <Icon size={16} aria-hidden="true" />
            {label}
          </button>
        ))}
      </div>
      <SaveStatus failed={saveFailed} />
    </nav>
  );
}

function CurrentSection({ section, data, maintenance, theme, chooseTheme, controllers }) {
  const settingsGate = { read: data.settingsRead, onRetry: data.retrySettings };
  switch (section) {
    case 'general':
      return <GeneralSection gate={settingsGate} setting={data.setting} saveSetting={data.saveSetting} />;
    case 'library':
      return (
        <LibrarySection
          gate={settingsGate}
          folders={data.folders}
          foldersRef={data.foldersRef}
          storeFolders={data.storeFolders}
          setting={data.setting}
          saveSetting={data.saveSetting}
          maintenance={maintenance}
        />
      );
    case 'emulation':
      return (
        <EmulationSection
          gate={settingsGate}
          setting={data.setting}
          saveSetting={data.saveSetting}
          overrides={data.overrides}
          overridesGate={{ read: data.overridesRead, onRetry: data.retryOverrides }}
          setOverrides={data.setOverrides}
          reloadOverrides={data.reloadOverrides}
          reportSave={data.reportSave}
        />
      );
    case 'saves':
      return <SavesSection savesSize={data.savesSize} read={data.savesSizeRead} onRetry={data.retrySavesSize} />;
    case 'controllers':
      return <ControllersSection controllers={controllers} />;
    case 'appearance':
      return (
        <AppearanceSection
          themeId={theme.themeId}
          gate={{ read: theme.read, onRetry: theme.reload }}
          onChoose={chooseTheme}
        />
      );
    case 'advanced':
      return <AdvancedSection maintenance={maintenance} />;
    default:
      return null;
  }
}

/** Applies and stores a chosen theme; a failed save puts the stored one back, and says why. */
function useThemeChoice(theme, reportSave) {
  const { addToast } = useToast();
  const { setTheme } = theme;
  return useCallback(
    async (id) => {
      try {
        await setTheme(id);
        reportSave(true);
      } catch (error) {
        reportSave(false);
        addToast('error', `Thème non enregistré : ${String(error)}`);
      }
    },
    [setTheme, reportSave, addToast],
  );
}

/**
 * The settings screen: a column of sections at the left, the current section's controls at the right.
 * A section whose settings could not be read shows why and a retry, and saves nothing.
 */
export function SettingsPage() {
  const [section, setSection] = useState('general');
  const data = useSettingsData();
  const theme = useTheme();
  const maintenance = useMaintenance({ ...data, reloadTheme: theme.reload });
  const chooseTheme = useThemeChoice(theme, data.reportSave);
  const controllers = useControllerStore(selectControllers);

  return (
    <div className="flex h-full">
      <SectionNav current={section} onSelect={setSection} saveFailed={data.saveFailed} />
      <main className="min-w-0 flex-1 overflow-y-auto p-8">
        <div className="max-w-xl">
          <CurrentSection
            section={section}
            data={data}
            maintenance={maintenance}
            theme={theme}
            chooseTheme={chooseTheme}
            controllers={controllers}
          />
        </div>
      </main>
    </div>
  );
}
