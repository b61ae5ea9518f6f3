import { useEffect, useRef } from 'react';
import { useEscape } from '../../hooks/useEscape.js';
import { Cpu, FileQuestion, HardDrive, Terminal, TriangleAlert, X } from 'lucide-react';

const rejectionText = (rejection) => {
  if (typeof rejection === 'string') return rejection;
  if (rejection instanceof Error) return rejection.message;
  try {
    return JSON.stringify(rejection) ?? String(rejection);
  } catch {
    return String(rejection);
  }
};

const isLaunchError = (value) =>
  typeof value === 'object' && value !== null && !Array.isArray(value) && typeof value.type === 'string';

/** Reads a launch rejection; anything that is not a typed error object becomes LaunchFailed with its text. */
export function parseLaunchError(rejection) {
  const text = rejectionText(rejection);
  try {
    const value = JSON.parse(text);
    if (isLaunchError(value)) return value;
  } catch {
    // not JSON: the text itself is the cause
  }
  return { type: 'LaunchFailed', message: text };
}

const tints = {
  amber: 'bg-amber-500/20 text-amber-300',
  red: 'bg-red-500/20 text-red-300',
  purple: 'bg-purple-500/20 text-purple-300',
  orange: 'bg-orange-500/20 text-orange-300',
  blue: 'bg-blue-500/20 text-blue-300',
};

const messageOr = (error, fallback) =>
  typeof error.message === 'string' && error.message !== '' ? error.message : fallback;

const descriptions = {
  RomNotFound: () => ({
    icon: FileQuestion,
    title: 'ROM introuvable',
    description: 'Le fichier ROM est introuvable sur le disque. A-t-il été déplacé ou supprimé ?',
    suggestion:
      'Vérifiez que le fichier existe toujours à son emplacement original, puis relancez un scan de votre bibliothèque.',
    iconBg: tints.amber,
  }),
  CoreNotFound: () => ({
    icon: Cpu,
    title: 'Core émulateur manquant',
    description: 'Le core émulateur nécessaire pour cette console est introuvable dans le dossier RetroArch.',
    suggestion: "Réinstallez l'application ou téléchargez le core manquant depuis RetroArch.",
    iconBg: tints.red,
  }),
  BiosMissing: (error) => ({
    icon: HardDrive,
    title: 'BIOS requis',
    description: `Le BIOS ${messageOr(error, 'inconnu')} est requis pour jouer à ce jeu PS1. Sans ce fichier, l'émulateur ne peut pas démarrer.`,
    suggestion:
      "Placez le fichier BIOS dans le dossier system de RetroArch. Consultez la documentation pour plus d'informations.",
    iconBg: tints.purple,
  }),
  RetroArchNotFound: () => ({
    icon: Terminal,
    title: 'RetroArch introuvable',
    description: "RetroArch n'a pas été trouvé dans le dossier de l'application.",
    suggestion:
      "Vérifiez que RetroArch est correctement installé dans le dossier de l'application, ou configurez le chemin dans les paramètres.",
    iconBg: tints.orange,
  }),
  StandaloneNotFound: () => ({
    icon: Terminal,
    title: 'Émulateur introuvable',
    description:
      "L'exécutable de l'émulateur standalone configuré est introuvable sur le disque. Il a peut-être été déplacé ou n'est pas encore installé.",
    suggestion:
      "Allez dans Paramètres → Émulation et reconfigurez le chemin de l'émulateur en cliquant sur l'icône dossier.",
    iconBg: tints.orange,
  }),
  AlreadyRunning: () => ({
    icon: TriangleAlert,
    title: 'Jeu déjà en cours',
    description: "Un jeu est déjà en cours d'exécution. Fermez-le avant d'en lancer un autre.",
    suggestion: 'Arrêtez le jeu en cours depuis le bouton ARRÊTER, puis réessayez.',
    iconBg: tints.blue,
  }),
  GameNotFound: () => ({
    icon: FileQuestion,
    title: 'Jeu introuvable',
    description: "Ce jeu n'est plus dans la bibliothèque : il a été retiré entre-temps.",
    suggestion: 'La liste des jeux est actualisée quand vous fermez ce message.',
    iconBg: tints.amber,
  }),
  LaunchFailed: (error) => ({
    icon: TriangleAlert,
    title: 'Échec du lancement',
    description: messageOr(error, "Une erreur inattendue s'est produite lors du lancement du jeu."),
    suggestion: "Essayez de relancer le jeu. Si le problème persiste, vérifiez les logs de l'application.",
    iconBg: tints.red,
  }),
};

const otherError = (error) => ({
  icon: TriangleAlert,
  title: 'Erreur',
  description: messageOr(error, "Une erreur inattendue s'est produite."),
  suggestion: "Réessayez ou consultez les logs de l'application.",
  iconBg: tints.red,
});

/** Icon, French title, description and suggestion for a parsed launch error. */
export function describeLaunchError(error) {
  const describe = Object.hasOwn(descriptions, error?.type) ? descriptions[error.type] : otherError;
  return describe(error ?? {});
}

export function LaunchErrorModal({ error, onClose }) {
  const { icon: Icon, title, description, suggestion, iconBg } = describeLaunchError(error);
  const confirmRef = useRef(null);
  const layerRef = useRef(null);

  useEffect(() => {
    confirmRef.current?.focus();
  }, []);

  useEscape(onClose, layerRef);

  return (
    <div
      ref={layerRef}
      data-escape-layer
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 backdrop-blur-sm animate-fade-in"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className="relative w-full max-w-md rounded-2xl border border-korvane-border bg-korvane-surface p-6 text-center animate-scale-in"
      >
        <button
          type="button"
          aria-label="Fermer"
          onClick={onClose}
          className="absolute right-3 top-3 rounded-lg p-1 text-korvane-muted hover:text-korvane-text focus-ring"
        >
          <X size={18} />
        </button>
        <div className={`mx-auto mb-4 flex h-16 w-16 items-center justify-center rounded-2xl ${iconBg}`}>
          <Icon size={32} />
        </div>
        <h2 className="mb-2 text-lg font-bold">{title}</h2>
        <p className="mb-4 text-sm text-korvane-muted">{description}</p>
        <div className="mb-5 rounded-xl bg-korvane-bg p-3 text-left text-sm">{`💡 ${suggestion}`}</div>
        <button
          ref={confirmRef}
          type="button"
          onClick={onClose}
          className="w-full rounded-xl bg-korvane-accent-fill py-2.5 font-semibold text-korvane-on-accent hover:bg-korvane-accent-hover focus-ring focus-visible:ring-offset-2 focus-visible:ring-offset-korvane-surface"
        >
          Compris
        </button>
      </div>
    </div>
  );
}
