// First start in the real window: setup screen, folder scan with live progress, library route,
// reload on a route, and the shortcuts panel.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Korvane } from "./harness.mjs";
import { call } from "./page_calls.mjs";

// Many game files of 10 MiB (sparse, each with its own first bytes), which are hashed whole: the scan
// lasts long enough for its progress to be seen.
const EXTENSIONS = ["sfc", "gba", "nes", "gb", "md", "n64"];
const GAME_FILES = Array.from({ length: 120 }, (_, i) => `Game ${String(i + 1).padStart(3, "0")}.${EXTENSIONS[i % 6]}`);
const OTHER_FILES = ["notes.txt", "cover.jpg", "manual.pdf"];
const ALL_FILES = GAME_FILES.length + OTHER_FILES.length;
const GAME_FILE_BYTES = 10 * 1024 * 1024;

function makeGameFolder() {
  const folder = mkdtempSync(join(tmpdir(), "korvane-roms-"));
  GAME_FILES.forEach((name, index) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(index + 1);
    writeFileSync(join(folder, name), head);
    truncateSync(join(folder, name), GAME_FILE_BYTES);
  });
  for (const name of OTHER_FILES) writeFileSync(join(folder, name), `not a game: ${name}\n`);
  return folder;
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function eventually(check, what, timeoutMs = 20000, pollMs = 20) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await sleep(pollMs);
  }
}

const pathOf = async (session) => new URL(await session.url()).pathname;
const pageText = (session) => session.execute("return document.body.innerText;");

async function click(session, selector) {
  const element = await session.command("POST", "/element", { using: "css selector", value: selector });
  const id = Object.values(element)[0];
  await session.command("POST", `/element/${id}/click`, {});
}

async function pressCtrlSlash(session) {
  const CONTROL = "\uE009";
  await session.command("POST", "/actions", {
    actions: [
      {
        type: "key",
        id: "keyboard",
        actions: [
          { type: "keyDown", value: CONTROL },
          { type: "keyDown", value: "/" },
          { type: "keyUp", value: "/" },
          { type: "keyUp", value: CONTROL },
        ],
      },
    ],
  });
  await session.command("DELETE", "/actions");
}

// Records every "n / m fichiers" line the scan view draws.
const RECORD_PROGRESS = `
  window.__progressSeen = [];
  new MutationObserver(() => {
    const line = document.body.innerText.match(/\\d+ \\/ \\d+ fichiers/);
    if (line && window.__progressSeen.at(-1) !== line[0]) window.__progressSeen.push(line[0]);
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
`;

let app;
let session;
let folder;

before(async () => {
  folder = makeGameFolder();
  app = await Korvane.launch({ env: { KORVANE_E2E_DIALOG_ANSWER: JSON.stringify(folder) } });
  session = app.session;
});

after(async () => {
  await app?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

test("a fresh start lands on the setup screen", async () => {
  await eventually(async () => (await pathOf(session)) === "/onboarding", "the redirect to /onboarding");
  await eventually(async () => (await pageText(session)).includes("Your classics, ready to play."), "the welcome step");
  await session.screenshot("onboarding-welcome.png");
});

test("choosing the folder and scanning it shows progress and ends on the library", async () => {
  await click(session, '[aria-label="Start setup"]');
  await click(session, '[aria-label="Select ROMs folder"]');
  await eventually(async () => (await pageText(session)).includes(folder), "the chosen folder");
  await session.screenshot("onboarding-folder.png");

  const stored = await call(session, "get_settings");
  const romsFolder = stored.find((setting) => setting.key === "roms_folder");
  assert.equal(romsFolder.value, folder);

  await session.execute(RECORD_PROGRESS);
  await click(session, '[aria-label="Scan folder"]');
  await eventually(async () => /\d+ \/ \d+ fichiers|all set/.test(await pageText(session)), "scan progress");
  await sleep(300); // lets the window paint the progress before it is photographed
  await session.screenshot("onboarding-scan.png");

  await eventually(async () => (await pageText(session)).includes("You're all set."), "the summary", 60000);
  await session.screenshot("onboarding-summary.png");
  const seen = await session.execute("return window.__progressSeen;");
  assert.ok(seen.length > 0, "no progress line was drawn");
  for (const line of seen) assert.match(line, new RegExp(`^\\d+ / ${ALL_FILES} fichiers$`));

  const tiles = await session.execute(
    "return [...document.querySelectorAll('.grid > div')].map((tile) => tile.innerText.replace(/\\s+/g, ' ').trim());",
  );
  assert.deepEqual(tiles, [`${GAME_FILES.length} Games found`, `${GAME_FILES.length} New`, "0 Known"]);
  assert.ok((await pageText(session)).includes(`${OTHER_FILES.length} unrecognized files`));

  await click(session, '[aria-label="Go to library"]');
  await eventually(async () => (await pathOf(session)) === "/", "the library route");
  await session.screenshot("library-after-setup.png");

  const games = await call(session, "get_all_games");
  const names = games.map((game) => game.name);
  assert.equal(names.length, GAME_FILES.length);
  assert.ok(names.includes("Game 001") && names.includes("Game 120"), names.slice(0, 3).join(", "));
});

test("reloading the window on a route shows the page again on that route", async () => {
  await session.navigate("korvane://localhost/settings");
  await session.ready();
  await session.execute("location.reload();");
  await sleep(300);
  await session.ready();
  assert.equal(await pathOf(session), "/settings");
  const framed = await session.execute("return document.getElementById('root').children.length;");
  assert.ok(framed > 0, "the interface was not drawn");
  await session.screenshot("settings-reloaded.png");
});

test("the stored theme is applied at start and the tokens follow it", async () => {
  const setTheme = (id) => call(session, "update_setting", { key: "theme", value: id });
  await setTheme("synthwave");
  await session.navigate("korvane://localhost/onboarding");
  await session.ready();
  await eventually(
    async () => (await session.execute("return document.documentElement.dataset.theme;")) === "synthwave",
    "the stored theme",
  );
  const look = await session.execute(`
    const card = getComputedStyle(document.querySelector('.bg-korvane-card'));
    return { card: card.backgroundImage, bg: getComputedStyle(document.documentElement).getPropertyValue('--korvane-bg').trim() };
  `);
  assert.equal(look.bg, "#0d0221");
  assert.match(look.card, /linear-gradient/);
  await session.screenshot("theme-synthwave.png");
  await setTheme("dark");
});

test("Ctrl+/ opens and closes the shortcuts panel", async () => {
  const panelShown = () => session.execute("return document.querySelector('[role=dialog]')?.innerText ?? null;");
  await pressCtrlSlash(session);
  const text = await eventually(panelShown, "the shortcuts panel");
  assert.match(text, /Raccourcis/);
  assert.match(text, /Ouvrir ce panneau/);
  await sleep(300);
  await session.screenshot("shortcuts-panel.png");
  await pressCtrlSlash(session);
  await eventually(async () => (await panelShown()) === null, "the panel to close");
});
