import { useEffect } from 'react';
import { Download, ExternalLink, LoaderCircle, TriangleAlert, Upload } from 'lucide-react';
import { useJobsStore } from '../../stores/jobsStore.js';
import { ProgressPanel } from './LibrarySection.jsx';
import { ActionButton, plainButton, SectionHeader } from './SettingsControls.jsx';

const APP_VERSION = '0.1.0';

function BackupButton({ icon, running, onClick, children }) {
  return (
    <ActionButton
      icon={running ? LoaderCircle : icon}
      iconClassName={running ? 'animate-spin' : ''}
      disabled={running}
      onClick={onClick}
      className={plainButton}
    >
      {children}
    </ActionButton>
  );
}

// The backup jobs' panels, export first, and what each shows before its first figures.
const backupWaitingTexts = { library_export: 'Lecture de la bibliothèque…', library_import: 'Lecture du fichier…' };

function BackupBlock({ busy, progress, message, onExport, onImport }) {
  // The outcome of a backup is told here while this is shown.
  useEffect(() => useJobsStore.getState().watchMessage('backup'), []);
  return (
    <div>
      <h3 className="text-sm font-semibold text-korvane-text">Sauvegarde de la bibliothèque</h3>
      <p className="mb-3 text-xs text-korvane-muted">Exporter ou restaurer vos jeux, métadonnées et collections.</p>
      <div className="flex gap-3">
        <BackupButton icon={Download} running={busy.library_export} onClick={onExport}>
          Exporter
        </BackupButton>
        <BackupButton icon={Upload} running={busy.library_import} onClick={onImport}>
          Importer
        </BackupButton>
      </div>
      {Object.entries(backupWaitingTexts).map(([job, waitingText]) =>
        busy[job] ? (
          <ProgressPanel key={job} kind={job} record={progress[job]} waitingText={waitingText} emptyPercent={0} />
        ) : null,
      )}
      {message ? (
        <p role="status" className="mt-2 text-xs text-korvane-muted">
          {message}
        </p>
      ) : null}
    </div>
  );
}

export function AdvancedSection({ maintenance }) {
  return (
    <section>
      <SectionHeader title="Avancé" subtitle="Options avancées et diagnostic." />
      <div className="flex flex-col gap-3">
        <BackupBlock
          busy={maintenance.busy}
          progress={maintenance.progress}
          message={maintenance.backupMessage}
          onExport={maintenance.exportLibrary}
          onImport={maintenance.importLibrary}
        />
        <ActionButton icon={ExternalLink} onClick={maintenance.openLogs} className={`mt-3 ${plainButton}`}>
          Voir les logs
        </ActionButton>
        <ActionButton
          icon={TriangleAlert}
          onClick={maintenance.resetSettings}
          className="border-korvane-danger-tint/20 bg-transparent text-korvane-danger hover:bg-korvane-danger-tint/10"
        >
          Réinitialiser tous les réglages
        </ActionButton>
      </div>
      <div className="mt-8 border-t border-korvane-border pt-4 text-center">
        <p className="text-sm font-medium text-korvane-text">Korvane</p>
        <p className="text-xs text-korvane-muted">Version {APP_VERSION}</p>
      </div>
    </section>
  );
}
