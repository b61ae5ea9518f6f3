// The first screen against the web view's own, in one run of interleaved rounds: from launch to the first frame
// of a bare window of the same web view showing a static page (bench/bare_web_view.cpp: BARE_WEB_VIEW), and to the
// first game cards of the program (use the release build: KORVANE_BINARY) with 40 games and with 50,000. Each is
// started by WebKitWebDriver in its own Xvfb and ended once measured, so that no other side runs beside a start; both pages mark "first-cards" on the frame after the one that drew
// their content, read once the session is open, and the launch is the moment the session is asked for. Prints each
// side's min/median/max with where its page's load stood (request sent, document received, scripts run), then one
// ratio line per library size; asserts nothing.
import { mkdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";

import { Korvane, libraryFile, sqlite3 } from "./harness.mjs";
import { call } from "./page_calls.mjs";

const rounds = Number(process.env.FIRST_SCREEN_ROUNDS ?? 5);
const bare = resolve(process.env.BARE_WEB_VIEW ?? join(import.meta.dirname, "..", "build", "release", "bare_web_view"));
const target = 1.3;

const round = (ms) => Math.round(ms);
const sorted = (values) => [...values].sort((a, b) => a - b);
const median = (values) => sorted(values)[values.length >> 1];
const spread = (values) =>
  `min ${round(Math.min(...values))}, median ${round(median(values))}, max ${round(Math.max(...values))} ms`;
const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

// Games with a metadata row each, straight into the library file.
function fillLibrary(app, total) {
  sqlite3(
    libraryFile(app),
    `
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${total})
    INSERT INTO games (name, file_path, file_hash, console_id, added_at)
      SELECT printf('Game %06d', (i * 7919) % ${total}), printf('/roms/snes/game%06d.sfc', i), printf('%032x', i),
             'snes', '2026-01-01T00:00:00+00:00' FROM n;
    INSERT INTO metadata (game_id, title, genre, publisher, year) SELECT id, name, 'Action', 'Nintendo', 1995 FROM games;`,
  );
}

// A program run whose library holds `games` games, its games folder set (else the first screen is the setup).
async function libraryRun(games) {
  const app = await Korvane.launch();
  const romsFolder = join(app.dataHome, "roms");
  mkdirSync(romsFolder);
  await call(app.session, "update_setting", { key: "roms_folder", value: romsFolder });
  fillLibrary(app, games);
  return app;
}

// Starts the run's program and ends it once measured, with its web view's helpers, which end after it: a program
// left running goes on loading its page and would slow the next side's start. Answers the times from the launch to
// its first cards and to the steps of its page's load.
async function timedStart(app) {
  const launched = performance.timeOrigin + performance.now();
  await app.openSession();
  const answer = await app.session.executeAsync(`
    while (performance.getEntriesByName("first-cards").length === 0)
      await new Promise((frame) => requestAnimationFrame(frame));
    const [navigation] = performance.getEntriesByType("navigation");
    const at = (time) => performance.timeOrigin + time;
    return { cards: at(performance.getEntriesByName("first-cards")[0].startTime), request: at(navigation.requestStart),
             document: at(navigation.responseEnd), scripts: at(navigation.domContentLoadedEventEnd) };`);
  await app.closeSessionAndHelpers();
  if (!answer.ok) throw new Error(String(answer.error));
  return Object.fromEntries(Object.entries(answer.value).map(([step, time]) => [step, time - launched]));
}

const sides = [
  ["bare web view", () => Korvane.launch({ program: bare, pageApi: false })],
  ["40 games", () => libraryRun(40)],
  ["50000 games", () => libraryRun(50000)],
];

const runs = [];
try {
  console.log(`load average at the start: ${loadAverage()}`);
  for (const [name, launch] of sides) {
    const app = await launch();
    await app.closeSessionAndHelpers();
    runs.push({ name, app, starts: [] });
  }
  for (const run of runs) await timedStart(run.app); // a first start of each, not counted: caches are warm after it
  for (let i = 0; i < rounds; i++) for (const run of runs) run.starts.push(await timedStart(run.app));
  for (const { name, starts } of runs) {
    const steps = ["request", "document", "scripts"].map(
      (step) => `${step} ${round(median(starts.map((s) => s[step])))}`,
    );
    console.log(
      `${name}: first cards after launch: ${spread(starts.map((s) => s.cards))} of ${rounds}; ` +
        `page load (medians, ms after launch): ${steps.join(", ")}`,
    );
  }
  const reference = median(runs[0].starts.map((s) => s.cards));
  for (const { name, starts } of runs.slice(1)) {
    const ratio = median(starts.map((s) => s.cards)) / reference;
    console.log(
      `${name}: first cards after launch against the bare web view's first frame (medians of ${rounds}): ` +
        `ratio ${ratio.toFixed(2)}x (target <= ${target}x)`,
    );
  }
  console.log(`load average at the end: ${loadAverage()}`);
} finally {
  for (const { app } of runs) await app.close();
}
