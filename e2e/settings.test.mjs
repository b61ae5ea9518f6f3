// The settings screen in the real window against the real back end: a setting saved by its switch, a game
// folder added and rescanned (past a drive unplugged), a standalone emulator configured, a theme chosen, then every
// setting reset.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { binary, Korvane } from "./harness.mjs";
import { call, goTo, press as pressButton } from "./page_calls.mjs";

const GAME_FILES = Array.from({ length: 40 }, (_, i) => `Game ${i + 1}.${["sfc", "gba", "nes", "gb"][i % 4]}`);

let app;
let session;
let folder;

// Polls the async `check` (a function body run in the page, with `settings()` at hand) until it answers true.
async function until(check, args = []) {
  const answer = await session.executeAsync(
    `
    const settings = async () => Object.fromEntries(
      (await window.__KORVANE__.invoke("get_settings", {})).map(({ key, value }) => [key, value]));
    const check = async (...args) => { ${check} };
    for (const deadline = Date.now() + 15000; Date.now() < deadline;) {
      if (await check(...arguments)) return true;
      await new Promise((done) => setTimeout(done, 50));
    }
    return false;`,
    args,
  );
  assert.deepEqual(answer, { ok: true, value: true }, `waiting for: ${check}`);
}

const waitForText = (text) => until("return document.body.innerText.includes(args[0]);", [text]);

async function storedSetting(key) {
  return (await call(session, "get_settings")).find((row) => row.key === key)?.value;
}

// A screenshot once the last change is painted and its colour transitions are over.
async function shot(name) {
  await session.executeAsync("await new Promise((done) => setTimeout(done, 400));");
  await session.screenshot(name);
}

const press = (name) => pressButton(session, name);

before(async () => {
  folder = mkdtempSync(join(tmpdir(), "korvane-settings-roms-"));
  // Sparse game files of 16 MiB, each with its own first bytes, hashed whole: the rescan lasts long
  // enough for its progress panel to be seen.
  GAME_FILES.forEach((name, index) => {
    writeFileSync(join(folder, name), `game ${index}`);
    truncateSync(join(folder, name), 16 * 1024 * 1024);
  });
  // Every dialog of this run answers the game folder.
  app = await Korvane.launch({ env: { KORVANE_E2E_DIALOG_ANSWER: JSON.stringify(folder) } });
  session = app.session;
  await session.navigate("korvane://localhost/settings");
  await waitForText("Paramètres");
});

after(async () => {
  await app?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

test("a switch of the general section saves its setting at once", async () => {
  await waitForText("Lancer en plein écran");
  await shot("settings-general.png");
  await press("Lancer en plein écran");
  await until('return (await settings()).fullscreen === "true";');
});

test("starting with the session writes the login entry, and a refused entry puts the switch back with the reason", async () => {
  const entry = join(app.dataHome, ".config", "autostart", "korvane.desktop");
  const switchState = () =>
    session.execute(
      "return document.querySelector('[aria-label=\"Démarrer avec la session\"]').getAttribute('aria-checked');",
    );
  await press("Démarrer avec la session");
  await until('return (await settings()).startup_with_windows === "true";');
  assert.match(readFileSync(entry, "utf8"), new RegExp(`\nExec="${binary}"\n`));
  await press("Démarrer avec la session");
  await until('return (await settings()).startup_with_windows === "false";');
  assert.equal(existsSync(entry), false);

  mkdirSync(entry, { recursive: true }); // a folder where the entry belongs
  await press("Démarrer avec la session");
  await waitForText("Réglage non enregistré : Erreur écriture entrée de démarrage");
  assert.equal(await switchState(), "false");
  assert.equal(await storedSetting("startup_with_windows"), "false");
  await shot("settings-startup-refused.png");
  rmSync(entry, { recursive: true });
});

test("a game folder is added, stored as a list and rescanned into the library", async () => {
  await press("Bibliothèque");
  await waitForText("Aucun dossier configuré");
  await press("Ajouter");
  await waitForText(folder);
  assert.equal(await storedSetting("roms_folder"), JSON.stringify([folder]));

  await press("Rescanner toute la bibliothèque");
  await until("return /\\d+\\/40/.test(document.body.innerText);");
  await session.screenshot("settings-rescan.png");
  await waitForText("40 nouveaux jeux ajoutés !");
  await shot("settings-library.png");
  assert.equal((await call(session, "get_all_games")).length, 40);
});

test("a rescan goes on past an unplugged drive listed first, names it, and rescans the local folder", async () => {
  const unplugged = join(tmpdir(), `korvane-e2e-unplugged-${process.pid}`, "jeux");
  await call(session, "update_setting", { key: "roms_folder", value: JSON.stringify([unplugged, folder]) });
  // The screen reads the folders when it is shown.
  await goTo(session, "/stats");
  await goTo(session, "/settings");
  await press("Bibliothèque");
  await waitForText(unplugged);
  writeFileSync(join(folder, "Late Arrival.gb"), "late arrival");

  await press("Rescanner toute la bibliothèque");
  await waitForText(`Erreur scan de ${unplugged} : Le dossier '${unplugged}' n'existe pas`);
  await waitForText("1 nouveau jeu ajouté !");
  await shot("settings-rescan-unplugged.png");
  const games = await call(session, "get_all_games");
  assert.equal(games.length, 41);
  assert.ok(games.some(({ file_path }) => file_path === join(folder, "Late Arrival.gb")));
});

test("a standalone emulator is configured from its card", async () => {
  await press("Émulation");
  await press("Configurer PlayStation 2");
  await until('return (await window.__KORVANE__.invoke("get_emulator_overrides", {})).length > 0;');
  await session.waitFor("return !!document.querySelector('input[placeholder^=\"Args optionnels\"]');");
  await shot("settings-emulation.png");
  assert.deepEqual(await call(session, "get_emulator_overrides"), [
    { console_id: "ps2", emulator_path: folder, extra_args: "" },
  ]);
});

test("a theme applies at once and is stored", async () => {
  await press("Apparence");
  await press("SynthwaveViolet → rose, fond très sombre — ambiance OutRun / Hotline Miami");
  assert.equal(await session.execute("return document.documentElement.dataset.theme;"), "synthwave");
  await until('return (await settings()).theme === "synthwave";');
  await shot("settings-appearance.png");
});

test("a failed export is told under the buttons; resetting every setting shows the defaults, emulators kept", async () => {
  await press("Avancé");
  await waitForText("Version 0.1.0");
  // The dialogs of this run answer a folder, which cannot take the backup file.
  await press("Exporter");
  await waitForText("Erreur : Erreur écriture fichier : ");
  await shot("settings-advanced.png");
  await press("Réinitialiser tous les réglages");
  await until('return (await settings()).fullscreen === "false";');
  assert.equal(await storedSetting("roms_folder"), "");
  await press("Bibliothèque");
  await waitForText("Aucun dossier configuré");
  assert.equal((await call(session, "get_emulator_overrides")).length, 1);
});
