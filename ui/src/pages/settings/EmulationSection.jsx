import { useRef, useState } from 'react';
import { FolderOpen, Plus, Trash2 } from 'lucide-react';
import { useToast } from '../../components/ToastProvider.jsx';
import { useLatest } from '../../hooks/useLatest.js';
import { consoles } from '../../lib/consoles.js';
import { openFileDialog } from '../../lib/korvane.js';
import * as commands from '../../lib/commands.js';
import { WhenRead } from '../../components/LoadFailure.jsx';
import { SectionHeader, SelectField, SettingRow, SettingsGate } from './SettingsControls.jsx';

export const standaloneEmulators = Object.freeze(
  consoles.filter(({ emulator }) => emulator).map(({ id, emulator }) => ({ id, ...emulator })),
);

const shaderOptions = [
  { value: 'none', label: 'Aucun' },
  { value: 'crt', label: 'CRT' },
  { value: 'pixel-perfect', label: 'Pixel Perfect' },
];

const EXECUTABLE_DIALOG = Object.freeze({
  title: "Sélectionner l'exécutable de l'émulateur",
  filters: [{ name: 'Exécutable', extensions: ['exe', '*'] }],
  multiple: false,
});

const iconButton =
  'rounded-lg p-2 text-korvane-muted transition-colors hover:bg-korvane-surface hover:text-korvane-text focus-ring';

async function chooseFolder() {
  try {
    const path = await openFileDialog({ directory: true, multiple: false });
    return typeof path === 'string' ? path : null;
  } catch (error) {
    console.error('Erreur sélection dossier :', error);
    return null;
  }
}

function FolderSetting({ settingKey, label, setting, saveSetting }) {
  const browse = async () => {
    const path = await chooseFolder();
    if (path !== null) saveSetting(settingKey, path);
  };
  return (
    <SettingRow label={label} description={setting(settingKey) || 'Non configuré'}>
      <button
        type="button"
        aria-label={`Parcourir — ${label}`}
        onClick={browse}
        className="flex items-center gap-2 rounded-lg border border-korvane-border bg-korvane-card px-3 py-2 text-sm text-korvane-text hover:border-korvane-accent focus-ring"
      >
        <FolderOpen size={16} aria-hidden="true" />
        Parcourir
      </button>
    </SettingRow>
  );
}

// The arguments field shows each keystroke at once; the record takes the text once its command
// succeeded. When the latest keystroke's command fails, the field shows the stored text again.
function ArgumentsField({ emulator, override, onArgumentsStored, onFailure }) {
  const [text, setText] = useState(override.extra_args);
  const storedOverride = useLatest(override);
  const latestCall = useRef(0);
  const change = (value) => {
    setText(value);
    latestCall.current += 1;
    const call = latestCall.current;
    commands.setEmulatorOverride(emulator.id, override.emulator_path, value).then(
      () => onArgumentsStored(emulator.id, value),
      (error) => {
        console.error('Erreur sauvegarde arguments émulateur :', error);
        if (call !== latestCall.current) return;
        setText(storedOverride.current.extra_args);
        onFailure(`Arguments non enregistrés : ${String(error)}`);
      },
    );
  };
  return (
    <input
      type="text"
      value={text}
      aria-label={`Arguments ${emulator.label}`}
      placeholder="Args optionnels — ex: --fullscreen"
      spellCheck={false}
      onChange={(event) => change(event.target.value)}
      className="w-full rounded-lg border border-korvane-border bg-korvane-surface px-3 py-2 font-mono text-xs text-korvane-text placeholder:text-korvane-muted focus-ring"
    />
  );
}

