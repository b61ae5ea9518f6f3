// The online play pages in the real window, with Debian's RetroArch run headless as host and client: each page
// shows what RetroArch did, a game list that cannot be read is an error with a retry, and the pad and the keys
// reach the start buttons from any order.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readdirSync, readFileSync, mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";

import { damageTable } from "./faults.mjs";
import { freePort, Korvane, waitFor } from "./harness.mjs";
import { call, goTo, pageText, press, scanGameFolder } from "./page_calls.mjs";

const NETPLAY_PORT = 55435;
const CORES = "/usr/lib/x86_64-linux-gnu/libretro";

// A minimal valid Game Boy ROM: header with the boot logo and checksum, then an endless loop.
function tinyGameBoyRom() {
  const logo = [
    0xce, 0xed, 0x66, 0x66, 0xcc, 0x0d, 0x00, 0x0b, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0c, 0x00, 0x0d, 0x00, 0x08, 0x11,
    0x1f, 0x88, 0x89, 0x00, 0x0e, 0xdc, 0xcc, 0x6e, 0xe6, 0xdd, 0xdd, 0xd9, 0x99, 0xbb, 0xbb, 0x67, 0x63, 0x6e, 0x0e,
    0xec, 0xcc, 0xdd, 0xdc, 0x99, 0x9f, 0xbb, 0xb9, 0x33, 0x3e,
  ];
  const rom = Buffer.alloc(32768);
  Buffer.from([0x00, 0xc3, 0x50, 0x01]).copy(rom, 0x100);
  Buffer.from(logo).copy(rom, 0x104);
  Buffer.from("KORVANE").copy(rom, 0x134);
  let checksum = 0;
  for (let i = 0x134; i < 0x14d; ++i) checksum = (checksum - rom[i] - 1) & 0xff;
  rom[0x14d] = checksum;
  rom[0x150] = 0x18; // jr -2
  rom[0x151] = 0xfe;
  return rom;
}

// RetroArch's own configuration in the program's private configuration folder: no window, sound or network
// lobby, the distribution's cores.
function headlessRetroArch(dataHome) {
  const info = join(dataHome, "retroarch-info");
  mkdirSync(info, { recursive: true });
  writeFileSync(
    join(info, "gambatte_libretro.info"),
    'display_name = "Game Boy (Gambatte)"\nsupported_extensions = "gb"\ncorename = "Gambatte"\nsavestate = "true"\n',
  );
  const folder = join(dataHome, ".config", "retroarch");
  mkdirSync(folder, { recursive: true });
  writeFileSync(
    join(folder, "retroarch.cfg"),
    [
      'video_driver = "null"',
      'audio_driver = "null"',
      'input_driver = "null"',
      'joypad_driver = "null"',
      'config_save_on_exit = "false"',
      `libretro_directory = "${CORES}"`,
      `libretro_info_path = "${info}"`,
      'netplay_public_announce = "false"',
      'netplay_nat_traversal = "false"',
      'netplay_use_mitm_server = "false"',
    ].join("\n") + "\n",
  );
}

// Ends the RetroArch processes started for this program's data folder (their log lies in it).
function endRetroArchRuns(dataHome) {
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    let commandLine = "";
    try {
      commandLine = readFileSync(`/proc/${pid}/cmdline`, "utf8");
    } catch {
      continue;
    }
    if (commandLine.includes("--log-file=") && commandLine.includes(dataHome)) {
      try {
        process.kill(Number(pid), "SIGKILL");
      } catch {
        // already gone
      }
    }
  }
}

function portFree(port) {
  return new Promise((done) => {
    const server = createServer();
    server.once("error", () => done(false));
    server.listen(port, () => server.close(() => done(true)));
  });
}

// Whether the port is free, or becomes free within `limitMs`: a suite beside this one lets the lock go before its
// RetroArch, which its file ends last, has let the port go.
const portFreeWithin = (port, limitMs) =>
  waitFor(() => portFree(port), `port ${port}`, limitMs).then(
    () => true,
    () => false,
  );

