// Save states in the real window with a stand-in RetroArch on PATH that names its states after the content it is
// started on, as RetroArch does: a disc of several tracks is indexed and resumed under its cue sheet's name, the
// open panel offers "Reprendre" as soon as a play has saved, progress saved while the program was killed is
// indexed at the next start, and a copy that fails is told on screen. The tests share one program run, in order.
import assert from "node:assert/strict";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  utimesSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { mountScratch } from "./faults.mjs";
import { Korvane } from "./harness.mjs";
import { call, sleep } from "./page_calls.mjs";

let app;
let session;
let scratch;
let control;
let disc;
let tetris;

// A RetroArch that writes control/running with its content once started, saves slot N of its content's stem
// when control/save holds N (and removes it), and quits once control/quit exists; while control/fail exists it
// gives up at once, as RetroArch does on content it cannot load.
const fakeRetroArch = (folder) => `#!/bin/sh
control="${folder}"
if [ -e "$control/fail" ]; then
  echo "[ERROR] [Content]: Failed to load content" >&2
  exit 1
fi
content="$3"
states=""
previous=""
for arg in "$@"; do
  [ "$previous" = "-S" ] && states="$arg"
  previous="$arg"
done
name=$(basename "$content")
stem="\${name%.*}"
printf '%s\\n' "$content" > "$control/running.partial" && mv "$control/running.partial" "$control/running"
while [ ! -e "$control/quit" ]; do
  if [ -e "$control/save" ]; then
    slot=$(cat "$control/save")
    printf 'slot %s of %s' "$slot" "$stem" > "$states/$stem.state$slot"
    rm -f "$control/save"
  fi
  sleep 0.05
done
rm -f "$control/quit" "$control/running"
`;

const states = () => join(app.dataHome, "Korvane", "states");
const panelButton = (label) => `return !!document.querySelector('aside button[aria-label="${label}"]');`;
const resumeShown = () =>
  "return [...document.querySelectorAll('aside button')].some((b) => b.textContent.startsWith('Reprendre'));";
const slotsOf = async (game) => (await call(session, "list_save_states", { gameId: game.id })).map((s) => s.slot);

async function until(check, what, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

const started = () => until(() => existsSync(join(control, "running")), "the stand-in RetroArch");
async function save(slot) {
  writeFileSync(join(control, "save"), String(slot));
  await until(() => !existsSync(join(control, "save")), `slot ${slot} saved`);
}
async function quit() {
  writeFileSync(join(control, "quit"), "");
  await until(() => !existsSync(join(control, "quit")), "the stand-in RetroArch to quit");
}

// Opens the game's panel from its card.
async function openPanel(game) {
  await session.navigate("korvane://localhost/");
  await session.ready();
  const opened = await session.waitFor(
    `const card = [...document.querySelectorAll('main [role="button"]')].find((e) => e.dataset.gameId === String(arguments[0]));
     if (!card) return false;
     card.click();
     return true;`,
    [game.id],
  );
  assert.ok(opened);
  await session.waitFor(`return !!document.querySelector('aside[data-game-id="${game.id}"]');`);
}

const pressInPanel = (label) =>
  session.execute(
    `const button = [...document.querySelectorAll('aside button')].find((b) => b.getAttribute('aria-label') === arguments[0] || b.textContent.startsWith(arguments[0]));
     button.click();`,
    [label],
  );

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), "korvane-saves-"));
  control = join(scratch, "control");
  mkdirSync(control);
  mkdirSync(join(scratch, "bin"));
  writeFileSync(join(scratch, "bin", "retroarch"), fakeRetroArch(control));
  chmodSync(join(scratch, "bin", "retroarch"), 0o755);
  app = await Korvane.launch({ env: { PATH: `${join(scratch, "bin")}:${process.env.PATH}` } });
  session = app.session;

  // RetroArch's own configuration names where its cores and BIOS files lie.
  for (const folder of ["cores", "system"]) mkdirSync(join(scratch, folder));
  for (const core of ["gambatte_libretro.so", "mednafen_psx_hw_libretro.so"]) {
    writeFileSync(join(scratch, "cores", core), "core");
  }
  writeFileSync(join(scratch, "system", "scph5501.bin"), "bios");
  mkdirSync(join(app.dataHome, ".config", "retroarch"), { recursive: true });
  writeFileSync(
    join(app.dataHome, ".config", "retroarch", "retroarch.cfg"),
    `libretro_directory = "${join(scratch, "cores")}"\nsystem_directory = "${join(scratch, "system")}"\n`,
  );

  const roms = join(app.dataHome, "roms");
  mkdirSync(roms);
  writeFileSync(join(roms, "Vast Quest (USA) (Track 1).bin"), Buffer.alloc(4096, 1));
  writeFileSync(join(roms, "Vast Quest (USA) (Track 2).bin"), Buffer.alloc(4096, 2));
  writeFileSync(
    join(roms, "Vast Quest (USA).cue"),
    'FILE "Vast Quest (USA) (Track 1).bin" BINARY\n  TRACK 01 MODE2/2352\n' +
      'FILE "Vast Quest (USA) (Track 2).bin" BINARY\n  TRACK 02 AUDIO\n',
  );
  writeFileSync(join(roms, "Tetris.gb"), Buffer.alloc(4096, 3));
  await call(session, "update_setting", { key: "roms_folder", value: roms });
  await call(session, "scan_folder", { path: roms });
  const games = await call(session, "get_all_games");
  disc = games.find((game) => game.console_id === "ps1");
  tetris = games.find((game) => game.console_id === "gb");
  assert.ok(disc && tetris, JSON.stringify(games));
});

