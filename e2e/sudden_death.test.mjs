// The program killed with SIGKILL in the middle of each long operation, then started again: the database is
// whole, the backup target, the imported files and the covers are whole or untouched, nothing is left that
// blocks doing it again.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  closeSync,
  existsSync,
  ftruncateSync,
  mkdirSync,
  openSync,
  readdirSync,
  readFileSync,
  statSync,
  writeFileSync,
  writeSync,
} from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { coverFolder } from "./faults.mjs";
import { Korvane, rgbPng, sqlite3 } from "./harness.mjs";
import { call, sleep } from "./page_calls.mjs";

let app;
before(async () => {
  app = await Korvane.launch();
});
after(async () => {
  await app?.close();
});

const dataFolder = () => join(app.dataHome, "Korvane");
const database = () => join(dataFolder(), "db", "library.sqlite");
const sql = (query) => sqlite3(database(), query);

async function until(check, what, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(5);
  }
}

// Starts a command without waiting for its answer.
const start = (command, args) =>
  app.session.execute("window.__KORVANE__.invoke(arguments[0], arguments[1]).catch(() => {}); return true;", [
    command,
    args,
  ]);

// A file of `size` bytes, mostly a hole, starting with `head` (games with the same bytes count as one).
function sparseFile(path, size, head = "") {
  const fd = openSync(path, "w");
  writeSync(fd, head);
  ftruncateSync(fd, size);
  closeSync(fd);
}

async function killAndRestart() {
  await app.kill();
  assert.equal(sql("PRAGMA integrity_check;"), "ok");
  await app.restart();
}

test("a scan cut short leaves a whole database and scans again to the end", async () => {
  const folder = join(app.dataHome, "roms");
  mkdirSync(folder);
  const count = 300;
  for (let i = 0; i < count; i++) sparseFile(join(folder, `Game ${i}.sfc`), 4 << 20, `game ${i}`);
  await call(app.session, "update_setting", { key: "roms_folder", value: folder });

  await start("scan_folder", { path: folder });
  await until(() => Number(sql("SELECT COUNT(*) FROM games;")) > 0, "the scan's first games");
  await killAndRestart();
  assert.ok(Number(sql("SELECT COUNT(*) FROM games;")) < count, "the scan was not cut short");

  const result = await call(app.session, "scan_folder", { path: folder });
  assert.equal(result.total_found, count);
  assert.equal(sql("SELECT COUNT(*) || ' ' || COUNT(DISTINCT file_path) FROM games;"), `${count} ${count}`);
});

test("an import cut short leaves no partial copy and imports again", async () => {
  const drop = join(app.dataHome, "drop");
  mkdirSync(drop);
  const source = join(drop, "Big Game.gba");
  const size = 768 << 20;
  sparseFile(source, size);
  const consoleFolder = join(app.dataHome, "roms", "GBA");
  const destination = join(consoleFolder, "Big Game.gba");
  const temporaries = () =>
    (existsSync(consoleFolder) ? readdirSync(consoleFolder) : []).filter((name) => name.startsWith(".Big Game.gba."));

  await start("import_games", { filePaths: [source] });
  await until(() => temporaries().some((name) => statSync(join(consoleFolder, name)).size > 0), "the copy");
  await killAndRestart();
  assert.deepEqual(temporaries(), [], "the cut copy is removed at start");
  assert.ok(!existsSync(destination) || statSync(destination).size === size, "no partial game file");

  const result = await call(app.session, "import_games", { filePaths: [source] });
  assert.deepEqual(result.errors, []);
  assert.equal(statSync(destination).size, size);
  assert.equal(sql(`SELECT COUNT(*) FROM games WHERE file_path = '${destination.replaceAll("'", "''")}';`), "1");
  assert.deepEqual(temporaries(), []);
});

test("a cover migration cut short loses no cover and finishes at the next start", async () => {
  const covers = coverFolder(app);
  mkdirSync(covers, { recursive: true });
  await app.kill();
  const count = 120,
    side = 256;
  const originals = new Map();
  for (let id = 1; id <= count; id++) {
    const rows = Buffer.alloc((side * 3 + 1) * side);
    for (let i = 0; i < rows.length; i++) rows[i] = i % (side * 3 + 1) === 0 ? 0 : (i * 7919 * id) % 251;
    const png = rgbPng(side, side, rows);
    writeFileSync(join(covers, `${id}.png`), png);
    originals.set(id, png);
  }
  const names = () => readdirSync(covers);
  // Right after a kill a temporary file may remain: the next start removes it.
  const whole = ({ afterRestart }) => {
    for (let id = 1; id <= count; id++) {
      const webp = join(covers, `${id}.webp`),
        png = join(covers, `${id}.png`);
      if (existsSync(webp)) execFileSync("dwebp", ["-quiet", webp, "-o", "/dev/null"]);
      else assert.ok(readFileSync(png).equals(originals.get(id)), `cover ${id} is lost or torn`);
    }
    if (afterRestart)
      assert.deepEqual(
        names().filter((name) => name.startsWith(".")),
        [],
        "no temporary cover file is left",
      );
  };

  // The migration begins as the program starts, and a fast machine ends it before the page is up: the kill comes
  // while the start is under way, as soon as the first cover is converted, and a fresh driver serves the next start.
  const starting = app.restart().catch(() => {});
  await until(() => names().some((name) => name.endsWith(".webp")), "the first converted cover");
  await app.kill();
  await starting;
  assert.ok(
    names().some((name) => name.endsWith(".png")),
    "the migration was not cut short",
  );
  whole({ afterRestart: false });

  await app.restartWith({});
  await until(() => !names().some((name) => name.endsWith(".png")), "the migration's end", 120000);
  whole({ afterRestart: true });
  assert.equal(names().length, count);
});

test("an export cut short leaves the previous backup whole and exports again", async () => {
  const extra = 40000;
  sql(`WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${extra})
       INSERT INTO games (name, file_path, console_id, added_at)
       SELECT 'Extra ' || i, '/elsewhere/extra' || i || '.sfc', 'snes', '2026-01-01T00:00:00Z' FROM n;`);
  const games = Number(sql("SELECT COUNT(*) FROM games;"));
  const folder = join(app.dataHome, "backups");
  mkdirSync(folder);
  const target = join(folder, "library.json");
  // Tens of thousands of games take longer than a script's default time on a loaded machine.
  const exportWhole = async () => {
    await app.session.command("POST", "/timeouts", { script: 300000 });
    return call(app.session, "export_library", { path: target });
  };
  assert.equal(await exportWhole(), games);
  const first = readFileSync(target);
  const firstState = () => {
    const info = statSync(target);
    return { size: info.size, mtime: info.mtimeMs };
  };
  const before = firstState();

  await start("export_library", { path: target });
  await until(() => {
    const now = firstState();
    return readdirSync(folder).length > 1 || now.size !== before.size || now.mtime !== before.mtime;
  }, "the export's writing");
  await killAndRestart();
  const kept = readFileSync(target);
  assert.ok(kept.equals(first) || JSON.parse(kept).games.length === games, "the backup target is torn");

  assert.equal(await exportWhole(), games);
  assert.equal(JSON.parse(readFileSync(target)).games.length, games);
});
