// The game-folder watcher in the real window: what it reports is recorded whatever screen is shown, a game
// renamed while the program runs keeps its row, a folder of another drive linked into the game folder is recorded
// where it lies, a disc whose tracks come before its sheet is one game, a flood of new files is reported whole, and
// the library stays whole when the program is killed while it records them or while a rescan gives changed files
// their fingerprints.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  closeSync,
  existsSync,
  ftruncateSync,
  mkdirSync,
  openSync,
  renameSync,
  symlinkSync,
  writeFileSync,
  writeSync,
} from "node:fs";
import { join } from "node:path";
import { afterEach, test } from "node:test";

import { Korvane, sqlite3 } from "./harness.mjs";
import { call, goTo, sleep } from "./page_calls.mjs";

let app;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

// Sets the game folder (and folders of the setting not there yet), starts the watcher and waits for its thread to
// say it watches the folder.
async function watchFolder(app, folder, laterFolders = []) {
  await call(app.session, "update_setting", { key: "roms_folder", value: JSON.stringify([folder, ...laterFolders]) });
  await call(app.session, "start_roms_watcher");
  const deadline = Date.now() + 30000;
  while (!app.driver.output().includes(`Watcher actif sur : ${folder}\n`)) {
    if (Date.now() > deadline) throw new Error("the watcher did not start");
    await sleep(50);
  }
}

// A file of `size` bytes, mostly a hole, starting with `head`.
function sparseFile(path, size, head) {
  const fd = openSync(path, "w");
  writeSync(fd, head);
  ftruncateSync(fd, size);
  closeSync(fd);
}

const cardShown = (session, name) =>
  session.waitFor(
    'return [...document.querySelectorAll(\'main [role="button"][aria-label^="Jouer à "]\')]' +
      ".some((card) => card.getAttribute('aria-label') === 'Jouer à ' + arguments[0]);",
    [name],
    30000,
  );

// The library's records once `done` holds for them.
async function libraryWhen(session, done) {
  const deadline = Date.now() + 30000;
  for (;;) {
    const games = await call(session, "get_all_games");
    if (done(games)) return games;
    if (Date.now() > deadline) throw new Error(`the library never matched: ${JSON.stringify(games)}`);
    await sleep(200);
  }
}

const cardNames = (session) =>
  session.execute(
    'return [...document.querySelectorAll(\'main [role="button"][aria-label^="Jouer à "]\')]' +
      ".map((card) => card.getAttribute('aria-label').slice('Jouer à '.length)).sort();",
  );

// A game folder holding Alpha, scanned, Alpha made a favourite, the folder watched and the library screen shown.
async function watchedLibraryWithAFavourite(app) {
  const session = app.session;
  const roms = join(app.dataHome, "roms");
  mkdirSync(roms);
  writeFileSync(join(roms, "Alpha.sfc"), "alpha bytes");
  await call(session, "scan_folder", { path: roms });
  const [alpha] = await call(session, "get_all_games");
  assert.equal(await call(session, "toggle_favorite", { gameId: alpha.id }), true);
  await watchFolder(app, roms);
  await goTo(session, "/");
  await cardShown(session, "Alpha");
  return { session, roms, alpha };
}

test("the library screen follows a renamed game and records a linked folder's games where they lie", async () => {
  app = await Korvane.launch();
  const { session, roms, alpha } = await watchedLibraryWithAFavourite(app);

  // What the watcher reports is recorded and shown: a new game shows the watcher is on.
  writeFileSync(join(roms, "Probe.gb"), "probe bytes");
  await cardShown(session, "Probe");

  // The row follows the file: one card still, under the title its metadata gives, with the favourite.
  renameSync(join(roms, "Alpha.sfc"), join(roms, "Alpha Redux.sfc"));
  const games = await libraryWhen(session, (list) => list.some(({ name }) => name === "Alpha Redux"));
  assert.deepEqual(
    games.map(({ id, file_path, is_favorite }) => [id, file_path, is_favorite]).filter(([id]) => id === alpha.id),
    [[alpha.id, join(roms, "Alpha Redux.sfc"), true]],
  );
  assert.equal(games.length, 2);
  assert.deepEqual(await cardNames(session), ["Alpha", "Probe"]);

  const nas = join(app.dataHome, "nas", "gb");
  mkdirSync(nas, { recursive: true });
  writeFileSync(join(nas, "Far.gb"), "far bytes");
  symlinkSync(nas, join(roms, "linked"));
  await cardShown(session, "Far");
  const withLinked = await call(session, "get_all_games");
  assert.deepEqual(withLinked.map(({ file_path }) => file_path).sort(), [
    join(roms, "Alpha Redux.sfc"),
    join(roms, "Probe.gb"),
    join(roms, "linked", "Far.gb"),
  ]);
  assert.equal(existsSync(join(roms, "GB")), false);
  await session.screenshot("watcher-library");
});

