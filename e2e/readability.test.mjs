// Every text reads in every theme: on each screen of the real window (library with its panel, filters,
// selection, dialogs and every console badge, statistics, every settings section, controllers, online play,
// setup, notices) the contrast of every visible text against what lies behind it, in all sixteen themes,
// switched in the page once the screen is ready; a few texts also on the screen's own pixels.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { themeCatalog } from "../ui/src/themes/themeCatalog.js";
import { screenContrasts, showTheme, stillScreenScript, untilReady, walkThemes } from "./contrast.mjs";
import { freePort, Korvane, libraryFile, sqlite3 } from "./harness.mjs";
import { call, goTo, serveUpdate, sleep } from "./page_calls.mjs";

let app;
let session;
let server;
let folder;

const PAD = { guid: "e2e-read-pad", name: "Xbox Wireless Controller", controller_type: "xbox" };
const emit = (event, payload) =>
  session.execute("window.__KORVANE_IPC__.event(arguments[0], arguments[1]);", [event, payload]);
const sql = (statement) => sqlite3(libraryFile(app), statement);
const clickText = (selector, text) =>
  session.waitFor(
    `const element = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]);
     if (!element) return false;
     element.click();
     return true;`,
    [selector, text],
  );
const shown = (selector) => session.waitFor("return !!document.querySelector(arguments[0]);", [selector]);
const shownText = (text) => session.waitFor("return document.body.textContent.includes(arguments[0]);", [text]);

// The game folder: three games and a file that is none. Every dialog of the run answers it.
function writeGameFolder() {
  folder = mkdtempSync(join(tmpdir(), "korvane-readable-"));
  for (const [name, fill] of [
    ["Alpha Quest.sfc", 1],
    ["Beta Run.gba", 2],
    ["Gamma.sfc", 3],
    ["notes.txt", 4],
  ])
    writeFileSync(join(folder, name), Buffer.alloc(4096, fill));
}

// One game of each console with a badge of its own that the folder has none of, so that every badge is drawn.
const badgeGames = [
  ["Orbit", "ps1", "iso"],
  ["Rally", "md", "md"],
  ["Nova", "n64", "z64"],
  ["Quest", "nes", "nes"],
  ["Pocket", "gb", "gb"],
];
const libraryCount = 4 + badgeGames.length;

// The scanned games, a PlayStation 2 one and one per badge, with metadata, play time, sessions, saves, a
// collection, an emulator and a RAWG key.
async function fillLibrary() {
  await call(session, "update_setting", { key: "roms_folder", value: folder });
  await call(session, "update_setting", { key: "rawg_api_key", value: "cle-e2e" });
  await call(session, "scan_folder", { path: folder });
  const saves = join(app.dataHome, "state.bin");
  writeFileSync(saves, Buffer.alloc(2048, 7));
  const description = "Une longue aventure dans un royaume perdu, ".repeat(6);
  sql(`
    INSERT INTO games (name, file_path, console_id, added_at) VALUES ('Psi Saga', '/nulle/part/psi.iso', 'ps2', '2026-01-01T00:00:00+00:00');
    ${badgeGames
      .map(
        ([name, console, extension]) => `INSERT INTO games (name, file_path, console_id, added_at)
        VALUES ('${name}', '/nulle/part/${name}.${extension}', '${console}', '2026-01-01T00:00:00+00:00');`,
      )
      .join("\n")}
    UPDATE games SET total_play_time = 5400, play_count = 3, last_played_at = '2026-03-01T10:00:00+00:00', is_favorite = 1
      WHERE name = 'Alpha Quest';
    UPDATE games SET total_play_time = 620, play_count = 1, last_played_at = '2026-02-01T10:00:00+00:00' WHERE name = 'Beta Run';
    INSERT INTO metadata (game_id, title, description, year, genre, publisher, rating, has_multiplayer, max_players)
      SELECT id, 'Alpha Quest', '${description}', 1994, 'RPG', 'Square', 4.2, 1, 4 FROM games WHERE name = 'Alpha Quest';
    INSERT INTO metadata (game_id, title, year, genre) SELECT id, 'Beta Run', 2002, 'Action' FROM games WHERE name = 'Beta Run';
    INSERT INTO sessions (game_id, started_at, ended_at, duration)
      SELECT id, '2026-03-01T09:00:00+00:00', '2026-03-01T10:30:00+00:00', 5400 FROM games WHERE name = 'Alpha Quest';
    INSERT INTO save_states (game_id, slot, file_path, created_at)
      SELECT id, 1, '${saves}', '2026-03-01T10:30:00+00:00' FROM games WHERE name IN ('Alpha Quest', 'Psi Saga');
  `);
  const collection = await call(session, "create_collection", { name: "Favoris du soir", icon: "🌙" });
  const [alpha] = (await call(session, "get_all_games")).filter((game) => game.name === "Alpha Quest");
  await call(session, "add_game_to_collection", { collectionId: collection.id, gameId: alpha.id });
  await call(session, "set_emulator_override", { consoleId: "ps2", emulatorPath: "/usr/bin/pcsx2-qt", extraArgs: "" });
}

