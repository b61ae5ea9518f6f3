// The library backup in the real window: a large backup restored from the settings, its progress drawn under
// the button while the program goes on answering, then every game of it in the library; an older backup after the
// game folder moved, whose games are the moved rows, and an import that leaves a person's files alone.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  renameSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Korvane } from "./harness.mjs";
import { call } from "./page_calls.mjs";

const GAMES = 40000;

let app;
let session;
let folder;

function writeBackup(file) {
  const games = Array.from({ length: GAMES }, (_, i) => ({
    name: `Jeu ${i}`,
    file_path: `/jeux/snes/Jeu ${i} (France).sfc`,
    file_hash: null,
    console_id: "snes",
    is_favorite: i % 50 === 0,
    play_count: 0,
    total_play_time: 0,
    last_played_at: null,
    added_at: "2026-01-01T00:00:00+00:00",
    screenscraper_id: null,
    title: `Jeu ${i}`,
    description: "Une description assez longue pour ressembler à celle d'un vrai jeu de la bibliothèque.",
    year: 1990 + (i % 10),
    genre: "Action",
    publisher: null,
    region: "fr",
    rating: null,
    has_multiplayer: false,
    max_players: 1,
  }));
  const collections = [{ name: "Favoris de 1994", icon: "⭐", created_at: "2026-01-02T00:00:00+00:00" }];
  const members = games
    .filter((_, i) => i % 100 === 4)
    .map((game) => ({
      collection_name: "Favoris de 1994",
      game_file_path: game.file_path,
      added_at: "2026-01-03T00:00:00+00:00",
    }));
  writeFileSync(
    file,
    JSON.stringify({
      version: 1,
      exported_at: "2026-01-04T00:00:00+01:00",
      games,
      collections,
      collection_games: members,
    }),
  );
}

// Clicks the button whose visible text is `name`.
async function press(name) {
  const xpath = `//button[normalize-space(.)="${name}"]`;
  const element = await session.command("POST", "/element", { using: "xpath", value: xpath });
  await session.command("POST", `/element/${Object.values(element)[0]}/click`, {});
}

const panelText = () =>
  session.execute("return document.querySelector('[data-progress=\"library_import\"]')?.innerText ?? null;");

before(async () => {
  folder = mkdtempSync(join(tmpdir(), "korvane-backup-"));
  writeBackup(join(folder, "sauvegarde.json"));
  // Every dialog of this run answers the backup file.
  app = await Korvane.launch({ env: { KORVANE_E2E_DIALOG_ANSWER: JSON.stringify(join(folder, "sauvegarde.json")) } });
  session = app.session;
  await session.navigate("korvane://localhost/settings");
  // The library's sidebar says "Paramètres" too: wait for the settings' own section list.
  await session.waitFor(
    "return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Avancé');",
  );
});

after(async () => {
  await app?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

test("a large backup is restored with its progress shown while other commands are answered", async () => {
  await press("Avancé");
  await press("Importer");
  await session.waitFor(
    "return /Import de la sauvegarde…\\s*\\d+\\/\\d+/.test(" +
      "document.querySelector('[data-progress=\"library_import\"]')?.innerText ?? '');",
    [],
    60000,
  );
  // Another command is answered while the import goes on.
  const settings = await call(session, "get_settings");
  assert.ok(settings.some(({ key }) => key === "roms_folder"));
  assert.match(await panelText(), /\d+\/40401/, "the import ended before another command was answered");
  await session.screenshot("settings-backup-import.png");

  await session.waitFor("return document.body.innerText.includes('40000 importés');", [], 120000);
  assert.equal(await panelText(), null);
  await session.screenshot("settings-backup-imported.png");
  const games = await call(session, "get_all_games");
  assert.equal(games.length, GAMES);
  assert.equal(games.filter((game) => game.is_favorite).length, GAMES / 50);
  const collection = (await call(session, "list_collections")).find(({ name }) => name === "Favoris de 1994");
  assert.equal(collection.game_count, GAMES / 100);
});

test("an older backup after the game folder moved finds its games where they went, and nobody's file is swept", async () => {
  const oldFolder = join(folder, "old");
  const newFolder = join(folder, "new");
  mkdirSync(join(oldFolder, "GB"), { recursive: true });
  writeFileSync(join(oldFolder, "GB", "Tetris (Europe).gb"), "tetris");
  await call(session, "update_setting", { key: "roms_folder", value: oldFolder });
  await call(session, "scan_folder", { path: oldFolder });
  const older = join(folder, "older.json");
  await call(session, "export_library", { path: older });
  renameSync(oldFolder, newFolder);
  await call(session, "update_setting", { key: "roms_folder", value: newFolder });
  await call(session, "scan_folder", { path: newFolder });

  const imported = await call(session, "import_library", { path: older });
  assert.equal(imported.imported, 0);
  assert.deepEqual(imported.errors, []);
  const tetris = (await call(session, "get_all_games")).filter((game) => game.name.startsWith("Tetris"));
  assert.deepEqual(
    tetris.map((game) => game.file_path),
    [join(newFolder, "GB", "Tetris (Europe).gb")],
  );

  // A person's backup of a game beside it, and a folder linked into the game folder: an import sweeps neither.
  const own = join(newFolder, "GB", ".Tetris (Europe).gb.backup");
  writeFileSync(own, "the player's own copy");
  mkdirSync(join(folder, "elsewhere"));
  writeFileSync(join(folder, "elsewhere", ".Zelda.gb.Ab12Cd"), "another tool's copy in progress");
  symlinkSync(join(folder, "elsewhere"), join(newFolder, "LINKED"));
  await call(session, "import_games", { filePaths: [] });
  assert.equal(readFileSync(own, "utf8"), "the player's own copy");
  assert.ok(existsSync(join(folder, "elsewhere", ".Zelda.gb.Ab12Cd")));
});