// Clicks the first button whose text contains `text`.
async function clickButton(session, text) {
  await session.waitFor(
    "return [...document.querySelectorAll('button')].some((b) => b.innerText.includes(arguments[0]));",
    [text],
  );
  await session.execute(
    "[...document.querySelectorAll('button')].find((b) => b.innerText.includes(arguments[0])).click();",
    [text],
  );
}

// Replaces the text of a field as typing would, so that the page sees it.
async function fillField(session, selector, text) {
  await session.execute(
    `const field = document.querySelector(arguments[0]);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, arguments[1]);
    field.dispatchEvent(new Event('input', { bubbles: true }));`,
    [selector, text],
  );
}

const waitForText = (session, text, timeoutMs = 60000) =>
  session.waitFor("return document.body.innerText.includes(arguments[0]);", [text], timeoutMs);
const alertText = (session) =>
  session.execute("return [...document.querySelectorAll('[role=alert]')].map((a) => a.innerText).join(' | ');");

let app;
let session;

before(async () => {
  app = await Korvane.launch();
  session = app.session;
  headlessRetroArch(app.dataHome);
  await scanGameFolder(app, { "Super Metroid.sfc": "snes rom", "Tiny.gb": tinyGameBoyRom() });
});

after(async () => {
  if (app) endRetroArchRuns(app.dataHome);
  await app?.close();
});

// Opens a page afresh, whatever was shown before.
async function open(path) {
  await goTo(session, "/stats");
  await goTo(session, path);
}

async function openJoinForm() {
  await open("/multiplayer");
  await waitForText(session, "Comment ca marche ?");
  await clickButton(session, "Rejoindre une partie");
  await session.waitFor("return document.activeElement?.placeholder === '25.x.x.x';");
}

async function joinGame(address, port, title) {
  await openJoinForm();
  await fillField(session, "input[placeholder='25.x.x.x']", address);
  const open = await session.execute("return !!document.querySelector('input[aria-label=Port]');");
  if (!open) await session.execute("[...document.querySelectorAll('summary')][0].click();");
  await session.waitFor("return !!document.querySelector('input[aria-label=Port]');");
  await fillField(session, "input[aria-label=Port]", String(port));
  await clickButton(session, title);
  await clickButton(session, "Rejoindre");
}

const joinTiny = (address, port) => joinGame(address, port, "Tiny");

test("a game list that cannot be read is an error with a retry on both pages", async () => {
  for (const [page, screenshot] of [
    ["join", "multiplayer-join-games-unreadable.png"],
    ["host", "multiplayer-host-games-unreadable.png"],
  ]) {
    const repair = damageTable(app, "games");
    try {
      if (page === "join") {
        await openJoinForm();
      } else {
        await open("/multiplayer/create");
      }
      await waitForText(session, "Impossible de charger les jeux");
      assert.match(await alertText(session), /malformed/);
      const text = await pageText(session);
      assert.ok(!text.includes("Aucun jeu"), text);
      await session.settled();
      await session.screenshot(screenshot);
    } finally {
      repair();
    }
    await press(session, "Réessayer");
    await waitForText(session, "Super Metroid");
    assert.equal(await session.execute("return document.querySelector('main [role=alert]')?.innerText ?? null;"), null);
  }
});

// Refused by a port of this machine where nothing listens, whether or not a core can start the game.
test("joining shows the back end's refusal above the kept form", async () => {
  const nobody = await freePort();
  await joinGame(" 127.0.0.1 ", nobody, "Super Metroid");
  await session.waitFor("return !!document.querySelector('[role=alert]');");
  const shown = await alertText(session);
  const metroid = (await call(session, "get_all_games")).find((game) => game.name === "Super Metroid");
  const refusal = await session.executeAsync(
    "try { await window.__KORVANE__.invoke('netplay_join', arguments[0]); return null; } catch (error) { return error; }",
    [{ hostIp: "127.0.0.1", hostPort: nobody, gameId: metroid.id }],
  );
  assert.ok(refusal.value, "the join was expected to be refused");
  assert.equal(shown.trim(), refusal.value);
  await session.settled();
  await session.screenshot("multiplayer-join.png");
});

test("a port out of range is sent as typed and the back end's refusal is shown", async () => {
  await joinTiny("127.0.0.1", 99999);
  await waitForText(session, "Port de l'hôte invalide : 99999 (1-65535 uniquement)");
  await session.settled();
  await session.screenshot("multiplayer-join-port-invalid.png");
});