// Written as a browser downloads: under another name, then renamed into place.
function download(folder, name, bytes) {
  writeFileSync(join(folder, `${name}.crdownload`), bytes);
  renameSync(join(folder, `${name}.crdownload`), join(folder, name));
}

test("a disc downloaded track by track, its UTF-16 sheet last, becomes one PlayStation game", async () => {
  app = await Korvane.launch();
  const session = app.session;
  const roms = join(app.dataHome, "roms");
  mkdirSync(roms);
  await watchFolder(app, roms);
  await goTo(session, "/");

  download(roms, "Racé (Track 1).bin", "track 1 bytes");
  await libraryWhen(session, (games) => games.length === 1);
  download(roms, "Racé (Track 2).bin", "track 2 bytes");
  const split = await libraryWhen(session, (games) => games.length === 2);
  const first = split.find(({ file_path }) => file_path === join(roms, "Racé (Track 1).bin"));
  const second = split.find(({ file_path }) => file_path === join(roms, "Racé (Track 2).bin"));
  assert.deepEqual([first.console_id, second.console_id], ["md", "md"]);
  assert.equal(await call(session, "toggle_favorite", { gameId: second.id }), true);

  const sheet = 'FILE "Racé (Track 1).bin" BINARY\n  TRACK 01 MODE2/2352\nFILE "Racé (Track 2).bin" BINARY\n';
  download(roms, "Racé.cue", Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(sheet, "utf16le")]));
  const games = await libraryWhen(session, (list) => list.length === 1 && list[0].console_id === "ps1");
  assert.deepEqual(
    games.map(({ id, file_path, is_favorite }) => [id, file_path, is_favorite]),
    [[first.id, join(roms, "Racé (Track 1).bin"), true]],
  );
  await cardShown(session, "Racé");
  assert.deepEqual(await cardNames(session), ["Racé"]);
});

test("fifty thousand files written at once into the game folder are each reported once", async () => {
  app = await Korvane.launch();
  const session = app.session;
  // A route without the library screen, which would reload the list after each report.
  await session.navigate("korvane://localhost/no-screen");
  const roms = join(app.dataHome, "roms");
  mkdirSync(roms);
  await watchFolder(app, roms);
  await session.execute(`window.__reported = new Map(); window.__lastReport = 0;
    window.__KORVANE__.listen("roms_detected", ({ payload }) => {
      for (const path of payload.paths) window.__reported.set(path, (window.__reported.get(path) ?? 0) + 1);
      window.__lastReport = Date.now();
    });`);
  writeFileSync(join(roms, "probe.gb"), "p");
  await session.waitFor("return window.__reported.size === 1;", [], 30000);

  const count = 50000;
  for (let i = 0; i < count; i++) writeFileSync(join(roms, `game ${String(i).padStart(5, "0")}.gb`), `game ${i}`);
  const lastWrite = Date.now();
  await session.waitFor("return window.__reported.size === arguments[0];", [count + 1], 600000);
  const { duplicates, lastReport } = await session.execute(
    "return { duplicates: [...window.__reported.values()].filter((n) => n !== 1).length," +
      " lastReport: window.__lastReport };",
  );
  const lost = app.driver.output().includes("trop de notifications") ? "with" : "without";
  console.log(
    `watcher: ${count} files written, ${count} reported, last report ${((lastReport - lastWrite) / 1000).toFixed(1)} s` +
      ` after the last write (${lost} notifications lost)`,
  );
  assert.equal(duplicates, 0);
});

test("games copied or renamed while another screen is shown are recorded, and the library shows them", async () => {
  app = await Korvane.launch();
  const { session, roms, alpha } = await watchedLibraryWithAFavourite(app);

  await goTo(session, "/settings");
  writeFileSync(join(roms, "Beta.gb"), "beta bytes");
  renameSync(join(roms, "Alpha.sfc"), join(roms, "Alpha Redux.sfc"));
  await libraryWhen(session, (list) => list.length === 2 && list.some(({ name }) => name === "Alpha Redux"));
  await goTo(session, "/stats");
  writeFileSync(join(roms, "Gamma.nes"), "gamma bytes");
  const games = await libraryWhen(session, (list) => list.length === 3);
  assert.deepEqual(
    games.map(({ id, file_path, is_favorite }) => [id, file_path, is_favorite]).filter(([id]) => id === alpha.id),
    [[alpha.id, join(roms, "Alpha Redux.sfc"), true]],
  );

  await goTo(session, "/");
  await cardShown(session, "Gamma");
  assert.deepEqual(await cardNames(session), ["Alpha", "Beta", "Gamma"]); // under the title its metadata gives
  await session.screenshot("watcher-recorded-elsewhere");
});

