// A new user's first day in the real window: the onboarding with the folder dialog answered, games copied in
// while the library then Paramètres is shown, a folder added in Paramètres and a game copied into it, each
// recorded and drawn without a rescan; the program killed while a copy waits for its quiet period, the game then
// recorded at the next start with the library whole; and the backup that brings the favourite and the play time
// back after the data folder is wiped and the onboarding done again.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { Korvane, libraryFile, sqlite3 } from "./harness.mjs";
import { call, goTo, press } from "./page_calls.mjs";

let app;
let session;
let folders;
let first;
let second;

before(async () => {
  folders = mkdtempSync(join(tmpdir(), "korvane-first-day-"));
  first = join(folders, "Jeux");
  second = join(folders, "Clé USB");
  mkdirSync(first);
  mkdirSync(second);
  writeFileSync(join(first, "Alpha.sfc"), "alpha bytes");
  app = await Korvane.launch({ env: { KORVANE_E2E_DIALOG_ANSWER: JSON.stringify(first) } });
  session = app.session;
});

after(async () => {
  await app?.close();
  if (folders) rmSync(folders, { recursive: true, force: true });
});

const pathOf = async () => new URL(await session.url()).pathname;
const recorded = (name) => () =>
  sqlite3(libraryFile(app), `SELECT COUNT(*) FROM games WHERE name = '${name}';`) === "1";
const cardShown = (name) =>
  session.waitFor(
    'return [...document.querySelectorAll(\'main [role="button"][aria-label^="Jouer à "]\')]' +
      ".some((card) => card.getAttribute('aria-label') === 'Jouer à ' + arguments[0]);",
    [name],
    30000,
  );
const settingsShown = () =>
  session.waitFor("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Avancé');");

async function until(check, what, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 50));
  }
}

async function onboarding(folder) {
  await until(async () => (await pathOf()) === "/onboarding", "the onboarding");
  await press(session, "Start setup");
  await press(session, "Select ROMs folder");
  await until(async () => (await session.execute("return document.body.innerText;")).includes(folder), "the folder");
  await press(session, "Scan folder");
  await session.waitFor('return document.body.innerText.includes("You\'re all set.");', [], 60000);
  await press(session, "Go to library");
  await until(async () => (await pathOf()) === "/", "the library");
}

test("games copied in on the first day are recorded and drawn, in a folder added in Paramètres too", async () => {
  await onboarding(first);
  await cardShown("Alpha");

  // Copied while the library is shown: on screen without a rescan.
  writeFileSync(join(first, "Beta.gba"), "beta bytes");
  await cardShown("Beta");
  assert.ok(recorded("Beta")());

  // Copied while Paramètres is shown: recorded there, drawn once the library is shown again.
  await goTo(session, "/settings");
  await settingsShown();
  writeFileSync(join(first, "Gamma.nes"), "gamma bytes");
  await until(recorded("Gamma"), "Gamma recorded while Paramètres is shown");

  // Another day's dialog answer: the drive's folder, added in Paramètres.
  session = await app.restartWith({ KORVANE_E2E_DIALOG_ANSWER: JSON.stringify(second) });
  await goTo(session, "/settings");
  await settingsShown();
  await press(session, "Bibliothèque");
  await press(session, "Ajouter");
  await session.waitFor(
    "return [...document.querySelectorAll('[aria-label=\"Dossiers ROMs\"] li')].some((row) => row.innerText.includes(arguments[0]));",
    [second],
  );
  writeFileSync(join(second, "Delta.gb"), "delta bytes");
  await until(recorded("Delta"), "Delta recorded in the folder added in Paramètres");
  await goTo(session, "/");
  for (const name of ["Alpha", "Beta", "Gamma", "Delta"]) await cardShown(name);
});

test("killed while a copied game waits for its quiet period, the game is recorded at the next start", async () => {
  writeFileSync(join(second, "Epsilon.md"), "epsilon bytes");
  await app.kill();
  session = await app.restart();
  await goTo(session, "/");
  await cardShown("Epsilon");
  assert.equal(sqlite3(libraryFile(app), "PRAGMA integrity_check;"), "ok");
  assert.equal(
    sqlite3(libraryFile(app), "SELECT group_concat(name, ',') FROM (SELECT name FROM games ORDER BY name);"),
    "Alpha,Beta,Delta,Epsilon,Gamma",
  );
});

// Presses `button` of the Avancé section in a start whose dialogs answer `file`, and waits for its outcome.
async function throughAdvanced(file, button, outcome) {
  session = await app.restartWith({ KORVANE_E2E_DIALOG_ANSWER: JSON.stringify(file) });
  await goTo(session, "/settings");
  await settingsShown();
  await press(session, "Avancé");
  await press(session, button);
  await session.waitFor("return new RegExp(arguments[0]).test(document.body.innerText);", [outcome.source], 60000);
}

test("a backup exported on the first day brings the favourite and the play time back after a reinstall", async () => {
  const backup = join(folders, "sauvegarde.json");
  const [alpha] = (await call(session, "get_all_games")).filter((game) => game.name === "Alpha");
  assert.equal(await call(session, "toggle_favorite", { gameId: alpha.id }), true);
  sqlite3(libraryFile(app), `UPDATE games SET total_play_time = 4321, play_count = 3 WHERE id = ${alpha.id};`);

  await throughAdvanced(backup, "Exporter", /jeux? exportés? avec succès/);

  // A reinstall: the data folder wiped, the onboarding done again on the first folder, the backup imported.
  await app.closeSession();
  rmSync(join(app.dataHome, "Korvane"), { recursive: true, force: true });
  session = await app.restartWith({ KORVANE_E2E_DIALOG_ANSWER: JSON.stringify(first) });
  await onboarding(first);
  await throughAdvanced(backup, "Importer", /ignorés?|importés?/);
  const [restored] = (await call(session, "get_all_games")).filter((game) => game.name === "Alpha");
  assert.equal(restored.is_favorite, true);
  assert.equal(restored.total_play_time, 4321);
});
