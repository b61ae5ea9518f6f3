// Each screen in the real window while the back end's commands fail from outside: a database table whose pages
// cannot be read, the database's write lock held by another process, a read-only save-state folder, a missing
// game folder. A failed read shows its reason and a retry; a failed save shows the stored value again and says
// why; a success that nothing else shows is confirmed. The tests share one program run, in order.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { damageTable, lockDatabase, mountScratch } from "./faults.mjs";
import { Korvane, waitFor } from "./harness.mjs";
import { call, pageText, press, scanGameFolder, untilLaunchIdle } from "./page_calls.mjs";

const MALFORMED = "database disk image is malformed";

let app;
let session;
let scratch;
let statesMount;
let romsMount;
let missingFolder;
let romsFolder;
let metroid;

const waitForText = (text, timeoutMs = 15000) =>
  session.waitFor("return document.body.innerText.includes(arguments[0]);", [text], timeoutMs);
const waitForGone = (text) => session.waitFor("return !document.body.innerText.includes(arguments[0]);", [text]);
const alertText = () =>
  session.execute("return [...document.querySelectorAll('[role=alert]')].map((a) => a.innerText).join('\\n');");
const toastTexts = () =>
  session.execute(
    "return [...document.querySelectorAll('[data-toast]')].map((t) => t.dataset.toast + ': ' + t.innerText);",
  );
const shownTheme = () => session.execute("return document.documentElement.dataset.theme;");
const storedSetting = async (key) => (await call(session, "get_settings")).find((row) => row.key === key)?.value;

// A screenshot once the last change is painted and its transitions are over.
async function shot(name) {
  await session.settled();
  await session.screenshot(name);
}

async function open(path) {
  await session.navigate(`korvane://localhost${path}`);
  await session.ready();
}

async function waitForToast(text, timeoutMs = 15000) {
  try {
    await session.waitFor(
      "return [...document.querySelectorAll('[data-toast]')].some((t) => t.innerText.includes(arguments[0]));",
      [text],
      timeoutMs,
    );
  } catch (error) {
    const shown = await session.execute(
      "return [...document.querySelectorAll('[data-toast]')].map((t) => t.innerText);",
    );
    throw new Error(`${error.message}; toasts shown: ${JSON.stringify(shown)}`);
  }
}

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), "korvane-failures-"));
  // The setup screen's folder dialog answers a folder that is not there yet.
  missingFolder = join(scratch, "new-roms");
  app = await Korvane.launch({ env: { KORVANE_E2E_DIALOG_ANSWER: JSON.stringify(missingFolder) } });
  session = app.session;
  romsFolder = await scanGameFolder(app, { "Super Metroid.sfc": "snes rom", "Tetris.gb": "gb rom" });
  await call(session, "update_setting", { key: "roms_folder", value: JSON.stringify([romsFolder]) });
  await call(session, "update_setting", { key: "language", value: "en" });
  [metroid] = (await call(session, "get_all_games")).filter((game) => game.console_id === "snes");

  // One play session of a stand-in emulator, and a configured PlayStation 2 emulator.
  const emulator = join(app.dataHome, "emulator.sh");
  writeFileSync(emulator, "#!/bin/sh\nsleep 1\n");
  chmodSync(emulator, 0o755);
  await call(session, "set_emulator_override", { consoleId: "snes", emulatorPath: emulator, extraArgs: "" });
  await call(session, "set_emulator_override", { consoleId: "ps2", emulatorPath: emulator, extraArgs: "--nogui" });
  await call(session, "launch_game", { gameId: metroid.id });
  await untilLaunchIdle(session);

  // A save state of slot 1, kept in a save-state folder of its own file system.
  const states = join(app.dataHome, "Korvane", "states");
  statesMount = mountScratch(states);
  writeFileSync(join(states, "Super Metroid.state1"), "a RetroArch state");
  await call(session, "create_save_state", { gameId: metroid.id, slot: 1 });
});

