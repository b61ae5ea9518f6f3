// A game deleted with its file in the real window, by pointer clicks, while the library's disk is full from
// outside: the file goes only with the game, and a file that is a link goes as a link, its target kept.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import {
  closeSync,
  cpSync,
  existsSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readdirSync,
  readFileSync,
  rmSync,
  symlinkSync,
  writeFileSync,
  writeSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

import { databaseFile, mountScratch } from "./faults.mjs";
import { Korvane } from "./harness.mjs";
import { call, clickWithPointer } from "./page_calls.mjs";

let app;
let session;
let databaseMount;
let roms;
let elsewhere;
let filler;

const card = (name) => `main [role=button][aria-label="Jouer à ${name}"]`;
const cardShown = (name) => session.execute("return !!document.querySelector(arguments[0]);", [card(name)]);
const gameNames = async () => (await call(session, "get_all_games")).map((game) => game.name).sort();
const waitForToast = (text) =>
  session.waitFor(
    "return [...document.querySelectorAll('[data-toast]')].some((t) => t.innerText.includes(arguments[0]));",
    [text],
  );

// Writes into `file` until its disk has no room left.
function fillDisk(file) {
  const fd = openSync(file, "w");
  try {
    for (const size of [1 << 20, 1 << 12, 1]) {
      const chunk = Buffer.alloc(size, 1);
      try {
        for (;;) writeSync(fd, chunk);
      } catch (error) {
        if (error.code !== "ENOSPC") throw error;
      }
    }
  } finally {
    closeSync(fd);
  }
}

async function openPanel(name) {
  await session.waitFor("return !!document.querySelector(arguments[0]);", [card(name)]);
  await clickWithPointer(app, `Jouer à ${name}`);
  await session.waitFor("return !!document.querySelector(arguments[0]);", [`aside[aria-label="Détails de ${name}"]`]);
}

before(async () => {
  app = await Korvane.launch();
  session = app.session;
  roms = join(app.dataHome, "roms");
  elsewhere = join(app.dataHome, "elsewhere");
  mkdirSync(roms);
  mkdirSync(elsewhere);
  writeFileSync(join(roms, "Zelda.sfc"), "zelda rom");
  writeFileSync(join(elsewhere, "Metroid.gba"), "metroid rom");
  symlinkSync(join(elsewhere, "Metroid.gba"), join(roms, "Metroid.gba"));
  await call(session, "update_setting", { key: "roms_folder", value: roms });
  await call(session, "scan_folder", { path: roms });

  // The library goes onto a small disk of its own: the program ends, its folder is mounted and filled again.
  await app.closeSession();
  const folder = dirname(databaseFile(app));
  const copy = mkdtempSync(join(tmpdir(), "korvane-db-copy-"));
  cpSync(folder, copy, { recursive: true });
  databaseMount = mountScratch(folder);
  cpSync(copy, folder, { recursive: true });
  rmSync(copy, { recursive: true, force: true });
  await app.openSession();
  session = app.session;
  // A first write after the start, so that the journal's index is laid out before the disk fills.
  await call(session, "update_setting", { key: "language", value: "fr" });
  filler = join(folder, "filler");
  await session.navigate("korvane://localhost/");
  await session.ready();
});

after(async () => {
  await app?.closeSession();
  databaseMount?.unmount();
  await app?.close();
});

test("a game whose delete the full disk refuses keeps its file, and the toast says why", async () => {
  fillDisk(filler);
  await openPanel("Zelda");
  await clickWithPointer(app, "Supprimer");
  await clickWithPointer(app, "+ Fichier ROM");
  await waitForToast("Jeu non supprimé : Erreur suppression jeu : database or disk is full");
  await session.settled();
  await session.screenshot("game-deletion-disk-full.png");
  assert.equal(await cardShown("Zelda"), true);
  assert.equal(readFileSync(join(roms, "Zelda.sfc"), "utf8"), "zelda rom");
  assert.deepEqual(readdirSync(roms).sort(), ["Metroid.gba", "Zelda.sfc"]);

  // Room again: the same click deletes the game and its file.
  rmSync(filler);
  await clickWithPointer(app, "+ Fichier ROM");
  await session.waitFor("return !document.querySelector(arguments[0]);", [card("Zelda")]);
  assert.equal(existsSync(join(roms, "Zelda.sfc")), false);
  assert.deepEqual(await gameNames(), ["Metroid"]);
});

test("a game whose file is a link is deleted with the link, its target kept", async () => {
  await openPanel("Metroid");
  await clickWithPointer(app, "Supprimer");
  await clickWithPointer(app, "+ Fichier ROM");
  await session.waitFor("return !document.querySelector(arguments[0]);", [card("Metroid")]);
  assert.throws(() => lstatSync(join(roms, "Metroid.gba")), { code: "ENOENT" });
  assert.equal(readFileSync(join(elsewhere, "Metroid.gba"), "utf8"), "metroid rom");
  assert.deepEqual(await gameNames(), []);
});
