import { useCallback, useEffect, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { ChevronLeft, Gamepad2, RefreshCw } from 'lucide-react';
import { NoPadNotice } from '../../components/NoPadNotice.jsx';
import { useToast } from '../../components/ToastProvider.jsx';
import * as commands from '../../lib/commands.js';
import { useControllerStore } from '../../stores/controllerStore.js';
import { capitalized, defaultControllerMapping } from './controllerMapping.js';
import { RemapDialog } from './RemapDialog.jsx';
import { useLatest } from '../../hooks/useLatest.js';

const selectControllers = (state) => state.controllers;

function SectionHeading({ children }) {
  return <h2 className="mb-3 text-xs font-semibold tracking-wider text-korvane-muted uppercase">{children}</h2>;
}

function ConnectedPad({ pad, onReconfigure }) {
  return (
    <li className="flex items-center gap-4 rounded-xl border border-korvane-border bg-korvane-card p-4">
      <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg bg-korvane-accent/15 text-korvane-accent-text">
        <Gamepad2 size={20} aria-hidden="true" />
      </span>
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="truncate text-sm font-medium text-korvane-text">{pad.name}</span>
        <span className="text-xs text-korvane-muted">{capitalized(pad.controllerType)} • Connectée</span>
      </span>
      <span className="flex items-center gap-1.5 text-xs text-korvane-success">
        <span className="h-2 w-2 animate-pulse rounded-full bg-korvane-success-mark" aria-hidden="true" />
        Active
      </span>
      <button
        type="button"
        tabIndex={0}
        onClick={onReconfigure}
        className="flex items-center gap-2 rounded-lg border border-korvane-border px-3 py-1.5 text-sm text-korvane-text hover:border-korvane-accent focus-ring"
      >
        <RefreshCw size={14} aria-hidden="true" />
        Reconfigurer
      </button>
    </li>
  );
}

function StoredProfile({ profile, connected }) {
  return (
    <li className="flex items-center gap-3 rounded-lg bg-korvane-surface px-4 py-2.5">
      <Gamepad2 size={16} className="shrink-0 text-korvane-muted" aria-hidden="true" />
      <span className="min-w-0 flex-1 truncate text-sm text-korvane-text">{profile.name}</span>
      <span className="text-xs text-korvane-muted">{capitalized(profile.controller_type)}</span>
      {connected ? (
        <span title="Connectée" aria-label="Connectée" className="h-2 w-2 rounded-full bg-korvane-success-mark" />
      ) : null}
    </li>
  );
}

/** Connected pads, stored profiles and the editor of a pad's button mapping. */
export function ControllerMappingPage() {
  const navigate = useNavigate();
  const { addToast } = useToast();
  const controllers = useControllerStore(selectControllers);
  const [profiles, setProfiles] = useState([]);
  const [profilesSettled, setProfilesSettled] = useState(false);
  const [editedGuid, setEditedGuid] = useState(null);
  const [workingMapping, setWorkingMapping] = useState(null);
  const editedGuidRef = useLatest(editedGuid);

  const loadProfiles = useCallback(() => {
    commands
      .getControllerProfiles()
      .then(
        (answer) => setProfiles(Array.isArray(answer) ? answer : []),
        (error) => console.error('Erreur chargement profils :', error),
      )
      .finally(() => setProfilesSettled(true));
  }, []);
  useEffect(loadProfiles, [loadProfiles]);

  const closeEditor = () => {
    setEditedGuid(null);
    setWorkingMapping(null);
  };

  const openEditor = (guid) => {
    const stored = profiles.find((profile) => profile.guid === guid)?.mapping;
    setEditedGuid(guid);
    setWorkingMapping({ ...(stored ?? defaultControllerMapping) });
  };

  const assign = useCallback((role, button) => {
    setWorkingMapping((mapping) => (mapping ? { ...mapping, [role]: button } : mapping));
  }, []);

  const save = () => {
    if (editedGuid === null || workingMapping === null) return;
    const guid = editedGuid;
    commands.saveControllerMapping(guid, workingMapping).then(
      () => {
        loadProfiles();
        if (editedGuidRef.current === guid) closeEditor();
      },
      (error) => {
        console.error('Erreur sauvegarde mapping :', error);
        addToast('error', String(error));
      },
    );
  };

  const connectedGuids = new Set(controllers.map((pad) => pad.guid));
  return (
    <div className="h-full overflow-y-auto" aria-busy={!profilesSettled}>
      <div className="mx-auto flex max-w-[672px] flex-col gap-8 p-8">
        <div className="flex flex-col gap-4">
          <button
            type="button"
            tabIndex={0}
            data-pad-back
            onClick={() => navigate(-1)}
            className="flex w-fit items-center gap-1 rounded-lg text-sm text-korvane-muted hover:text-korvane-text focus-ring"
          >
            <ChevronLeft size={16} aria-hidden="true" />
            Retour
          </button>
          <div>
            <h1 className="text-2xl font-bold text-korvane-text">Manettes</h1>
            <p className="text-sm text-korvane-muted">Gérez vos manettes connectées et personnalisez les contrôles.</p>
          </div>
        </div>

        <section aria-label="Connectées maintenant">
          <SectionHeading>Connectées maintenant</SectionHeading>
          {controllers.length === 0 ? (
            <NoPadNotice />
          ) : (
            <ul className="flex flex-col gap-3">
              {controllers.map((pad) => (
                <ConnectedPad key={pad.guid} pad={pad} onReconfigure={() => openEditor(pad.guid)} />
              ))}
            </ul>
          )}
        </section>

        {profiles.length > 0 ? (
          <section aria-label="Profils sauvegardés">
            <SectionHeading>Profils sauvegardés</SectionHeading>
            <ul className="flex flex-col gap-2">
              {profiles.map((profile) => (
                <StoredProfile key={profile.id} profile={profile} connected={connectedGuids.has(profile.guid)} />
              ))}
            </ul>
          </section>
        ) : null}
      </div>

      {editedGuid !== null && workingMapping !== null ? (
        <RemapDialog mapping={workingMapping} onAssign={assign} onCancel={closeEditor} onSave={save} />
      ) : null}
    </div>
  );
}
