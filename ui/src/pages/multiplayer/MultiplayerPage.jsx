import { useEffect, useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import { Check, Gamepad2, LogIn, Plus, Users, Wifi } from 'lucide-react';
import * as commands from '../../lib/commands.js';
import {
  DEFAULT_PORT,
  invalidPortText,
  parsePort,
  rejectionText,
  requestedGame,
  useFocusAfterChoice,
  useGameList,
} from './netplay.js';
import { Busy, ErrorBox, GamePicker, NetplayHeader, fieldStyle, primaryButton } from './NetplayParts.jsx';

const guideLines = [
  '1. Les deux joueurs installent Hamachi et rejoignent le meme reseau',
  '2. L hote lance la partie et copie son IP',
  '3. L ami entre l IP et selectionne le meme jeu',
  '4. RetroArch se connecte automatiquement 🎮',
];

/**
 * Online play menu, guide and the form to join a friend's game. Opened for one game (router state
 * `gameId`), that game is chosen in the join form and handed on to the host page.
 */
export function MultiplayerPage() {
  const navigate = useNavigate();
  const { state: locationState } = useLocation();
  const [view, setView] = useState('menu');
  const [hostAddress, setHostAddress] = useState('');
  const [portOpen, setPortOpen] = useState(false);
  const [portText, setPortText] = useState(String(DEFAULT_PORT));
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState(null);
  const [error, setError] = useState(null);
  const { games, loadError, settled, reload } = useGameList((list) =>
    setSelected((current) => current ?? requestedGame(list, locationState)),
  );

  useEffect(() => {
    if (view === 'join-form') reload();
  }, [view, reload]);

  function back() {
    if (view === 'menu') {
      navigate(-1);
      return;
    }
    setView('menu');
    setError(null);
  }

  async function join() {
    if (!selected || hostAddress.trim() === '') return;
    const port = parsePort(portText);
    if (port === null) {
      setError(invalidPortText(portText));
      setView('error');
      return;
    }
    setView('joining');
    setError(null);
    try {
      const result = await commands.netplayJoin(hostAddress.trim(), port, selected.id);
      if (result.success) {
        setView('connected');
        return;
      }
      setError(result.message);
    } catch (rejection) {
      setError(rejectionText(rejection, 'Impossible de rejoindre la partie'));
    }
    setView('error');
  }

  const form = {
    error,
    hostAddress,
    setHostAddress,
    port: { open: portOpen, setOpen: setPortOpen, text: portText, setText: setPortText },
    games,
    loadError,
    onRetry: reload,
    search,
    setSearch,
    selected,
    setSelected,
    onJoin: join,
  };
  return (
    <div className="flex h-full flex-col bg-korvane-bg" aria-busy={view === 'join-form' && !settled}>
      <NetplayHeader icon={Users} title="Multijoueur" subtitle="Jouez en LAN via Hamachi avec vos amis" onBack={back} />
      <main className="flex-1 overflow-y-auto p-6">
        <div className="mx-auto flex max-w-[448px] flex-col gap-4">
          {view === 'menu' ? (
            <Menu
              onHost={() => navigate('/multiplayer/create', { state: locationState })}
              onJoin={() => setView('join-form')}
            />
          ) : null}
          {view === 'join-form' || view === 'error' ? <JoinForm {...form} /> : null}
          {view === 'joining' ? <Busy text={`Connexion a ${hostAddress}...`} /> : null}
          {view === 'connected' ? <Connected onBack={() => navigate(-1)} /> : null}
        </div>
      </main>
    </div>
  );
}

function MenuButton({ icon: Icon, title, line, onClick }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="flex w-full items-center gap-4 rounded-2xl border border-korvane-border bg-korvane-card p-5 text-left hover:border-korvane-accent/50 focus-ring"
    >
      <span className="flex h-12 w-12 shrink-0 items-center justify-center rounded-xl bg-korvane-accent/10 text-korvane-accent-text">
        <Icon size={24} aria-hidden="true" />
      </span>
      <span className="flex flex-col">
        <span className="font-semibold text-korvane-text">{title}</span>
        <span className="text-xs text-korvane-muted">{line}</span>
      </span>
    </button>
  );
}

