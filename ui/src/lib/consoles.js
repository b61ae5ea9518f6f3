// What the page knows about each console, one row per console id. The library's consoles come first, in the order
// of the console filters; tests/fixtures/consoles.json holds the facts the back end must agree on.
// name: the detail panel's name; shortName: filter, badge and save labels; extensions: the files imported as its
// games; dropHint: those of its extensions the drop overlay names; badge: the game card's colours; emulator: its card
// in the standalone emulator settings.
export const consoles = Object.freeze(
  [
    {
      id: 'snes',
      name: 'Super Nintendo',
      shortName: 'SNES',
      icon: '🟣',
      badge: { background: '#7B5EA7', color: '#ffffff' },
      extensions: ['sfc', 'smc'],
      dropHint: ['sfc'],
    },
    {
      id: 'gba',
      name: 'Game Boy Advance',
      shortName: 'GBA',
      icon: '🔵',
      badge: { background: '#1F00CC', color: '#ffffff' },
      extensions: ['gba'],
      dropHint: ['gba'],
    },
    {
      id: 'ps1',
      name: 'PlayStation',
      shortName: 'PS1',
      icon: '⚪',
      badge: { background: '#003087', color: '#ffffff' },
      extensions: ['iso', 'bin', 'cue', 'img'],
      dropHint: ['bin'],
    },
    {
      id: 'ps2',
      name: 'PlayStation 2',
      shortName: 'PS2',
      icon: '🔵',
      extensions: ['chd', 'iso'],
      dropHint: ['chd', 'iso'],
      emulator: { label: 'PlayStation 2', exe: 'PCSX2', hint: 'pcsx2-qt ou pcsx2' },
    },
    {
      id: 'md',
      name: 'Mega Drive',
      shortName: 'Mega Drive',
      icon: '🔷',
      badge: { background: '#0054A6', color: '#ffffff' },
      extensions: ['md', 'gen', 'smd', 'bin'],
    },
    {
      id: 'n64',
      name: 'Nintendo 64',
      shortName: 'N64',
      icon: '🟢',
      badge: { background: '#009E42', color: '#ffffff' },
      extensions: ['z64', 'n64', 'v64'],
      dropHint: ['n64'],
    },
    {
      id: 'nes',
      name: 'Nintendo',
      shortName: 'NES',
      icon: '🔴',
      badge: { background: '#E60012', color: '#ffffff' },
      extensions: ['nes'],
      dropHint: ['nes'],
    },
    {
      id: 'gb',
      name: 'Game Boy',
      shortName: 'Game Boy',
      icon: '🟡',
      badge: { background: '#8BAC0F', color: '#000000' },
      extensions: ['gb', 'gbc'],
      dropHint: ['gb'],
    },
    { id: 'ps3', emulator: { label: 'PlayStation 3', exe: 'RPCS3', hint: 'rpcs3' } },
    { id: 'psp', emulator: { label: 'PlayStation Portable', exe: 'PPSSPP', hint: 'PPSSPPSDL' } },
    { id: 'gc', emulator: { label: 'GameCube', exe: 'Dolphin', hint: 'dolphin-emu' } },
    { id: 'wii', emulator: { label: 'Wii', exe: 'Dolphin', hint: 'dolphin-emu' } },
    { id: 'wiiu', emulator: { label: 'Wii U', exe: 'Cemu', hint: 'Cemu' } },
    { id: '3ds', emulator: { label: 'Nintendo 3DS', exe: 'Lime3DS / Citra', hint: 'lime3ds' } },
    { id: 'switch', emulator: { label: 'Nintendo Switch', exe: 'Ryujinx', hint: 'Ryujinx' } },
    { id: 'xbox360', emulator: { label: 'Xbox 360', exe: 'Xenia', hint: 'xenia_canary' } },
    { id: 'dc', emulator: { label: 'Dreamcast', exe: 'Flycast', hint: 'flycast' } },
    { id: 'ds', emulator: { label: 'Nintendo DS', exe: 'melonDS', hint: 'melonDS' } },
  ].map((entry) => Object.freeze(entry)),
);

/** The row of a console id (exact match), or undefined. */
export function findConsole(consoleId) {
  return consoles.find((entry) => entry.id === consoleId);
}

/** The consoles the library recognises, in filter order. */
export const libraryConsoles = Object.freeze(consoles.filter((entry) => entry.name !== undefined));

// The import dialog lists disc images first, then cartridges.
const IMPORT_ORDER = ['ps2', 'ps1', 'snes', 'gba', 'n64', 'md', 'nes', 'gb'];

/** The extensions the drop overlay names, in import dialog order. */
export const dropHintExtensions = Object.freeze(
  IMPORT_ORDER.flatMap((consoleId) => findConsole(consoleId).dropHint ?? []),
);

/** Every library console's extensions, once each, in import dialog order. */
export const importExtensions = Object.freeze([
  ...new Set(IMPORT_ORDER.flatMap((consoleId) => findConsole(consoleId).extensions)),
]);