// The library with no panel open: Escape closes one layer at a time (a menu, then the panel).
async function showLibrary() {
  await goTo(session, "/");
  await session.waitFor(`if (document.querySelector('aside[aria-label^="Détails de"]')) {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
      return false;
    }
    return document.querySelectorAll('main [data-game-id]').length === ${libraryCount};`);
}

const search = (text) =>
  session.execute(
    `const input = document.querySelector('input[aria-label="Rechercher un jeu"]');
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, arguments[0]);
     input.dispatchEvent(new Event('input', { bubbles: true }));`,
    [text],
  );

async function openPanel(title) {
  await showLibrary();
  await session.execute(`document.querySelector('main [aria-label="Jouer à ${title}"]').click();`);
  await shown("aside[aria-label^='Détails de']");
}

async function showSettingsSection(label) {
  await goTo(session, "/settings");
  await clickText("nav button", label);
}

// Each scene brings one state of one screen; `eachTheme` runs again before every theme's walk.
const scenes = [
  {
    name: "library, panel and collections menu",
    prepare: async () => {
      await openPanel("Alpha Quest");
      await clickText("aside button", "1 collection");
      await shown("[role=menu]");
    },
  },
  {
    name: "library, filter row",
    prepare: async () => {
      await showLibrary();
      await clickText("main header button", "Filtres");
      await clickText("main header button", "Favoris");
      await clickText("main header button", "Multi");
    },
    leave: () => session.execute("document.querySelector('button[aria-label=\"Réinitialiser les filtres\"]').click();"),
  },
  {
    name: "library, delete question",
    prepare: async () => {
      await openPanel("Beta Run");
      await clickText("aside button", "Supprimer");
      await shownText("Supprimer ce jeu ?");
    },
  },
  {
    name: "library, selection",
    prepare: async () => {
      await showLibrary();
      await session.execute(`const card = document.querySelector('main [data-game-id]');
        card.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, pointerType: 'touch' }));`);
      await sleep(700);
      await session.execute(`document.querySelector('main [data-game-id]').dispatchEvent(
        new PointerEvent('pointerup', { bubbles: true, pointerType: 'touch' }));`);
      await shownText("Tout sélect.");
    },
    leave: () => session.execute("document.querySelector('button[aria-label=\"Annuler la sélection\"]').click();"),
  },
  {
    name: "library, launch error",
    prepare: async () => {
      rmSync(join(folder, "Gamma.sfc"), { force: true });
      await openPanel("Gamma");
      await session.execute("document.querySelector('aside button[aria-label=\"Jouer à Gamma\"]').click();");
      await shownText("ROM introuvable");
    },
  },
  {
    name: "library, no results and the shortcuts panel",
    prepare: async () => {
      await showLibrary();
      await search("zzz");
      await shownText("zzz");
      await session.execute("window.dispatchEvent(new KeyboardEvent('keydown', { key: '/', ctrlKey: true }));");
      await shown("[role=dialog]");
    },
    leave: async () => {
      await session.execute("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));");
      await search("");
    },
  },
  {
    name: "library, every console badge",
    prepare: showLibrary,
    pixels: {
      within: "main",
      texts: ["SNES", "GBA", "PS1", "PS2", "Mega Drive", "N64", "NES", "Game Boy"],
      // The two themes whose texts glow, the glow drawn over each badge's own colour.
      themes: ["dark", "light", "gameboy", "hacking", "crt"],
    },
  },
  {
    // A toast, then a pad that leaves and one that comes, brought by the walk itself once the toast shows (it
    // stays 4 s, the pad notices 3 s): all of them show for the whole walk of every theme.
    name: "notices",
    prepare: async () => {
      await showLibrary();
      await emit("controller_connected", {
        guid: "e2e-notice-gone",
        name: "DualSense",
        controller_type: "playstation",
      });
      await shown("[data-notice='connected']");
      await untilReady(session);
    },
    inPage: `const { event, dragDrop } = window.__KORVANE_IPC__;
      dragDrop({ type: 'drop', paths: ['/tmp/notes.txt'] });
      await untilReady(['[data-toast]'], timeoutMs);
      event('controller_disconnected', { guid: 'e2e-notice-gone' });
      event('controller_connected', { guid: 'e2e-notice-new', name: 'DualSense', controller_type: 'playstation' });`,
    shown: ["[data-notice='connected']", "[data-notice='disconnected']", "[data-toast]"],
    // The pad's key caps, each on its own colour, stay while the pad does.
    pixels: {
      within: "[data-testid=notice-strip]",
      texts: ["✕", "○", "△", "L1", "R1"],
      themes: ["dark", "light", "hacking", "crt"],
    },
    leave: () => emit("controller_disconnected", { guid: "e2e-notice-new" }),
  },
  {
    name: "statistics",
    prepare: () => goTo(session, "/stats"),
    shown: ["section[aria-label='Top jeux les plus joués']"],
    pixels: {
      within: "section[aria-label='Top jeux les plus joués']",
      texts: ["AL", "BE"],
      themes: ["gameboy", "rapture", "playstation", "famicom", "sega", "netflix", "light"],
    },
  },
  ...["Général", "Bibliothèque", "Émulation", "Manettes", "Apparence", "Avancé"].map((label) => ({
    name: `settings, ${label}`,
    prepare: () => showSettingsSection(label),
  })),
  {
    name: "settings, Sauvegardes",
    prepare: async () => {
      await showSettingsSection("Sauvegardes");
      await session.waitFor(`const game = document.querySelector('section[aria-label="Psi Saga"] button[aria-expanded]');
        game?.click();
        return !!game;`);
      await shownText("Slot 1");
    },
  },
  {
    name: "controllers",
    prepare: async () => {
      await goTo(session, "/settings/controllers");
      await shownText("Connectées maintenant");
    },
  },
  {
    name: "online play, join form",
    prepare: async () => {
      await goTo(session, "/multiplayer");
      await session.waitFor(`const join = [...document.querySelectorAll('main button')]
          .find((button) => button.textContent.startsWith('Rejoindre une partie'));
        join?.click();
        return !!join;`);
      await shown("input[placeholder='25.x.x.x']");
    },
  },
  {
    name: "online play, menu",
    prepare: async () => {
      await goTo(session, "/multiplayer");
      await shownText("Multijoueur");
    },
  },
  {
    name: "online play, host",
    prepare: async () => {
      await goTo(session, "/multiplayer/create");
      await shownText("Heberger une partie");
    },
  },
  {
    // Refused by a port of this machine where nothing listens.
    name: "online play, refused join",
    prepare: async () => {
      await scenes.find(({ name }) => name === "online play, join form").prepare();
      await session.execute(
        `const type = (input, text) => {
           Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
           input.dispatchEvent(new Event('input', { bubbles: true }));
         };
         type(document.querySelector("input[placeholder='25.x.x.x']"), '127.0.0.1');
         if (!document.querySelector('input[aria-label=Port]')) document.querySelector('main summary').click();`,
      );
      await shown("input[aria-label=Port]");
      await session.execute(
        `const input = document.querySelector('input[aria-label=Port]');
         Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, arguments[0]);
         input.dispatchEvent(new Event('input', { bubbles: true }));`,
        [String(await freePort())],
      );
      await session.waitFor(`const game = document.querySelector('main button[aria-pressed]');
        game?.click();
        return !!game;`);
      await clickText("main button", "Rejoindre");
      await shown("main [role=alert]");
    },
  },
  {
    name: "setup, welcome",
    prepare: async () => {
      await goTo(session, "/onboarding");
      await shownText("Your classics, ready to play.");
    },
  },
  {
    name: "setup, folder chosen",
    prepare: async () => {
      await session.execute("document.querySelector('button[aria-label=\"Start setup\"]').click();");
      await shown("button[aria-label='Select ROMs folder']");
      await session.execute("document.querySelector('button[aria-label=\"Select ROMs folder\"]').click();");
      await shownText(folder);
    },
  },
  {
    name: "setup, summary",
    prepare: async () => {
      await session.execute("document.querySelector('button[aria-label=\"Scan folder\"]').click();");
      await shownText("You're all set.");
      await session.execute("document.querySelector('main details, details')?.setAttribute('open', '');");
    },
  },
];