function Menu({ onHost, onJoin }) {
  return (
    <>
      <MenuButton
        icon={Plus}
        title="Heberger une partie"
        line="Lancez un jeu et partagez votre IP Hamachi"
        onClick={onHost}
      />
      <MenuButton
        icon={LogIn}
        title="Rejoindre une partie"
        line="Entrez l IP Hamachi de votre ami pour le rejoindre"
        onClick={onJoin}
      />
      <section className="rounded-2xl border border-korvane-border bg-korvane-surface p-4">
        <h2 className="mb-2 text-sm font-medium text-korvane-text">Comment ca marche ?</h2>
        {guideLines.map((line) => (
          <p key={line} className="text-xs text-korvane-muted">
            {line}
          </p>
        ))}
      </section>
    </>
  );
}

function JoinForm({ error, hostAddress, setHostAddress, port, onJoin, ...picker }) {
  const ready = picker.selected !== null && hostAddress.trim() !== '';
  const addressRef = useRef(null);
  const joinRef = useRef(null);
  // A chosen game leads on to "Rejoindre", or to the address while it is still missing.
  const focusNext = useFocusAfterChoice(() => (hostAddress.trim() === '' ? addressRef : joinRef).current);
  const choose = (game, chosenFrom) => {
    picker.setSelected(game);
    focusNext(chosenFrom);
  };
  return (
    <>
      {error ? <ErrorBox text={error} /> : null}
      <label className="flex flex-col gap-2">
        <span className="flex items-center gap-2 text-sm font-medium text-korvane-text">
          <Wifi size={16} aria-hidden="true" />
          IP Hamachi de l hote
        </span>
        <input
          ref={addressRef}
          type="text"
          autoFocus
          placeholder="25.x.x.x"
          value={hostAddress}
          onChange={(event) => setHostAddress(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && ready) onJoin();
          }}
          className={`${fieldStyle} font-mono`}
        />
      </label>
      {/* Right under the address, one press from it; a game chosen below leads back to it. */}
      <button ref={joinRef} type="button" disabled={!ready} onClick={onJoin} className={`${primaryButton} w-full`}>
        <LogIn size={18} aria-hidden="true" />
        Rejoindre
      </button>
      <PortSection {...port} />
      <span className="flex items-center gap-2 text-sm font-medium text-korvane-text">
        <Gamepad2 size={16} aria-hidden="true" />
        Meme jeu que l hote
      </span>
      <GamePicker
        games={picker.games}
        loadError={picker.loadError}
        onRetry={picker.onRetry}
        search={picker.search}
        onSearch={picker.setSearch}
        selected={picker.selected}
        onSelect={choose}
        placeholder="Rechercher..."
        emptyText="Aucun jeu"
        maxHeight="35vh"
        chooseHint={hostAddress.trim() === '' ? "Choisir, puis l'IP" : 'Choisir, puis Rejoindre'}
      />
    </>
  );
}

// The port field exists only while its section is open, so that neither the pad nor the keyboard can land in
// a field nobody sees; the pad reaches the section's title.
function PortSection({ open, setOpen, text, setText }) {
  return (
    <details open={open} className="text-sm text-korvane-muted">
      <summary
        tabIndex={0}
        onClick={(event) => {
          event.preventDefault();
          setOpen((value) => !value);
        }}
        className="cursor-pointer rounded focus-ring"
      >
        Port (avance)
      </summary>
      {open ? (
        <input
          type="text"
          aria-label="Port"
          value={text}
          onChange={(event) => setText(event.target.value)}
          className={`${fieldStyle} mt-2 font-mono`}
        />
      ) : null}
    </details>
  );
}

function Connected({ onBack }) {
  return (
    <div className="flex flex-col items-center gap-3 py-12 text-center">
      <span className="flex h-16 w-16 items-center justify-center rounded-full bg-green-500/20 text-green-400">
        <Check size={32} aria-hidden="true" />
      </span>
      <h2 className="text-xl font-bold text-korvane-text">Connecte !</h2>
      <p className="text-sm text-korvane-muted">RetroArch est lance en mode client. Bonne partie !</p>
      <button type="button" onClick={onBack} className={`${primaryButton} mt-4 px-8`}>
        Retour
      </button>
    </div>
  );
}