// Held while a test hosts on the fixed port, so that test suites run side by side on this machine take turns at it
// (the back-end tests take the same lock). The lock goes with the holder, which ends when its input closes.
async function lockMachinePort(port) {
  const holder = spawn("flock", [`/tmp/korvane-test-port-${port}.lock`, "-c", "echo locked; exec cat"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  await new Promise((locked, failed) => {
    holder.stdout.once("data", locked);
    holder.once("exit", (code) => failed(new Error(`flock ended with ${code}`)));
  });
  return () => holder.stdin.end();
}

test("hosting and joining show what RetroArch did", async (t) => {
  t.after(await lockMachinePort(NETPLAY_PORT));
  if (!(await portFreeWithin(NETPLAY_PORT, 90000))) {
    t.skip(`port ${NETPLAY_PORT} is in use`);
    return;
  }
  await open("/multiplayer/create");
  await session.waitFor("return document.activeElement?.placeholder === 'Rechercher un jeu...';");
  await clickButton(session, "Tiny");
  await clickButton(session, "Lancer la partie");
  await waitForText(session, "Partie en cours !");
  const address = await session.execute("return document.querySelector('[data-testid=host-address]').innerText;");
  assert.match(address, /:55435$/);
  assert.ok((await pageText(session)).includes("Jeu : Tiny"));
  await session.settled();
  await session.screenshot("multiplayer-host.png");

  // A second host cannot have the port the first one holds.
  await open("/multiplayer/create");
  await session.waitFor("return document.activeElement?.placeholder === 'Rechercher un jeu...';");
  await clickButton(session, "Tiny");
  await clickButton(session, "Lancer la partie");
  await waitForText(session, "Port 55435 déjà utilisé : impossible d'héberger la partie");
  await session.settled();
  await session.screenshot("multiplayer-host-port-taken.png");

  await joinTiny("127.0.0.1", NETPLAY_PORT);
  await waitForText(session, "Connecte !");
  await session.settled();
  await session.screenshot("multiplayer-join-connected.png");

  const nobody = await freePort();
  await joinTiny("127.0.0.1", nobody);
  await waitForText(session, `Hôte injoignable : rien ne répond à 127.0.0.1:${nobody}`);
  await session.settled();
  await session.screenshot("multiplayer-join-unreachable.png");
});

test("the pad moves from the address field straight to Rejoindre, then to the port, the search and the games", async () => {
  const emit = (event, payload) =>
    session.execute("window.__KORVANE_IPC__.event(arguments[0], arguments[1]);", [event, payload]);
  await openJoinForm();
  await fillField(session, "input[placeholder='25.x.x.x']", "127.0.0.1");
  await clickButton(session, "Tiny");
  await session.execute("document.querySelector('input[placeholder=\"25.x.x.x\"]').focus();");
  await emit("controller_connected", {
    guid: "e2e-pad-join",
    name: "Xbox Wireless Controller",
    controller_type: "xbox",
  });
  const visited = [];
  for (let step = 0; step < 4; ++step) {
    const before = await session.execute("return document.activeElement;");
    await emit("controller_input", { action: "navigation_down", button: "DPadDown", value: 1 });
    await session.waitFor("return document.activeElement !== arguments[0];", [before], 3000).catch(() => {});
    visited.push(
      await session.execute(
        "const a = document.activeElement; return a.placeholder || a.innerText?.trim() || a.getAttribute('aria-label');",
      ),
    );
  }
  assert.deepEqual(visited.slice(0, 3), ["Rejoindre", "Port (avance)", "Rechercher..."], JSON.stringify(visited));
  assert.match(visited[3], /Super Metroid|Tiny/, JSON.stringify(visited));
  await session.settled();
  await session.screenshot("multiplayer-join-pad.png");
  await emit("controller_disconnected", { guid: "e2e-pad-join" });
});

test("among 214 games, from any order, one key press reaches the start button and Enter in the address joins", async () => {
  const many = join(app.dataHome, "many");
  mkdirSync(many);
  for (let i = 0; i < 212; i++) writeFileSync(join(many, `Zeta ${String(i).padStart(3, "0")}.gb`), `zeta ${i}`);
  await call(session, "scan_folder", { path: many });
  const games = await call(session, "get_all_games");
  assert.equal(games.length, 214);
  const tiny = games.find((game) => game.name === "Tiny");
  app.pointerAndKeys("search", "--onlyvisible", "--name", "^Korvane$", "windowfocus", "--sync");
  const key = (name) => app.pointerAndKeys("key", name);
  const focused = () =>
    session.execute("const a = document.activeElement; return a.placeholder || a.innerText?.trim();");
  // Opens a page for a game, as its detail panel does.
  const openFor = async (path, gameId) => {
    await goTo(session, "/stats");
    await session.execute(
      "history.pushState({ usr: { gameId: arguments[1] }, key: 'e2e', idx: 1 }, '', arguments[0]); window.dispatchEvent(new PopStateEvent('popstate'));",
      [path, gameId],
    );
  };
  const typeAddress = async () => {
    app.pointerAndKeys("type", "127.0.0.1");
    await session.waitFor("return document.activeElement.value === '127.0.0.1';");
  };
  // Enter held on the game, past the keyboard's repeat delay, as a hand or a loaded machine can.
  const holdReturn = async () => {
    app.pointerAndKeys("keydown", "Return");
    await new Promise((done) => setTimeout(done, 1500));
    app.pointerAndKeys("keyup", "Return");
  };
  const chooseWithKeys = async (title, press = () => key("Return")) => {
    await session.waitFor(
      `const game = [...document.querySelectorAll('button[aria-pressed]')].find((b) => b.innerText.includes(arguments[0]));
      game?.focus();
      return document.activeElement === game;`,
      [title],
    );
    await press();
    await session.waitFor(
      "return [...document.querySelectorAll('button[aria-pressed=true]')].some((b) => b.innerText.includes(arguments[0]));",
      [title],
    );
  };

  // Opened from a game: the address, then one Tab.
  await openFor("/multiplayer", tiny.id);
  await clickButton(session, "Rejoindre une partie");
  await session.waitFor("return document.activeElement?.placeholder === '25.x.x.x';");
  await session.waitFor("return !!document.querySelector('button[aria-pressed=true]');");
  await typeAddress();
  key("Tab");
  await session.waitFor("return document.activeElement.innerText?.trim() === 'Rejoindre';");

  // The game first, then the address and one Tab.
  await openJoinForm();
  await chooseWithKeys("Zeta 107");
  assert.equal(await focused(), "25.x.x.x");
  await typeAddress();
  key("Tab");
  await session.waitFor("return document.activeElement.innerText?.trim() === 'Rejoindre';");

  // The address typed first, then the game: the choice itself leads on to the button, which a held Enter leaves
  // alone.
  await openJoinForm();
  await typeAddress();
  await session.waitFor(
    "return document.querySelector('button[aria-pressed]')?.dataset.padConfirmHint === 'Choisir, puis Rejoindre';",
  );
  await chooseWithKeys("Zeta 180", holdReturn);
  await session.waitFor("return document.activeElement.innerText?.trim() === 'Rejoindre';");
  assert.doesNotMatch(await pageText(session), /Connexion a/);
  assert.equal(await session.execute("return document.querySelector('main [role=alert]')?.innerText ?? null;"), null);

  // The host page opened from a game: one Tab from its search.
  await openFor("/multiplayer/create", tiny.id);
  await session.waitFor("return document.activeElement?.placeholder === 'Rechercher un jeu...';");
  await session.waitFor("return !!document.querySelector('button[aria-pressed=true]');");
  key("Tab");
  await session.waitFor("return document.activeElement.innerText?.trim() === 'Lancer la partie';");
  await chooseWithKeys("Zeta 150");
  assert.equal(await focused(), "Lancer la partie");

  // Enter in the address, with a game chosen, joins.
  await openJoinForm();
  await chooseWithKeys("Tiny");
  await typeAddress();
  key("Return");
  await waitForText(session, "Connexion a 127.0.0.1...", 10000);
  await session.waitFor("return !document.body.innerText.includes('Connexion a 127.0.0.1...');", [], 90000);
  endRetroArchRuns(app.dataHome);
});
