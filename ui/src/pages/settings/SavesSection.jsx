import { SaveManager } from '../../components/SaveManager.jsx';
import { SectionHeader } from './SettingsControls.jsx';
import { formatSavesSize } from './settingsText.js';

export function SavesSection({ savesSize }) {
  return (
    <section>
      <SectionHeader title="Sauvegardes" subtitle="Gérez vos save states et fichiers SRAM." compact />
      <p className="mb-6 text-sm text-korvane-muted">
        Espace utilisé : <span className="font-medium text-korvane-text">{formatSavesSize(savesSize)}</span>
      </p>
      <SaveManager />
    </section>
  );
}
