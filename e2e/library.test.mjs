// The library screen in the real window: scan a folder, open a game, play it with a standalone
// emulator, see the play recorded, meet a launch error and delete a game from its panel. The tests
// share one program run and follow one another.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { Korvane, libraryFile, sqlite3 } from "./harness.mjs";
import { call } from "./page_calls.mjs";

let app;
let session;
let romsFolder;

// The play sessions of a game, read from the library database.
function sessionsOf(gameId) {
  const rows = sqlite3(
    libraryFile(app),
    `SELECT coalesce(ended_at, '') AS ended_at, duration FROM sessions WHERE game_id = ${Number(gameId)}`,
    "-json",
  );
  return rows === "" ? [] : JSON.parse(rows);
}

// Clicks the first element matching `selector` whose accessible label is `label`.
const click = (selector, label) =>
  session.execute(
    `const element = [...document.querySelectorAll(arguments[0])].find((e) => e.getAttribute('aria-label') === arguments[1]);
     if (!element) return false;
     element.click();
     return true;`,
    [selector, label],
  );

const cardCount = () =>
  session.execute('return document.querySelectorAll(\'main [role="button"][aria-label^="Jouer à "]\').length;');

// The screen is read from the display, which follows the page a moment later (and the panel slides in).
const settle = () => new Promise((done) => setTimeout(done, 600));

const panelButton = (label) => `return !!document.querySelector('aside button[aria-label="${label}"]');`;

before(async () => {
  app = await Korvane.launch();
  session = app.session;
  romsFolder = join(app.dataHome, "roms");
  mkdirSync(romsFolder);
  writeFileSync(join(romsFolder, "Alpha Quest.sfc"), Buffer.alloc(4096, 1));
  writeFileSync(join(romsFolder, "Beta Run.gba"), Buffer.alloc(4096, 2));
  writeFileSync(join(romsFolder, "Gamma.sfc"), Buffer.alloc(4096, 3));
  // A standalone emulator that plays for 3 s and exits.
  const emulator = join(app.dataHome, "fake-emulator.sh");
  writeFileSync(emulator, "#!/bin/sh\nsleep 3\n");
  chmodSync(emulator, 0o755);

  await call(session, "update_setting", { key: "roms_folder", value: romsFolder });
  await call(session, "set_emulator_override", { consoleId: "snes", emulatorPath: emulator, extraArgs: "" });
  await call(session, "set_emulator_override", {
    consoleId: "gba",
    emulatorPath: join(app.dataHome, "missing-emulator"),
    extraArgs: "",
  });
  const scan = await call(session, "scan_folder", { path: romsFolder });
  assert.equal(scan.newly_added, 3);
  await session.navigate("korvane://localhost/");
  await session.ready();
});

after(async () => {
  await app?.close();
});

test("the grid shows the scanned games", async () => {
  await session.waitFor("return location.pathname === '/';");
  await session.waitFor(
    'return document.querySelectorAll(\'main [role="button"][aria-label^="Jouer à "]\').length === 3;',
  );
  assert.equal(await session.execute("return document.body.textContent.includes('3 jeux');"), true);
  await settle();
  await session.screenshot("library-grid.png");
});

test("a game launched from its panel runs, returns to JOUER and has its play recorded", async () => {
  assert.equal(await click('main [role="button"]', "Jouer à Alpha Quest"), true);
  await session.waitFor("return !!document.querySelector('aside[aria-label=\"Détails de Alpha Quest\"]');");
  await settle();
  await session.screenshot("library-panel.png");

  assert.equal(await click("aside button", "Jouer à Alpha Quest"), true);
  await session.waitFor(panelButton("Arrêter le jeu"), [], 10000);
  await session.waitFor(panelButton("Jouer à Alpha Quest"), [], 15000);

  const games = await call(session, "get_all_games");
  const alpha = games.find((game) => game.name === "Alpha Quest");
  assert.equal(alpha.play_count, 1);
  assert.ok(alpha.total_play_time >= 2 && alpha.total_play_time <= 6, `play time ${alpha.total_play_time}`);
  const sessions = sessionsOf(alpha.id);
  assert.equal(sessions.length, 1);
  assert.notEqual(sessions[0].ended_at, "", "the session is closed");
  assert.equal(sessions[0].duration, alpha.total_play_time);
  // The library reloaded when the game ended: the open panel shows the new record.
  await session.waitFor("return document.querySelector('aside').textContent.includes(\"Dernière partieAujourd'hui\");");
});

test("a launch that fails shows its dialog", async () => {
  assert.equal(await click('main [role="button"]', "Jouer à Beta Run"), true);
  await session.waitFor("return !!document.querySelector('aside[aria-label=\"Détails de Beta Run\"]');");
  assert.equal(await click("aside button", "Jouer à Beta Run"), true);
  await session.waitFor(
    "return document.querySelector('[role=\"dialog\"]')?.getAttribute('aria-label') === 'Émulateur introuvable';",
  );
  await settle();
  await session.screenshot("library-launch-error.png");
  assert.equal(await click('[role="dialog"] button', "Fermer"), true);
  await session.waitFor("return !document.querySelector('[role=\"dialog\"]');");
});

test("a game deleted from its panel leaves the library and keeps its file", async () => {
  assert.equal(await click('main [role="button"]', "Jouer à Gamma"), true);
  await session.waitFor("return !!document.querySelector('aside[aria-label=\"Détails de Gamma\"]');");
  await session.execute(
    "[...document.querySelectorAll('aside button')].find((b) => b.textContent.trim() === 'Supprimer').click();",
  );
  await session.execute(
    "[...document.querySelectorAll('aside button')].find((b) => b.textContent.trim() === 'De la liste').click();",
  );
  await session.waitFor("return !document.querySelector('aside');");
  assert.equal(await cardCount(), 2);
  assert.deepEqual(
    (await call(session, "get_all_games")).map((game) => game.name),
    ["Alpha Quest", "Beta Run"],
  );
  assert.equal(existsSync(join(romsFolder, "Gamma.sfc")), true);
});
