// A game deleted with its file in the real window, by pointer clicks, while the library's disk is full from
// outside: the file goes only with the game, and a file that is a link goes as a link, its target kept. A disc
// goes with its sheet and every track, and what a delete killed half-way set aside is settled at the next start.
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
  renameSync,
  rmSync,
  symlinkSync,
  writeFileSync,
  writeSync,
} from "node:fs";
import { execFileSync } from "node:child_process";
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

test("a disc game deleted with its file takes its sheet and every track the sheet names", async () => {
  const disc = { sheet: "Disc.cue", first: "Disc (Track 1).bin", second: "Disc (Track 2).bin" };
  writeFileSync(
    join(roms, disc.sheet),
    `FILE "${disc.first}" BINARY\n  TRACK 01 MODE2/2352\nFILE "${disc.second}" BINARY\n  TRACK 02 AUDIO\n`,
  );
  writeFileSync(join(roms, disc.first), "data track");
  writeFileSync(join(roms, disc.second), "audio track");
  writeFileSync(join(roms, "Other.gb"), "another game");
  await call(session, "scan_folder", { path: roms });
  assert.deepEqual(await gameNames(), ["Disc", "Other"]);
  await session.navigate("korvane://localhost/");
  await session.ready();
  await openPanel("Disc");
  await clickWithPointer(app, "Supprimer");
  await clickWithPointer(app, "+ Fichier ROM");
  await session.waitFor("return !document.querySelector(arguments[0]);", [card("Disc")]);
  assert.deepEqual(readdirSync(roms), ["Other.gb"]);
  assert.deepEqual(await gameNames(), ["Other"]);
});

test("the files of a delete killed before its end are back at the next start, or gone with their game", async () => {
  writeFileSync(join(roms, "Gone.gb"), "gone game");
  await call(session, "scan_folder", { path: roms });
  const ids = Object.fromEntries((await call(session, "get_all_games")).map((game) => [game.name, game.id]));
  await app.closeSession();
  // What a kill leaves: both files noted and set aside; the delete of Other was not committed, that of Gone was.
  const sql = (statement) => execFileSync("sqlite3", ["-cmd", ".timeout 5000", databaseFile(app), statement]);
  for (const [name, file] of [
    ["Other", "Other.gb"],
    ["Gone", "Gone.gb"],
  ]) {
    sql(`INSERT INTO game_file_deletions (path, game_id) VALUES ('${join(roms, file)}', ${ids[name]});`);
    renameSync(join(roms, file), join(roms, `.${file}.deleting`));
  }
  sql(`DELETE FROM games WHERE id = ${ids.Gone};`);

  await app.openSession();
  session = app.session;
  assert.deepEqual(readdirSync(roms), ["Other.gb"]);
  assert.equal(readFileSync(join(roms, "Other.gb"), "utf8"), "another game");
  assert.deepEqual(await gameNames(), ["Other"]);
  assert.equal(sql("SELECT COUNT(*) FROM game_file_deletions;").toString().trim(), "0");
});
