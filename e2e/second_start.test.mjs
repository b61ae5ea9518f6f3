// A second start on the data folder of a running program (a second click on the icon, the autostart entry, a
// start by hand): the running window comes forward and the second start ends at once, changing nothing, not the
// play in progress either. The program killed with SIGKILL during a play leaves nothing that stops the next
// start; where its window cannot be asked for, a second start says that Korvane is open. The tests share one
// program run, in order.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { Korvane, sqlite3, waitFor } from "./harness.mjs";
import { call } from "./page_calls.mjs";

let app;
let scratch;
let tetris;

const pidFile = () => join(scratch, "retroarch.pid");
const database = () => join(app.dataHome, "Korvane", "db", "library.sqlite");
const sql = (query) => sqlite3(database(), query);
// What a second start must leave as it is.
const library = () => ({ sessions: sql("SELECT * FROM sessions;"), settings: sql("SELECT * FROM settings;") });
// The program's visible windows named Korvane.
const windows = () => {
  try {
    return app.pointerAndKeys("search", "--onlyvisible", "--name", "^Korvane$").trim().split("\n").filter(Boolean);
  } catch {
    return []; // xdotool finds none
  }
};
const windowShown = () => windows().length > 0;

// Starts the program again on the same data folder and display, as a click on its icon does; answers its exit
// status and what it wrote.
function secondStart() {
  return new Promise((done, fail) => {
    const child = spawn(app.program, [], { env: app.environment(), stdio: ["ignore", "pipe", "pipe"] });
    const output = [];
    child.stdout.on("data", (chunk) => output.push(chunk));
    child.stderr.on("data", (chunk) => output.push(chunk));
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      fail(new Error(`the second start did not end: ${Buffer.concat(output)}`));
    }, 30000);
    child.once("exit", (code) => {
      clearTimeout(timer);
      done({ code, output: Buffer.concat(output).toString() });
    });
  });
}

async function play() {
  rmSync(pidFile(), { force: true });
  await call(app.session, "launch_game", { gameId: tetris.id });
  await waitFor(() => existsSync(pidFile()), "the stand-in RetroArch");
}

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), "korvane-second-start-"));
  mkdirSync(join(scratch, "bin"));
  mkdirSync(join(scratch, "cores"));
  writeFileSync(join(scratch, "bin", "retroarch"), `#!/bin/sh\necho $$ > "${pidFile()}"\nexec sleep 600\n`);
  chmodSync(join(scratch, "bin", "retroarch"), 0o755);
  writeFileSync(join(scratch, "cores", "gambatte_libretro.so"), "core");
  // No runtime folder: the socket is in the data folder.
  app = await Korvane.launch({ env: { PATH: `${join(scratch, "bin")}:${process.env.PATH}`, XDG_RUNTIME_DIR: "" } });
  mkdirSync(join(app.dataHome, ".config", "retroarch"), { recursive: true });
  writeFileSync(
    join(app.dataHome, ".config", "retroarch", "retroarch.cfg"),
    `libretro_directory = "${join(scratch, "cores")}"\n`,
  );
  const roms = join(app.dataHome, "roms");
  mkdirSync(roms);
  writeFileSync(join(roms, "Tetris.gb"), Buffer.alloc(4096, 3));
  await call(app.session, "update_setting", { key: "roms_folder", value: roms });
  await call(app.session, "scan_folder", { path: roms });
  [tetris] = await call(app.session, "get_all_games");
});

after(async () => {
  if (existsSync(pidFile())) {
    try {
      process.kill(Number(readFileSync(pidFile(), "utf8")), "SIGKILL");
    } catch {
      // ended already
    }
  }
  await app?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test("a second start during a play brings the window forward and ends, the play counted once", async () => {
  await play();
  const before = library();
  const [window] = windows();
  for (const start of ["the icon", "the autostart entry"]) {
    app.pointerAndKeys("windowunmap", "--sync", window);
    assert.equal(windowShown(), false);
    const { code, output } = await secondStart();
    assert.equal(code, 0, `${start}: ${output}`);
    assert.match(output, /Korvane est déjà ouvert : sa fenêtre passe au premier plan\./);
    await waitFor(windowShown, "the window to come forward");
    assert.deepEqual(library(), before, start);
    assert.deepEqual(await call(app.session, "get_launch_status"), {
      running: { game_id: tetris.id, session_id: JSON.parse(sql("SELECT MAX(id) FROM sessions;")) },
    });
  }

  await call(app.session, "stop_game");
  const sessions = await call(app.session, "get_game_sessions", { gameId: tetris.id });
  assert.equal(sessions.length, 1);
  assert.notEqual(sessions[0].ended_at, null);
  assert.equal(Number(sql("SELECT COUNT(*) FROM sessions;")), 1);
});

test("killed during a play, the program starts again; where its window cannot be asked for, it is said open", async () => {
  await play();
  await app.kill(); // its RetroArch plays on
  const requests = join(app.dataHome, "Korvane", "korvane.sock");
  rmSync(requests);
  mkdirSync(requests); // no window can be asked for there
  await app.restart();
  await call(app.session, "get_launch_status"); // its setup step has run

  const before = library();
  const [window] = windows();
  const ended = secondStart();
  // It says so in a message window of its own, and ends once that is closed.
  const message = await waitFor(() => windows().find((id) => id !== window), "the message window");
  const place = app.pointerAndKeys("getwindowgeometry", "--shell", message);
  const [x, y, width, height] = ["X", "Y", "WIDTH", "HEIGHT"].map((key) => Number(place.match(`${key}=(\\d+)`)[1]));
  await app.session.screenshot("second-start-already-open.png", { x, y, width, height });
  app.pointerAndKeys("windowfocus", "--sync", message);
  app.pointerAndKeys("key", "Return");
  const { code, output } = await ended;
  assert.equal(code, 0, output);
  assert.match(output, /^Korvane est déjà ouvert\.$/m);
  assert.doesNotMatch(output, /premier plan/);
  assert.deepEqual(library(), before);
  assert.ok(existsSync(requests));
  assert.deepEqual(windows(), [window]);
});
