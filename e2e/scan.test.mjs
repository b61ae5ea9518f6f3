// A folder scan from the real window: progress and completion events reach the page's listeners, and the
// games are listed afterwards.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, test } from "node:test";

import { Korvane } from "./harness.mjs";
import { attempt } from "./page_calls.mjs";

let app;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

function fixtureFolder(root) {
  const folder = join(root, "roms");
  mkdirSync(join(folder, "sub"), { recursive: true });
  const files = {
    "Super Game (USA).sfc": "snes bytes",
    "Racer [!].gba": "gba bytes",
    "disc.bin": "disc bytes",
    "disc.cue": "FILE disc.bin BINARY",
    "readme.txt": "notes",
    "sub/Quest (Disc 1).nes": "nes bytes",
  };
  for (const [name, content] of Object.entries(files)) writeFileSync(join(folder, name), content);
  return folder;
}

test("scan_folder sends scan_progress as it goes and as it ends, then scan_complete, to listen handlers", async () => {
  app = await Korvane.launch();
  const session = app.session;
  const folder = fixtureFolder(app.dataHome);

  const outcome = await session.executeAsync(
    `
    const events = [];
    const stops = await Promise.all(["scan_progress", "scan_complete"].map((name) =>
      window.__KORVANE__.listen(name, ({ event, payload }) => events.push({ event, json: JSON.stringify(payload) }))));
    const result = await window.__KORVANE__.invoke("scan_folder", { path: arguments[0] });
    const deadline = Date.now() + 5000;
    while (!events.some(({ event }) => event === "scan_complete") && Date.now() < deadline)
      await new Promise((done) => setTimeout(done, 20));
    stops.forEach((stop) => stop());
    return { result: JSON.stringify(result), events };`,
    [folder],
  );
  assert.equal(outcome.ok, true, JSON.stringify(outcome));
  // Payloads as the page received them, key order included.
  const result = JSON.parse(outcome.value.result);
  const events = outcome.value.events.map(({ event, json }) => ({ event, json, payload: JSON.parse(json) }));

  assert.deepEqual(result, {
    total_found: 4,
    newly_added: 4,
    already_known: 0,
    unrecognized: [join(folder, "readme.txt")],
  });
  assert.deepEqual(events.at(-1).event, "scan_complete");
  assert.equal(events.at(-1).json, outcome.value.result);
  assert.match(outcome.value.result, /^\{"total_found":4,"newly_added":4,"already_known":0,"unrecognized":\[/);
  // The first game's progress, maybe others' as time passes, and the counters the scan ended with.
  const progress = events.slice(0, -1).map(({ event, payload }) => {
    assert.equal(event, "scan_progress");
    assert.deepEqual(Object.keys(payload), [
      "current_file",
      "total_files",
      "processed",
      "current_game_name",
      "newly_added",
    ]);
    assert.equal(payload.total_files, 6);
    assert.ok(["Quest", "Racer", "Super Game", "disc"].includes(payload.current_game_name), payload.current_game_name);
    return payload;
  });
  assert.ok(progress.length >= 2 && progress.length <= 5, JSON.stringify(progress));
  assert.equal(progress[0].newly_added, 0);
  assert.deepEqual([progress.at(-1).processed, progress.at(-1).newly_added], [6, 4]);

  const games = await attempt(session, "get_all_games");
  assert.equal(games.ok, true, JSON.stringify(games));
  assert.deepEqual(games.value.map(({ name, console_id, file_path }) => [name, console_id, file_path]).sort(), [
    ["Quest", "nes", join(folder, "sub", "Quest (Disc 1).nes")],
    ["Racer", "gba", join(folder, "Racer [!].gba")],
    ["Super Game", "snes", join(folder, "Super Game (USA).sfc")],
    ["disc", "ps1", join(folder, "disc.bin")],
  ]);

  // Scanning again knows every game; a missing folder is refused with its text.
  assert.deepEqual((await attempt(session, "scan_folder", { path: folder })).value, {
    total_found: 4,
    newly_added: 0,
    already_known: 4,
    unrecognized: [join(folder, "readme.txt")],
  });
  assert.deepEqual(await attempt(session, "scan_folder", { path: join(folder, "absent") }), {
    ok: false,
    error: `Le dossier '${join(folder, "absent")}' n'existe pas`,
  });
  assert.deepEqual(await attempt(session, "get_scan_status"), { ok: true, value: false });
});

test("a file copied into the game folder is recorded where it lies before roms_detected listeners are told", async () => {
  app = await Korvane.launch();
  const session = app.session;
  // A route without the library screen: the back end records what the watcher reports whatever is shown.
  await session.navigate("korvane://localhost/no-screen");
  const folder = join(app.dataHome, "jeux");
  mkdirSync(folder);
  assert.deepEqual(await attempt(session, "update_setting", { key: "roms_folder", value: JSON.stringify([folder]) }), {
    ok: true,
    value: null,
  });
  assert.deepEqual(await attempt(session, "start_roms_watcher"), { ok: true, value: null });
  await session.execute(`window.__detected = [];
      window.__KORVANE__.listen("roms_detected", ({ payload }) => window.__detected.push(JSON.stringify(payload)));`);
  await new Promise((done) => setTimeout(done, 300));

  writeFileSync(join(folder, "Nouveau Jeu (France).sfc"), "snes bytes");
  const detected = await session.waitFor("return window.__detected.length > 0 && window.__detected;", [], 15000);
  const path = join(folder, "Nouveau Jeu (France).sfc");
  assert.deepEqual(detected, [JSON.stringify({ count: 1, paths: [path] })]);

  const games = await attempt(session, "get_all_games");
  assert.deepEqual(
    games.value.map(({ name, console_id, file_path }) => [name, console_id, file_path]),
    [["Nouveau Jeu", "snes", path]],
  );
  const imported = await attempt(session, "import_games", { filePaths: [path] });
  assert.deepEqual(imported, { ok: true, value: { imported: 0, skipped: 1, errors: [] } });
  assert.equal(existsSync(join(folder, "SNES")), false);
});
