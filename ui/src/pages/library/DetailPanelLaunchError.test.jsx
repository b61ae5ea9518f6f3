import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { describeLaunchError, LaunchErrorModal, parseLaunchError } from './DetailPanelLaunchError.jsx';

describe('parseLaunchError', () => {
  it.each([
    ['a typed error', '{"type":"RomNotFound"}', { type: 'RomNotFound' }],
    [
      'a typed error with its message',
      '{"type":"LaunchFailed","message":"exec"}',
      { type: 'LaunchFailed', message: 'exec' },
    ],
    ['plain text', 'Command launch_game not found', { type: 'LaunchFailed', message: 'Command launch_game not found' }],
    ['JSON without a type', '{"message":"x"}', { type: 'LaunchFailed', message: '{"message":"x"}' }],
    ['a type that is no text', '{"type":3}', { type: 'LaunchFailed', message: '{"type":3}' }],
    ['JSON null', 'null', { type: 'LaunchFailed', message: 'null' }],
    ['a JSON string', '"RomNotFound"', { type: 'LaunchFailed', message: '"RomNotFound"' }],
    ['an Error object', new Error('network'), { type: 'LaunchFailed', message: 'network' }],
    ['undefined', undefined, { type: 'LaunchFailed', message: 'undefined' }],
  ])('reads %s', (_, rejection, parsed) => {
    expect(parseLaunchError(rejection)).toEqual(parsed);
  });
});

describe('describeLaunchError', () => {
  it.each([
    [
      { type: 'RomNotFound' },
      'ROM introuvable',
      'Le fichier ROM est introuvable sur le disque. A-t-il été déplacé ou supprimé ?',
    ],
    [
      { type: 'CoreNotFound' },
      'Core émulateur manquant',
      'Le core émulateur nécessaire pour cette console est introuvable dans le dossier RetroArch.',
    ],
    [
      { type: 'BiosMissing', message: 'scph5501.bin' },
      'BIOS requis',
      "Le BIOS scph5501.bin est requis pour jouer à ce jeu PS1. Sans ce fichier, l'émulateur ne peut pas démarrer.",
    ],
    [
      { type: 'BiosMissing' },
      'BIOS requis',
      "Le BIOS inconnu est requis pour jouer à ce jeu PS1. Sans ce fichier, l'émulateur ne peut pas démarrer.",
    ],
    [
      { type: 'RetroArchNotFound' },
      'RetroArch introuvable',
      "RetroArch n'a pas été trouvé dans le dossier de l'application.",
    ],
    [
      { type: 'StandaloneNotFound' },
      'Émulateur introuvable',
      "L'exécutable de l'émulateur standalone configuré est introuvable sur le disque. Il a peut-être été déplacé ou n'est pas encore installé.",
    ],
    [
      { type: 'AlreadyRunning' },
      'Jeu déjà en cours',
      "Un jeu est déjà en cours d'exécution. Fermez-le avant d'en lancer un autre.",
    ],
    [{ type: 'LaunchFailed', message: 'exec failed' }, 'Échec du lancement', 'exec failed'],
    [{ type: 'LaunchFailed' }, 'Échec du lancement', "Une erreur inattendue s'est produite lors du lancement du jeu."],
    [
      { type: 'GameNotFound' },
      'Jeu introuvable',
      "Ce jeu n'est plus dans la bibliothèque : il a été retiré entre-temps.",
    ],
    [{ type: 'DatabaseError', message: 'Lock DB : poisoned' }, 'Erreur', 'Lock DB : poisoned'],
    [{ type: 'toString' }, 'Erreur', "Une erreur inattendue s'est produite."],
  ])('%o is titled %s', (error, title, description) => {
    expect(describeLaunchError(error)).toMatchObject({ title, description });
  });
});

describe('LaunchErrorModal', () => {
  it('shows the texts, focuses "Compris" and closes by each of its ways', () => {
    const onClose = vi.fn();
    render(<LaunchErrorModal error={{ type: 'AlreadyRunning' }} onClose={onClose} />);
    const dialog = screen.getByRole('dialog', { name: 'Jeu déjà en cours' });
    expect(dialog).toHaveAttribute('aria-modal', 'true');
    expect(dialog).toHaveTextContent('💡 Arrêtez le jeu en cours depuis le bouton ARRÊTER, puis réessayez.');
    const confirm = screen.getByRole('button', { name: 'Compris' });
    expect(confirm).toHaveFocus();
    fireEvent.click(confirm);
    fireEvent.click(screen.getByRole('button', { name: 'Fermer' }));
    fireEvent.click(dialog);
    expect(onClose).toHaveBeenCalledTimes(2);
    fireEvent.click(dialog.parentElement);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(4);
  });
});
