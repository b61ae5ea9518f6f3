// A backup restored after a reinstall, in the real window: the data folder wiped, the onboarding scans the game
// folder again, and the import gives each game its favourite, plays and enrichment back; a second import changes
// nothing. An import killed in the middle leaves the library whole, and the next one completes it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Korvane } from "./harness.mjs";
import { call, pageText, press, sleep } from "./page_calls.mjs";

const GAME_FILES = { "Tetris (World).gb": "tetris", "Zelda (Europe).gba": "zelda", "Mario (USA).sfc": "mario" };

let app;
let folder;
let roms;

const database = () => join(app.dataHome, "Korvane", "db", "library.sqlite");
const sql = (statement) => execFileSync("sqlite3", ["-cmd", ".timeout 5000", database(), statement]).toString().trim();

async function eventually(check, what, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const last = await check();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// The first start's setup: the folder dialog answers the game folder, which is scanned, then the library.
async function onboard() {
  const { session } = app;
  await eventually(async () => new URL(await session.url()).pathname === "/onboarding", "the setup screen");
  await press(session, "Start setup");
  await press(session, "Select ROMs folder");
  await eventually(async () => (await pageText(session)).includes(roms), "the chosen folder");
  await press(session, "Scan folder");
  await eventually(async () => (await pageText(session)).includes("You're all set."), "the scan's summary");
  await press(session, "Go to library");
  await eventually(async () => new URL(await session.url()).pathname === "/", "the library");
}

// A long command's answer, waited for longer than a script may run.
async function untilAnswered(command, args) {
  const { session } = app;
  await session.execute(
    "window.__answer = null; window.__KORVANE__.invoke(arguments[0], arguments[1]).then(" +
      "(value) => { window.__answer = { value }; }, (error) => { window.__answer = { error }; });",
    [command, args],
  );
  const answer = await eventually(() => session.execute("return window.__answer;"), `the answer of ${command}`, 300000);
  if (answer.error) throw new Error(`${command}: ${JSON.stringify(answer.error)}`);
  return answer.value;
}

// Ends the program, removes its whole data folder and starts it again: a new machine with the same games.
async function reinstall() {
  await app.closeSession();
  rmSync(join(app.dataHome, "Korvane"), { recursive: true, force: true });
  await app.openSession();
}

// A title equal to the game's name is the row a cover search gives the game; those searches run in the background
// after each scan, reach the games at their own pace and bring no history, so that title is left out.
const history = () =>
  sql(
    "SELECT g.name, g.is_favorite, g.play_count, g.total_play_time, g.last_played_at, " +
      "NULLIF(m.title, g.name), m.genre " +
      "FROM games g LEFT JOIN metadata m ON m.game_id = g.id ORDER BY g.name;",
  );

before(async () => {
  folder = mkdtempSync(join(tmpdir(), "korvane-restore-"));
  roms = join(folder, "roms");
  mkdirSync(roms);
  for (const [name, content] of Object.entries(GAME_FILES)) writeFileSync(join(roms, name), content.padEnd(4096));
  app = await Korvane.launch({ env: { KORVANE_E2E_DIALOG_ANSWER: JSON.stringify(roms) } });
});

after(async () => {
  await app?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

test("after a reinstall, the onboarding's scan and the import give every game its history back", async () => {
  await onboard();
  const games = await call(app.session, "get_all_games");
  const tetris = games.find((game) => game.name.startsWith("Tetris"));
  const zelda = games.find((game) => game.name.startsWith("Zelda"));
  await call(app.session, "toggle_favorite", { gameId: tetris.id });
  sql(
    `UPDATE games SET play_count = 4, total_play_time = 3600, last_played_at = '2026-03-01T20:00:00+01:00' ` +
      `WHERE id = ${zelda.id}; INSERT INTO metadata (game_id, title, genre) VALUES (${zelda.id}, 'Zelda DX', 'Aventure') ` +
      `ON CONFLICT (game_id) DO UPDATE SET title = excluded.title, genre = excluded.genre;`,
  );
  const before = history();
  const backup = join(folder, "sauvegarde.json");
  assert.equal(await call(app.session, "export_library", { path: backup }), 3);

  await reinstall();
  await onboard();
  assert.notEqual(history(), before, "the scan alone brought the history back");
  const imported = await call(app.session, "import_library", { path: backup });
  assert.deepEqual(imported, { imported: 2, skipped: 1, errors: [] });
  assert.equal(history(), before);
  await app.session.navigate("korvane://localhost/");
  await eventually(async () => (await pageText(app.session)).includes("Zelda DX"), "the restored title on screen");
  await app.session.screenshot("library-restored-after-reinstall.png");

  assert.deepEqual(await call(app.session, "import_library", { path: backup }), {
    imported: 0,
    skipped: 3,
    errors: [],
  });
  assert.equal(history(), before);
});

test("an import killed in the middle leaves the library whole, and the next one completes it", async () => {
  const GAMES = 40000;
  // The optional values of an entry may be left out.
  const games = Array.from({ length: GAMES }, (_, i) => ({
    name: `Jeu ${i}`,
    file_path: join(folder, "ailleurs", `Jeu ${i}.sfc`),
    console_id: "snes",
    is_favorite: i % 2 === 0,
    play_count: 1,
    total_play_time: 60,
    added_at: "2026-01-01T00:00:00+00:00",
    title: `Jeu ${i}`,
    genre: "Action",
    has_multiplayer: false,
    max_players: 1,
  }));
  const large = join(folder, "grande.json");
  writeFileSync(large, JSON.stringify({ version: 1, exported_at: "x", games, collections: [], collection_games: [] }));
  const scanned = Number(sql("SELECT COUNT(*) FROM games;"));
  await app.session.execute("window.__KORVANE__.invoke('import_library', { path: arguments[0] });", [large]);
  // Killed once the first batch is committed, while the rest of the file is still to come.
  await eventually(() => Number(sql("SELECT COUNT(*) FROM games;")) > scanned, "the first batch");
  await app.kill();
  await app.openSession();

  assert.equal(sql("PRAGMA integrity_check;"), "ok");
  // Every game that came is whole: its row with its history and its metadata, or nothing of it.
  assert.equal(
    sql(
      "SELECT COUNT(*) FROM games g LEFT JOIN metadata m ON m.game_id = g.id WHERE g.name LIKE 'Jeu %' AND " +
        "(m.title IS NULL OR g.play_count != 1);",
    ),
    "0",
  );
  const imported = await untilAnswered("import_library", { path: large });
  assert.deepEqual(imported.errors, []);
  assert.equal(imported.imported + imported.skipped, GAMES);
  assert.equal(Number(sql("SELECT COUNT(*) FROM games;")), scanned + GAMES);
});