function EmulatorCard({ emulator, override, onChooseExecutable, onDelete, onArgumentsStored, onFailure }) {
  return (
    <li className="flex flex-col gap-3 rounded-xl border border-korvane-border bg-korvane-card p-4">
      <div className="flex items-start justify-between gap-3">
        <div>
          <p className="text-sm font-medium text-korvane-text">{emulator.label}</p>
          <p className="text-xs text-korvane-muted">Recommandé : {emulator.exe}</p>
        </div>
        {override ? (
          <button
            type="button"
            title="Supprimer — revenir à RetroArch"
            aria-label={`Supprimer — revenir à RetroArch (${emulator.label})`}
            onClick={() => onDelete(emulator.id)}
            className={`${iconButton} hover:bg-korvane-danger-tint/10 hover:text-korvane-danger-mark`}
          >
            <Trash2 size={16} aria-hidden="true" />
          </button>
        ) : (
          <button
            type="button"
            aria-label={`Configurer ${emulator.label}`}
            onClick={() => onChooseExecutable(emulator.id)}
            className="flex items-center gap-1 rounded-lg bg-korvane-accent-fill px-3 py-1.5 text-xs font-medium text-korvane-on-accent hover:bg-korvane-accent-hover focus-ring"
          >
            <Plus size={14} aria-hidden="true" />
            Configurer
          </button>
        )}
      </div>
      {override ? (
        <>
          <div className="flex items-center gap-2">
            <span
              title={override.emulator_path}
              className="min-w-0 flex-1 truncate rounded-lg bg-korvane-surface px-3 py-2 font-mono text-xs whitespace-nowrap text-korvane-text"
            >
              {override.emulator_path}
            </span>
            <button
              type="button"
              title="Changer l'exécutable"
              aria-label={`Changer l'exécutable (${emulator.label})`}
              onClick={() => onChooseExecutable(emulator.id)}
              className={iconButton}
            >
              <FolderOpen size={16} aria-hidden="true" />
            </button>
          </div>
          <ArgumentsField
            emulator={emulator}
            override={override}
            onArgumentsStored={onArgumentsStored}
            onFailure={onFailure}
          />
        </>
      ) : (
        <p className="text-xs text-korvane-muted italic">Non configuré — utilisera RetroArch ({emulator.hint})</p>
      )}
    </li>
  );
}

function StandaloneEmulators({ overrides, setOverrides, reloadOverrides, reportSave }) {
  const { addToast } = useToast();
  const showFailure = (message) => {
    reportSave(false);
    addToast('error', message);
  };
  const overrideOf = (consoleId) => overrides.find((entry) => entry.console_id === consoleId);

  const chooseExecutable = async (consoleId) => {
    let path;
    try {
      path = await openFileDialog(EXECUTABLE_DIALOG);
    } catch (error) {
      console.error('Erreur sélection exécutable :', error);
      return;
    }
    if (typeof path !== 'string') return;
    try {
      await commands.setEmulatorOverride(consoleId, path, overrideOf(consoleId)?.extra_args ?? '');
      reportSave(true);
    } catch (error) {
      console.error('Erreur configuration émulateur :', error);
      showFailure(`Émulateur non configuré : ${String(error)}`);
    }
    await reloadOverrides();
  };

  const deleteOverride = async (consoleId) => {
    try {
      await commands.deleteEmulatorOverride(consoleId);
    } catch (error) {
      console.error('Erreur suppression émulateur :', error);
      showFailure(`Émulateur non supprimé : ${String(error)}`);
      return;
    }
    reportSave(true);
    setOverrides((current) => current.filter((entry) => entry.console_id !== consoleId));
  };

  const storeArguments = (consoleId, extraArgs) => {
    reportSave(true);
    setOverrides((current) =>
      current.map((entry) => (entry.console_id === consoleId ? { ...entry, extra_args: extraArgs } : entry)),
    );
  };

  return (
    <ul aria-label="Émulateurs standalone" className="flex flex-col gap-3">
      {standaloneEmulators.map((emulator) => (
        <EmulatorCard
          key={emulator.id}
          emulator={emulator}
          override={overrideOf(emulator.id)}
          onChooseExecutable={chooseExecutable}
          onDelete={deleteOverride}
          onArgumentsStored={storeArguments}
          onFailure={showFailure}
        />
      ))}
    </ul>
  );
}

export function EmulationSection({ gate, setting, saveSetting, overridesGate, ...emulators }) {
  return (
    <section>
      <SectionHeader title="Émulation" subtitle="Configuration de RetroArch et des cores." />
      <SettingsGate gate={gate}>
        <FolderSetting settingKey="bios_folder" label="Dossier BIOS" setting={setting} saveSetting={saveSetting} />
        <FolderSetting
          settingKey="saves_folder"
          label="Dossier sauvegardes"
          setting={setting}
          saveSetting={saveSetting}
        />
        <SettingRow label="Shader par défaut" description="Filtre graphique appliqué aux jeux">
          <SelectField
            label="Shader par défaut"
            value={setting('default_shader') || 'none'}
            options={shaderOptions}
            onChange={(value) => saveSetting('default_shader', value)}
          />
        </SettingRow>
      </SettingsGate>
      <div className="mt-8">
        <h3 className="text-sm font-semibold text-korvane-text">Émulateurs standalone</h3>
        <p className="mb-4 text-xs text-korvane-muted">
          Pour PS2, GameCube et autres consoles exigeantes, configure un émulateur dédié. Il sera lancé directement
          depuis la bibliothèque à la place de RetroArch.
        </p>
        <WhenRead {...overridesGate} title="Impossible de charger les émulateurs configurés">
          <StandaloneEmulators {...emulators} />
        </WhenRead>
      </div>
    </section>
  );
}