after(async () => {
  if (control && existsSync(join(control, "running"))) writeFileSync(join(control, "quit"), "");
  await app?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test("a disc's states, named after its cue sheet, are offered in the open panel and resumed", async () => {
  await openPanel(disc);
  assert.equal(await session.execute(resumeShown()), false);
  await pressInPanel(`Jouer à ${disc.name}`);
  await started();
  assert.equal(readFileSync(join(control, "running"), "utf8").trim().endsWith("Vast Quest (USA).cue"), true);
  await save(3);
  await quit();
  // The same panel, not reopened, offers the first save.
  await session.waitFor(resumeShown(), [], 15000);
  await sleep(400);
  await session.screenshot("saves-panel-after-play.png");
  assert.deepEqual(await slotsOf(disc), [3]);

  await pressInPanel("Reprendre");
  await started();
  const resume = join(states(), "Vast Quest (USA).state3.entry");
  assert.equal(readFileSync(resume, "utf8"), "slot 3 of Vast Quest (USA)");
  assert.equal(existsSync(join(states(), "Vast Quest (USA) (Track 1).state3.entry")), false);
  await quit();
  await session.waitFor(panelButton(`Jouer à ${disc.name}`), [], 15000);
});

test("progress saved while the program was killed is indexed at the next start, its session closed no later than that start, a state dated ahead taken for no play", async () => {
  await call(session, "launch_game", { gameId: tetris.id });
  await started();
  await app.kill();
  await save(5); // RetroArch plays on, and the player saves
  await save(6); // then on a clock three days ahead
  const ahead = new Date(Date.now() + 3 * 24 * 3600 * 1000);
  utimesSync(join(states(), "Tetris.state6"), ahead, ahead);
  await quit();
  session = await app.restart();

  assert.deepEqual(await slotsOf(tetris), [5]);
  const sessions = await call(session, "get_game_sessions", { gameId: tetris.id });
  assert.equal(sessions.length, 1);
  assert.notEqual(sessions[0].ended_at, null);
  assert.ok(Date.parse(sessions[0].ended_at) <= Date.now(), sessions[0].ended_at);
  assert.ok(sessions[0].duration < 3600, String(sessions[0].duration));
  const [recent] = await call(session, "get_recent_games", { limit: 1 });
  assert.equal(recent.last_played_at, sessions[0].ended_at);
});

test("a copy that fails after play is told on screen, and made at the next play", async () => {
  const folder = mountScratch(join(states(), "gb"));
  try {
    folder.readOnly();
    await openPanel(tetris);
    await pressInPanel(`Jouer à ${tetris.name}`);
    await started();
    await save(7);
    await quit();
    await session.waitFor(
      "return [...document.querySelectorAll('[data-toast]')].some((t) => t.innerText.includes(arguments[0]));",
      ["Sauvegardes de la partie non copiées"],
      15000,
    );
    await sleep(400);
    await session.screenshot("saves-copy-failed.png");
  } finally {
    folder.unmount();
  }
  assert.deepEqual(await slotsOf(tetris), [5]);

  await pressInPanel(`Jouer à ${tetris.name}`);
  await started();
  await quit();
  await session.waitFor(panelButton(`Jouer à ${tetris.name}`), [], 15000);
  assert.deepEqual(await slotsOf(tetris), [5, 7]);
});

test("a start RetroArch gives up is told on screen in its words, plain and resumed, and counts no play", async () => {
  const told = "Le jeu n'a pas démarré : [ERROR] [Content]: Failed to load content";
  const shown = () =>
    session.execute(
      "return [...document.querySelectorAll('[data-toast]')].some((t) => t.innerText.includes(arguments[0]));",
      [told],
    );
  async function untilShown(expected, what) {
    const end = Date.now() + 20000;
    while ((await shown()) !== expected) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(100);
    }
  }
  const played = async () => (await call(session, "get_all_games")).find((game) => game.id === tetris.id).play_count;
  const before = await played();
  writeFileSync(join(control, "fail"), "");
  try {
    await openPanel(tetris);
    await pressInPanel(`Jouer à ${tetris.name}`);
    await untilShown(true, "the failed start to be told");
    await session.screenshot("saves-start-failed.png");
    await untilShown(false, "the toast to go");
    await pressInPanel("Reprendre");
    await untilShown(true, "the failed resume to be told");
  } finally {
    rmSync(join(control, "fail"), { force: true });
  }
  assert.equal(await played(), before);
  assert.equal(await call(session, "get_launch_status"), "idle");
});
