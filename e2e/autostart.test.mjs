// Starting with the session in the real window, once the running program's file was replaced (an upgrade): the
// entry names the program's path; a switch or a reset the database refuses puts the user's own entry back byte
// for byte.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import {
  copyFileSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readlinkSync,
  renameSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { lockDatabase } from "./faults.mjs";
import { binary, Korvane, waitFor } from "./harness.mjs";
import { call, clickWithPointer, goTo } from "./page_calls.mjs";

let app;
let session;
let installed;
let program;

const storedSetting = async (key) => (await call(session, "get_settings")).find((row) => row.key === key)?.value;
const entryFile = () => join(app.dataHome, ".config", "autostart", "korvane.desktop");
const switchState = () =>
  session.execute(
    "return document.querySelector('[aria-label=\"Démarrer avec la session\"]').getAttribute('aria-checked');",
  );
const waitForToast = (text, timeoutMs = 20000) =>
  session.waitFor(
    "return [...document.querySelectorAll('[data-toast]')].some((t) => t.innerText.includes(arguments[0]));",
    [text],
    timeoutMs,
  );

// Runs `work` while another process holds the database's write lock.
async function whileDatabaseLocked(work) {
  const release = await lockDatabase(app);
  try {
    await work();
  } finally {
    await release();
  }
}

before(async () => {
  // The program runs from a copy of its own, in a folder whose name needs quoting in the entry.
  installed = mkdtempSync(join(tmpdir(), "korvane-installed-"));
  mkdirSync(join(installed, "Mes programmes"));
  program = join(installed, "Mes programmes", "korvane");
  copyFileSync(binary, program);
  app = await Korvane.launch({ program });
  session = app.session;
  await session.navigate("korvane://localhost/settings");
  await session.ready();
});

after(async () => {
  await app?.close();
  if (installed) rmSync(installed, { recursive: true, force: true });
});

test("after an upgrade replaced the running program's file, the switch writes an entry that names its path", async () => {
  const pid = app.programPid();
  // An upgrade: the new file is written beside and renamed over the running one.
  copyFileSync(binary, `${program}.new`);
  renameSync(`${program}.new`, program);
  assert.equal(readlinkSync(`/proc/${pid}/exe`), `${program} (deleted)`);

  await clickWithPointer(app, "Démarrer avec la session");
  await waitFor(async () => (await storedSetting("startup_with_windows")) === "true", "the switch stored on");
  assert.match(readFileSync(entryFile(), "utf8"), new RegExp(`\nExec="${program}"\n`));
  await session.settled();
  await session.screenshot("autostart-after-upgrade.png");
});

test("a switch and a reset the database refuses put the user's own entry back byte for byte", async () => {
  const own =
    "[Desktop Entry]\nType=Application\nName=Korvane\n" +
    `Exec="${program}" --plein-ecran\nX-GNOME-Autostart-Delay=10\n# mon réglage\n`;
  writeFileSync(entryFile(), own);

  await whileDatabaseLocked(async () => {
    await clickWithPointer(app, "Démarrer avec la session");
    await waitForToast("Réglage non enregistré : Erreur update setting 'startup_with_windows' : database is locked");
  });
  assert.equal(readFileSync(entryFile(), "utf8"), own);
  await waitFor(async () => (await switchState()) === "true", "the switch shown on again");
  assert.equal(await storedSetting("startup_with_windows"), "true");

  await clickWithPointer(app, "Avancé");
  await whileDatabaseLocked(async () => {
    await clickWithPointer(app, "Réinitialiser tous les réglages");
    await waitForToast("Réglages non réinitialisés : ");
  });
  assert.equal(readFileSync(entryFile(), "utf8"), own);
  assert.equal(await storedSetting("startup_with_windows"), "true");
  await session.settled();
  await session.screenshot("autostart-reset-refused.png");
});

test("the switch shows the entry as it is each time the screen is shown: deleted or hidden from outside, it says off", async () => {
  // The settings shown anew, after a visit to the library.
  const showSettingsAgain = async () => {
    await goTo(session, "/");
    await session.waitFor("return !document.querySelector('[aria-label=\"Démarrer avec la session\"]');");
    await goTo(session, "/settings");
    await session.waitFor("return !!document.querySelector('[aria-label=\"Démarrer avec la session\"]');");
  };
  await showSettingsAgain();
  await waitFor(async () => (await switchState()) === "true", "the switch on while the entry is there");

  rmSync(entryFile());
  await showSettingsAgain();
  await waitFor(async () => (await switchState()) === "false", "the switch off once the entry is deleted");
  await session.settled();
  await session.screenshot("autostart-entry-deleted.png");

  await clickWithPointer(app, "Démarrer avec la session");
  await waitFor(async () => (await switchState()) === "true", "the switch on again");
  writeFileSync(entryFile(), `${readFileSync(entryFile(), "utf8")}Hidden=true\n`);
  await showSettingsAgain();
  await waitFor(async () => (await switchState()) === "false", "the switch off once the entry is hidden");

  // Switched on again, the entry is written anew, no longer hidden.
  await clickWithPointer(app, "Démarrer avec la session");
  await waitFor(async () => (await switchState()) === "true", "the switch on once more");
  assert.doesNotMatch(readFileSync(entryFile(), "utf8"), /Hidden=true/);
  assert.equal(await storedSetting("startup_with_windows"), "true");
});