before(async () => {
  writeGameFolder();
  server = await serveUpdate();
  app = await Korvane.launch({
    env: { KORVANE_UPDATE_URL: server.address, KORVANE_E2E_DIALOG_ANSWER: JSON.stringify(folder) },
  });
  session = app.session;
  // A walk of the sixteen themes is one script.
  await session.command("POST", "/timeouts", { script: 120000 });
  await fillLibrary();
  await session.navigate("korvane://localhost/");
  await session.ready();
  await session.execute(stillScreenScript);
  await session.waitFor("return document.body.innerText.includes('est disponible');", [], 15000);
  await emit("controller_connected", PAD);
  await shown("[aria-label='Raccourcis manette']");
});

after(async () => {
  await app?.close();
  server?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

// The texts a theme's walk measured that the first theme's did not, and those it did not measure.
function textChanges(first, texts) {
  const left = [...first];
  const gained = [];
  for (const text of texts) {
    const index = left.indexOf(text);
    if (index < 0) gained.push(text);
    else left.splice(index, 1);
  }
  return { gained, lost: left };
}

const screenshotScenes = ["library, panel and collections menu", "settings, Émulation", "online play, join form"];

test("every visible text of every screen reads in every theme", async (t) => {
  const unreadable = [];
  let worst = { ratio: Infinity };
  let texts = 0;
  let onScreen = { ratio: Infinity };
  for (const scene of scenes) {
    const failed = async (error) => {
      await session.screenshot("readable-failed-scene.png");
      throw new Error(`${scene.name}: ${error.message}`);
    };
    // Each scene starts with no notice showing and ends its walk on a screen that is ready.
    await untilReady(session).catch(failed);
    await scene.prepare().catch(failed);
    const walks = await walkThemes(session, themeCatalog, scene).catch(failed);
    const first = walks[themeCatalog[0].id].laidOut;
    for (const theme of themeCatalog) {
      const walk = walks[theme.id];
      texts += walk.texts.length;
      if (walk.worst < worst.ratio) worst = { ratio: walk.worst, scene: scene.name, theme: theme.id };
      for (const failure of walk.failures) unreadable.push({ scene: scene.name, theme: theme.id, ...failure });
      if (walk.laidOut.length !== first.length)
        unreadable.push({
          scene: scene.name,
          theme: theme.id,
          problem: `${walk.laidOut.length} texts laid out, ${first.length} under ${themeCatalog[0].id}`,
          ...textChanges(first, walk.laidOut),
        });
    }
    if (scene.pixels) {
      for (const id of scene.pixels.themes) {
        await showTheme(
          session,
          themeCatalog.find((theme) => theme.id === id),
        );
        const measured = await screenContrasts(session, scene.pixels.within, scene.pixels.texts);
        for (const { ratio } of measured)
          if (ratio < onScreen.ratio) onScreen = { ratio, scene: scene.name, theme: id };
        const found = new Set(measured.map(({ text }) => text));
        for (const text of scene.pixels.texts.filter((text) => !found.has(text)))
          unreadable.push({ scene: scene.name, theme: id, text, problem: "not on the screen" });
        for (const { text, ratio, background } of measured)
          if (ratio < 4.5) unreadable.push({ scene: scene.name, theme: id, text, ratio, background, on: "the screen" });
      }
    }
    if (screenshotScenes.includes(scene.name)) {
      for (const id of ["light", "apple", "kawaii", "oled", "gameboy", "rapture"]) {
        await showTheme(
          session,
          themeCatalog.find((theme) => theme.id === id),
        );
        await session.painted();
        await session.screenshot(`readable-${scene.name.replace(/[^a-z]+/gi, "-")}-${id}.png`);
      }
    }
    await scene.leave?.();
  }
  t.diagnostic(`${texts} texts measured; the worst reads ${worst.ratio}:1 (${worst.scene}, ${worst.theme})`);
  t.diagnostic(`on the screen's pixels the worst reads ${onScreen.ratio}:1 (${onScreen.scene}, ${onScreen.theme})`);
  assert.deepEqual(unreadable, []);
});
