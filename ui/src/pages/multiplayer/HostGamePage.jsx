import { useEffect, useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import { CircleCheck, Copy, Wifi } from 'lucide-react';
import * as commands from '../../lib/commands.js';
import { displayTitle } from '../../stores/libraryStore.js';
import { rejectionText, requestedGame, useFocusAfterChoice, useGameList } from './netplay.js';
import { Busy, ErrorBox, GamePicker, NetplayHeader, primaryButton } from './NetplayParts.jsx';

const COPIED_MS = 2000;

/** Each call starts its own timer; every pending timer is cleared when the page goes away. */
function useTimers() {
  const timers = useRef(new Set());
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
    };
  }, []);
  return (callback, ms) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      callback();
    }, ms);
    timers.current.add(timer);
  };
}

const hamachiDetected = (address) => address !== '' && !address.includes('non');

/** Choose a game (the one the page was opened for, if any), start it as netplay host and share the address. */
export function HostGamePage() {
  const navigate = useNavigate();
  const { state: locationState } = useLocation();
  const later = useTimers();
  const [view, setView] = useState('select');
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState(null);
  const [address, setAddress] = useState('');
  const [error, setError] = useState(null);
  const [copied, setCopied] = useState(false);
  const [detecting, setDetecting] = useState(true);
  const { games, loadError, settled, reload } = useGameList((list) =>
    setSelected((current) => current ?? requestedGame(list, locationState)),
  );
  const startRef = useRef(null);
  // A chosen game leads on to "Lancer la partie".
  const focusStart = useFocusAfterChoice(() => startRef.current);
  const choose = (game, chosenFrom) => {
    setSelected(game);
    focusStart(chosenFrom);
  };

  useEffect(() => {
    reload();
    commands
      .netplayDetectIp()
      .then(setAddress, () => {})
      .finally(() => setDetecting(false));
  }, [reload]);

  async function host() {
    if (!selected) return;
    setView('launching');
    setError(null);
    try {
      const result = await commands.netplayHost(selected.id);
      if (result.success) {
        setAddress(result.message);
        setView('hosting');
        return;
      }
      setError(result.message || 'Erreur de lancement');
    } catch (rejection) {
      setError(rejectionText(rejection, 'Impossible de lancer la partie'));
    }
    setView('error');
  }

  function copyAddress() {
    navigator.clipboard?.writeText(address)?.catch((rejection) => console.error('Erreur copie :', rejection));
    setCopied(true);
    later(() => setCopied(false), COPIED_MS);
  }

  return (
    <div className="flex h-full flex-col bg-korvane-bg" aria-busy={detecting || !settled}>
      <NetplayHeader
        icon={Wifi}
        title="Heberger une partie"
        subtitle="Selectionnez un jeu et partagez votre IP Hamachi"
        onBack={() => navigate(-1)}
      />
      <main className="flex-1 overflow-y-auto p-6">
        <div className="mx-auto flex max-w-[448px] flex-col gap-4">
          {view === 'select' || view === 'error' ? (
            <>
              {error ? <ErrorBox text={error} /> : null}
              {hamachiDetected(address) ? <HamachiLine address={address} /> : null}
              <GamePicker
                games={games}
                loadError={loadError}
                onRetry={reload}
                search={search}
                onSearch={setSearch}
                selected={selected}
                onSelect={choose}
                placeholder="Rechercher un jeu..."
                emptyText="Aucun jeu trouve"
                maxHeight="50vh"
                autoFocus
                chooseHint="Choisir, puis Lancer"
                action={
                  <button
                    ref={startRef}
                    type="button"
                    disabled={!selected}
                    onClick={host}
                    className={`${primaryButton} w-full`}
                  >
                    <Wifi size={18} aria-hidden="true" />
                    Lancer la partie
                  </button>
                }
              />
            </>
          ) : null}
          {view === 'launching' ? <Busy text="Lancement de RetroArch..." /> : null}
          {view === 'hosting' ? (
            <Hosting
              title={displayTitle(selected)}
              address={address}
              copied={copied}
              onCopy={copyAddress}
              onBack={() => navigate(-1)}
            />
          ) : null}
        </div>
      </main>
    </div>
  );
}

function HamachiLine({ address }) {
  return (
    <div className="flex items-center gap-2 rounded-xl border border-green-500/30 bg-green-500/10 p-3 text-sm text-korvane-success">
      <CircleCheck size={16} aria-hidden="true" />
      <span>Hamachi detecte : {address.split(':')[0]}</span>
    </div>
  );
}

function Hosting({ title, address, copied, onCopy, onBack }) {
  return (
    <div className="flex flex-col items-center gap-4 py-6 text-center">
      <div className="relative flex h-24 w-24 items-center justify-center">
        <span className="absolute inset-0 animate-ping rounded-full border-4 border-korvane-accent/20" />
        <span className="flex h-24 w-24 items-center justify-center rounded-full border-4 border-korvane-accent/20 text-korvane-accent-text">
          <Wifi size={36} aria-hidden="true" />
        </span>
      </div>
      <h2 className="text-xl font-bold text-korvane-text">Partie en cours !</h2>
      <p className="text-sm text-korvane-muted">Jeu : {title}</p>
      <div className="flex w-full flex-col gap-2 rounded-2xl border border-korvane-border bg-korvane-card p-4">
        <p className="text-xs text-korvane-muted">Envoyez cette adresse a votre ami :</p>
        <div className="flex items-center justify-center gap-3">
          <span data-testid="host-address" className="font-mono text-2xl font-bold text-korvane-accent-text">
            {address}
          </span>
          <button
            type="button"
            title="Copier"
            aria-label="Copier"
            onClick={onCopy}
            className="rounded-lg p-2 text-korvane-muted hover:bg-korvane-border/50 focus-ring"
          >
            {copied ? (
              <CircleCheck size={18} className="text-korvane-success-mark" data-testid="copied" aria-hidden="true" />
            ) : (
              <Copy size={18} aria-hidden="true" />
            )}
          </button>
        </div>
      </div>
      <p className="text-xs text-korvane-muted">Votre ami doit avoir le meme jeu et cliquer sur « Rejoindre »</p>
      <button type="button" onClick={onBack} className={`${primaryButton} px-8`}>
        Retour
      </button>
    </div>
  );
}
