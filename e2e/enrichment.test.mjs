// Enrichment runs that lose their service or their disk, in the real program: a cover archive that refuses
// connections or fails after some answers stops the run, which says so and leaves the rest for the next run; the
// library page's own cover search on a cover folder that cannot be written says why on the screen; one
// ScreenScraper run at a time, and a drop whose lookup ScreenScraper refuses for its credentials says so. The
// tests share one program run and its stand-in services on 127.0.0.1.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { databaseFile, mountScratch } from "./faults.mjs";
import { Korvane, freePort, rgbPng, waitFor } from "./harness.mjs";
import { attempt, call, goTo, scanGameFolder } from "./page_calls.mjs";

const GAME_COUNT = 30;
const cover = rgbPng(40, 60, Buffer.alloc(60 * (1 + 40 * 3), 0));

let app;
let session;
let port;
// How the stand-in archive answers: every cover, or `share` covers and then `breakdown`.
let archive = { share: Infinity, breakdown: null };
let answered = 0;
let server;

function listen() {
  server = createServer((request, response) => {
    answered += 1;
    if (answered < archive.share || archive.breakdown === null) return response.end(cover);
    if (answered === archive.share) {
      response.setHeader("Connection", "close");
      response.end(cover);
      if (archive.breakdown === "refused") server.close();
      return;
    }
    if (archive.breakdown === 503) response.setHeader("Retry-After", "1");
    response.statusCode = archive.breakdown;
    response.end();
  });
  return new Promise((done) => server.listen(port, "127.0.0.1", done));
}

// The ScreenScraper stand-in: answers `status` with a found game, holding its answers while `held` is set.
const screenscraper = { status: 200, held: null, asked: [] };
const screenscraperServer = createServer((request, response) => {
  screenscraper.asked.push(new URL(request.url, "http://x").searchParams.get("romnom"));
  const answer = () => {
    response.statusCode = screenscraper.status;
    response.end(JSON.stringify({ response: { jeu: { id: "1", nom: "Trouvé" } } }));
  };
  if (screenscraper.held) screenscraper.held.push(answer);
  else answer();
});

function database(sql) {
  return execFileSync("sqlite3", ["-cmd", ".timeout 10000", databaseFile(app), sql])
    .toString()
    .trim();
}

const coverFolder = () => join(app.dataHome, "Korvane", "cache", "artwork");

function forgetCovers() {
  database("DELETE FROM metadata; DELETE FROM cover_searches;");
  rmSync(coverFolder(), { recursive: true, force: true });
}

before(async () => {
  port = await freePort();
  await listen();
  await new Promise((done) => screenscraperServer.listen(0, "127.0.0.1", done));
  app = await Korvane.launch({
    env: {
      KORVANE_THUMBNAILS_URL: `http://127.0.0.1:${port}`,
      KORVANE_SCREENSCRAPER_URL: `http://127.0.0.1:${screenscraperServer.address().port}`,
    },
  });
  session = app.session;
  // Away from the library while the games come in: its own cover search waits for the last test.
  await goTo(session, "/stats");
  const files = {};
  for (let i = 1; i <= GAME_COUNT; i++) files[`Game ${String(i).padStart(2, "0")}.gb`] = Buffer.alloc(512, i);
  await scanGameFolder(app, files);
});

after(async () => {
  await app?.close();
  server?.close();
  screenscraperServer.close();
});

for (const [breakdown, figure, said] of [
  ["refused", "unreachable", "est injoignable"],
  [503, "server_errors", "est en panne"],
  [500, "server_errors", "est en panne"],
]) {
  test(`an archive that ${breakdown === "refused" ? "refuses connections" : `answers ${breakdown}`} after 8 covers stops the run, says so and leaves the rest for the next run`, async () => {
    forgetCovers();
    answered = 0;
    archive = { share: 8, breakdown };
    const summary = await call(session, "fetch_missing_artwork");
    assert.equal(summary.found, 8);
    assert.equal(summary.not_found, 0);
    assert.equal(summary[figure], GAME_COUNT - 8);
    assert.equal(database("SELECT COUNT(*) FROM cover_searches"), "0");
    assert.ok(app.driver.output().includes(`L'archive des jaquettes ${said} : 22 jeux restent à traiter`));

    archive = { share: Infinity, breakdown: null };
    if (!server.listening) await listen();
    const next = await call(session, "fetch_missing_artwork");
    assert.equal(next.total, GAME_COUNT - 8);
    assert.equal(next.found, GAME_COUNT - 8);
  });
}

test("the library page's own cover search on a cover folder that cannot be written says why", async () => {
  forgetCovers();
  const disk = mountScratch(coverFolder());
  try {
    disk.readOnly();
    await goTo(session, "/");
    await session.waitFor(
      "return [...document.querySelectorAll('[data-toast=\"error\"]')].some((toast) => toast.textContent.includes(arguments[0]));",
      ["Les jaquettes ne peuvent pas être enregistrées : Read-only file system (os error 30)"],
    );
    await session.screenshot("library-cover-folder-read-only.png");
  } finally {
    disk.unmount();
  }
});

test("a second ScreenScraper run while one goes is refused, and each game is asked about once", async () => {
  database("INSERT OR IGNORE INTO metadata (game_id, title) SELECT id, name FROM games;");
  database("DELETE FROM metadata WHERE game_id IN (SELECT id FROM games WHERE name IN ('Game 01', 'Game 02'));");
  screenscraper.asked = [];
  screenscraper.held = [];
  const first = attempt(session, "fetch_all_metadata");
  await waitFor(() => screenscraper.asked.length === 1, "the first run's first request");
  const second = await attempt(session, "fetch_all_metadata");
  assert.deepEqual(second, { ok: false, error: "Une récupération des métadonnées est déjà en cours" });
  const held = screenscraper.held;
  screenscraper.held = null;
  for (const answer of held) answer();
  const summary = await first;
  assert.equal(summary.ok, true);
  assert.equal(summary.value.success, 2);
  assert.deepEqual(screenscraper.asked, ["Game 01.gb", "Game 02.gb"]);
});

test("a drop whose lookup ScreenScraper refuses for its credentials says so on the screen", async () => {
  screenscraper.status = 403;
  await goTo(session, "/");
  const dropped = join(app.dataHome, "Dropped.gb");
  writeFileSync(dropped, Buffer.alloc(512, 99));
  const rect = await session.command("GET", "/window/rect");
  await app.dragFiles(
    [dropped],
    [
      [rect.x + 300, rect.y + 200],
      [rect.x + 640, rect.y + 360],
    ],
  );
  await session.waitFor(
    "return [...document.querySelectorAll('[data-toast=\"error\"]')].some((toast) => toast.textContent.includes(arguments[0]));",
    ["ScreenScraper refuse les identifiants — vérifiez vos paramètres"],
  );
  await session.screenshot("drop-screenscraper-credentials-refused.png");
});