after(async () => {
  statesMount?.unmount();
  romsMount?.unmount();
  await app?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// Opens `path` (then its `section`) with `table` damaged: the screen names what it could not read with the reason,
// draws none of the `absent` texts, and `whileDamaged` runs; once the table is repaired, "Réessayer" reads again.
async function unreadableScreen({ table, path, section, title, reason = MALFORMED, absent, screenshot, whileDamaged }) {
  const repair = damageTable(app, table);
  try {
    await open(path);
    if (section) {
      await waitForText("Paramètres");
      await press(session, section);
    }
    await waitForText(title);
    assert.match(await alertText(), new RegExp(reason));
    const text = await pageText(session);
    for (const phrase of absent) assert.ok(!text.includes(phrase), `"${phrase}" is drawn: ${text}`);
    await shot(screenshot);
    await whileDamaged?.();
  } finally {
    repair();
  }
  await press(session, "Réessayer");
}

test("settings that cannot be read are an error with a retry, and nothing is saved from it", async () => {
  await unreadableScreen({
    table: "settings",
    path: "/settings",
    title: "Impossible de charger les réglages",
    absent: ["Langue", "Lancer en plein écran"],
    screenshot: "failures-settings-unreadable.png",
    whileDamaged: async () => {
      await press(session, "Bibliothèque");
      await waitForText("Impossible de charger les réglages");
      const text = await pageText(session);
      assert.ok(!text.includes("Aucun dossier configuré") && !text.includes("Ajouter"), text);
    },
  });
  await waitForText(romsFolder);
  await press(session, "Général");
  await session.waitFor("return document.querySelector('select[aria-label=\"Langue\"]')?.value === 'en';");
  assert.equal(await storedSetting("roms_folder"), JSON.stringify([romsFolder]));
});

test('configured emulators that cannot be read are an error, not "Non configuré"', async () => {
  await unreadableScreen({
    table: "emulator_overrides",
    path: "/settings",
    section: "Émulation",
    title: "Impossible de charger les émulateurs configurés",
    absent: ["Non configuré — utilisera RetroArch"],
    screenshot: "failures-emulators-unreadable.png",
  });
  await session.waitFor("return [...document.querySelectorAll('input')].some((i) => i.value === '--nogui');");
});

test('statistics whose sessions cannot be read are an error, not "0 sessions"', async () => {
  await unreadableScreen({
    table: "sessions",
    path: "/stats",
    title: "Impossible de charger les statistiques",
    reason: `Erreur lecture statistiques : ${MALFORMED}`,
    absent: ["0 sessions", "Durée moy."],
    screenshot: "failures-stats-unreadable.png",
  });
  await waitForText("1 sessions");
  assert.ok((await pageText(session)).includes("Super Metroid"));
});

test('saves that cannot be listed are an error, not "Aucune sauvegarde"', async () => {
  await unreadableScreen({
    table: "save_states",
    path: "/settings",
    section: "Sauvegardes",
    title: "Impossible de charger les sauvegardes",
    absent: ["Aucune sauvegarde"],
    screenshot: "failures-saves-unreadable.png",
  });
  await waitForText("1 jeu avec sauvegardes");
});

test("a save state on a read-only folder is not deleted, and the toast says why", async () => {
  statesMount.readOnly();
  await session.execute(
    "[...document.querySelectorAll('[aria-expanded]')].find((b) => b.innerText.includes('Super Metroid')).click();",
  );
  await waitForText("Slot 1");
  await press(session, "Supprimer slot 1");
  await waitForToast("Sauvegarde non supprimée : ");
  assert.match((await toastTexts()).join("\n"), /Read-only file system/);
  await shot("failures-save-state-delete.png");
  assert.ok((await pageText(session)).includes("Slot 1"));
  assert.equal((await call(session, "list_save_states", { gameId: metroid.id })).length, 1);
});

test("a save state the database refuses to delete keeps its file and its slot, and the toast says why", async () => {
  statesMount.writable();
  const release = await lockDatabase(app);
  try {
    await press(session, "Supprimer slot 1");
    await waitForToast("Sauvegarde non supprimée : Erreur suppression DB : database is locked", 20000);
    await shot("failures-save-state-delete-locked.png");
  } finally {
    await release();
  }
  assert.ok((await pageText(session)).includes("Slot 1"));
  const slots = await call(session, "list_save_states", { gameId: metroid.id });
  assert.deepEqual(
    slots.map((slot) => [slot.slot, slot.file_size]),
    [[1, "a RetroArch state".length]],
  );
});

// Presses a button of Zelda's panel by its text, once it is there and enabled (another panel's may share it).
async function pressInZeldasPanel(text) {
  const find = `return [...document.querySelectorAll('aside[aria-label="Détails de Zelda"] button')]
    .find((button) => button.textContent.trim() === arguments[0] && !button.disabled)`;
  await session.waitFor(`${find} !== undefined;`, [text]);
  await session.execute(`${find}.click();`, [text]);
}

test("a game whose file is on a read-only folder is not deleted with it: the card stays and the toast says why", async () => {
  const folder = join(scratch, "read-only-roms");
  romsMount = mountScratch(folder);
  writeFileSync(join(folder, "Zelda.sfc"), "zelda rom");
  await call(session, "scan_folder", { path: folder });
  romsMount.readOnly();
  await open("/");
  const zeldaCard = "return !!document.querySelector('main [role=button][aria-label=\"Jouer à Zelda\"]');";
  await session.waitFor(zeldaCard);
  await session.execute("document.querySelector('main [role=button][aria-label=\"Jouer à Zelda\"]').click();");
  await session.waitFor("return !!document.querySelector('aside[aria-label=\"Détails de Zelda\"]');");
  await pressInZeldasPanel("Supprimer");
  await pressInZeldasPanel("+ Fichier ROM");
  await waitForToast("Jeu non supprimé : Erreur suppression fichier : Read-only file system (os error 30)");
  await shot("failures-game-delete-read-only.png");
  assert.ok((await pageText(session)).includes("Supprimer ce jeu ?"));
  assert.equal(await session.execute(zeldaCard), true);
  assert.ok((await call(session, "get_all_games")).some((game) => game.name === "Zelda"));
  assert.equal(existsSync(join(folder, "Zelda.sfc")), true);
  // Its row goes without the file, so the library is as the next tests expect it.
  await pressInZeldasPanel("De la liste");
  await session.waitFor(`return !(() => { ${zeldaCard} })();`);
  // The next tests go on from the settings.
  await open("/settings");
  await waitForText("Paramètres");
});

test("a theme that cannot be saved goes back to the stored one, and the page says so", async () => {
  await press(session, "Apparence");
  await waitForText("Synthwave");
  assert.equal(await shownTheme(), "dark");
  const release = await lockDatabase(app);
  try {
    await press(session, "SynthwaveViolet → rose, fond très sombre — ambiance OutRun / Hotline Miami");
    assert.equal(await shownTheme(), "synthwave");
    await waitForToast("Thème non enregistré : Erreur update setting 'theme' : database is locked", 20000);
    assert.equal(await shownTheme(), "dark");
    const pressed = await session.execute(
      "return [...document.querySelectorAll('button[aria-pressed=true]')].map((b) => b.innerText.split('\\n')[0]);",
    );
    assert.deepEqual(pressed, ["Dark"]);
    assert.ok((await pageText(session)).includes("Modification non enregistrée"));
    await shot("failures-theme-save.png");
  } finally {
    await release();
  }
  assert.equal(await storedSetting("theme"), "dark");
});

test("a cache clear and a reset under a locked database say why; done, they say so", async () => {
  await press(session, "Bibliothèque");
  await waitForText("Vider le cache métadonnées");
  const autostartEntry = join(app.dataHome, ".config", "autostart", "korvane.desktop");
  await call(session, "update_setting", { key: "startup_with_windows", value: "true" });
  assert.equal(existsSync(autostartEntry), true);
  let release = await lockDatabase(app);
  try {
    await press(session, "Vider le cache métadonnées");
    await waitForToast("Cache non vidé : Erreur suppression metadata : database is locked", 20000);
    await press(session, "Avancé");
    await press(session, "Réinitialiser tous les réglages");
    await waitForToast("Réglages non réinitialisés : Erreur suppression settings : database is locked", 20000);
    await shot("failures-reset-locked.png");
  } finally {
    await release();
  }
  assert.equal(await storedSetting("language"), "en");
  // The refused reset took nothing away: the session still starts the program, as the switch says.
  assert.equal(await storedSetting("startup_with_windows"), "true");
  assert.equal(existsSync(autostartEntry), true);

  await press(session, "Bibliothèque");
  // The earlier tests leave some metadata: the first clear tells how many, the next one that none was left.
  await press(session, "Vider le cache métadonnées");
  await waitForToast("Cache vidé : ");
  await waitForGone("Cache vidé : ");
  await press(session, "Vider le cache métadonnées");
  await waitForToast("Cache vidé : 0 métadonnée supprimée");

  await press(session, "Apparence");
  await press(session, "KawaiiRose pastel doux, lavande et crème — girly & cute");
  await session.waitFor("return document.documentElement.dataset.theme === 'kawaii';");
  await waitFor(async () => (await storedSetting("theme")) === "kawaii", "the chosen theme to be stored");
  await waitForGone("Modification non enregistrée");
  await press(session, "Avancé");
  await press(session, "Réinitialiser tous les réglages");
  await waitForToast("Tous les réglages ont été réinitialisés");
  await session.waitFor("return document.documentElement.dataset.theme === 'dark';");
  await press(session, "Apparence");
  await waitForText("Dark");
  await shot("failures-reset-done.png");
  const pressed = await session.execute(
    "return [...document.querySelectorAll('button[aria-pressed=true]')].map((b) => b.innerText.split('\\n')[0]);",
  );
  assert.deepEqual(pressed, ["Dark"]);
  assert.equal(await storedSetting("theme"), "dark");
  assert.equal(await storedSetting("roms_folder"), "");
  assert.equal(existsSync(autostartEntry), false);
});

test("a setup scan of a missing folder shows why without stale progress, and its retry scans", async () => {
  await open("/onboarding");
  await waitForText("Your classics, ready to play.");
  await press(session, "Start setup");
  await press(session, "Select ROMs folder");
  await waitForText(missingFolder);
  await press(session, "Scan folder");
  await waitForText("Échec du scan");
  const text = await pageText(session);
  assert.ok(text.includes(missingFolder), text);
  assert.ok(!text.includes("Analyse du dossier") && !/\d+%/.test(text), text);
  assert.equal(await session.execute("return document.querySelector('[role=progressbar]');"), null);
  await shot("failures-setup-scan.png");

  mkdirSync(missingFolder);
  writeFileSync(join(missingFolder, "Contra.nes"), "nes rom");
  await press(session, "Réessayer");
  await waitForText("You're all set.", 30000);
  await shot("failures-setup-retried.png");
});