test("killed while it records reports or while a rescan takes changed fingerprints, the library stays whole", async () => {
  app = await Korvane.launch();
  const database = join(app.dataHome, "Korvane", "db", "library.sqlite");
  const sql = (query) => sqlite3(database, query);
  const until = async (check, what) => {
    const deadline = Date.now() + 120000;
    while (!check()) {
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await sleep(5);
    }
  };
  const killAndRestart = async () => {
    await app.kill();
    assert.equal(sql("PRAGMA integrity_check;"), "ok");
    await app.restart();
  };
  const roms = join(app.dataHome, "roms");
  mkdirSync(roms);
  await watchFolder(app, roms);

  // Killed while the watcher's reports are recorded: each game is recorded whole or not at all.
  const count = 6000;
  for (let i = 0; i < count; i++) writeFileSync(join(roms, `Game ${i}.gb`), `game ${i}`);
  await until(() => Number(sql("SELECT COUNT(*) FROM games;")) > 0, "the first games recorded");
  await killAndRestart();
  const recorded = Number(sql("SELECT COUNT(*) FROM games;"));
  assert.ok(recorded < count, "the records were not cut short");
  assert.equal(sql("SELECT COUNT(*) FROM games WHERE file_hash IS NULL OR length(file_hash) <> 32;"), "0");
  const scanned = await call(app.session, "scan_folder", { path: roms });
  assert.equal(scanned.newly_added, count - recorded);

  // Killed while a rescan gives games patched where they lie their new fingerprints (in a folder the watcher
  // does not watch): every row keeps its path, the next rescan finishes, and renamed afterwards each keeps its row.
  const other = join(app.dataHome, "other");
  mkdirSync(other);
  const discs = 300;
  const disc = (i, suffix = "") => join(other, `Disc ${i}${suffix}.sfc`);
  for (let i = 0; i < discs; i++) sparseFile(disc(i), 4 << 20, `disc ${i}`);
  await call(app.session, "scan_folder", { path: other });
  const discRows = () =>
    sql(`SELECT id || '|' || file_hash FROM games WHERE file_path LIKE '${other}/%' ORDER BY id;`).split("\n");
  const before = discRows();
  const changed = () => discRows().filter((row) => !before.includes(row)).length;
  for (let i = 0; i < discs; i++) sparseFile(disc(i), 4 << 20, `patched disc ${i}`);
  await app.session.execute("window.__KORVANE__.invoke('scan_folder', arguments[0]).catch(() => {}); return true;", [
    { path: other },
  ]);
  await until(() => changed() > 0, "the first fingerprints taken");
  await killAndRestart();
  assert.ok(changed() < discs, "the rescan was not cut short");
  assert.equal(discRows().length, discs);
  assert.equal((await call(app.session, "scan_folder", { path: other })).newly_added, 0);
  assert.equal(changed(), discs);

  const ids = before.map((row) => row.split("|")[0]);
  for (let i = 0; i < discs; i++) renameSync(disc(i), disc(i, " v2"));
  assert.equal((await call(app.session, "scan_folder", { path: other })).newly_added, 0);
  assert.deepEqual(sql(`SELECT id FROM games WHERE file_path LIKE '${other}/% v2.sfc' ORDER BY id;`).split("\n"), ids);
});

test("a drive mounted inside the game folder and a game folder made after the start are walked and recorded", async () => {
  app = await Korvane.launch();
  const session = app.session;
  const roms = join(app.dataHome, "roms");
  const later = join(app.dataHome, "later");
  const stick = join(app.dataHome, "stick");
  const mountPoint = join(roms, "usb");
  mkdirSync(mountPoint, { recursive: true });
  mkdirSync(stick);
  await watchFolder(app, roms, [later]);
  await goTo(session, "/settings");
  execFileSync("mount", ["-t", "tmpfs", "-o", "size=4m", "tmpfs", stick]);
  try {
    writeFileSync(join(stick, "On stick.gb"), "stick bytes");
    execFileSync("mount", ["--bind", stick, mountPoint]); // a drive plugged in, with its game
    mkdirSync(join(app.dataHome, "made"));
    writeFileSync(join(app.dataHome, "made", "Early.gba"), "early bytes");
    renameSync(join(app.dataHome, "made"), later); // the folder of the setting appears with its game
    const games = await libraryWhen(session, (list) => list.length === 2);
    assert.deepEqual(games.map(({ file_path }) => file_path).sort(), [
      join(later, "Early.gba"),
      join(mountPoint, "On stick.gb"),
    ]);
  } finally {
    execFileSync("umount", ["-l", mountPoint]);
    execFileSync("umount", ["-l", stick]);
  }
  await goTo(session, "/");
  await cardShown(session, "On stick");
});
