// The library screen of a large library in the real window (use the release build: KORVANE_BINARY).
// - 20,000 games: the first cards after navigating to "/", frames while scrolling the virtualised grid to
//   its end, frame gaps while game-list answers arrive;
// - 50,000 games: the first cards after the program starts, the time of one get_all_games round trip,
//   frame gaps while answers arrive, alone and many in flight at once.
// Prints one line per measure; asserts nothing.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { Korvane } from "./harness.mjs";
import { call } from "./page_calls.mjs";

const round = (ms) => Math.round(ms * 10) / 10;
const firstCard = `document.querySelector('main [role="button"][aria-label^="Jouer à "]')`;

// Adds games up to `total`, each with a metadata row, straight into the library file.
function fillLibrary(app, total) {
  const database = join(app.dataHome, "Korvane", "db", "library.sqlite");
  execFileSync("sqlite3", [database, `
    WITH RECURSIVE n(i) AS (SELECT (SELECT count(*) FROM games) + 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${total})
    INSERT INTO games (name, file_path, file_hash, console_id, added_at)
      SELECT printf('Game %06d', (i * 7919) % ${total}), printf('/roms/snes/game%06d.sfc', i), printf('%032x', i),
             'snes', '2026-01-01T00:00:00+00:00' FROM n;
    INSERT INTO metadata (game_id, title, description, year, genre, publisher, region, rating, has_multiplayer,
                          max_players)
      SELECT id, name, 'A fairly ordinary description of a game, long enough to be realistic for a library entry.',
             1995, 'Action', 'Nintendo', 'eu', 4.5, 1, 2
      FROM games WHERE id NOT IN (SELECT game_id FROM metadata);`]);
}

// Time from navigation start to the first painted frame showing a card.
const cardsAfterNavigation = (session) => session.executeAsync(`
  while (!${firstCard}) await new Promise((frame) => requestAnimationFrame(frame));
  await new Promise((frame) => requestAnimationFrame(frame));
  return performance.now();`);

// Frame gaps while `calls` get_all_games calls are in flight `atOnce` at a time; answers the worst gap, the
// time of the whole and whether every call answered the whole library once, in order.
const framesWhileAnswering = (session, calls, atOnce, games) => session.executeAsync(`
  const [calls, atOnce, games] = arguments;
  let running = true, worst = 0, last = performance.now();
  const frames = (async () => {
    while (running) {
      await new Promise((frame) => requestAnimationFrame(frame));
      const now = performance.now();
      worst = Math.max(worst, now - last);
      last = now;
    }
  })();
  const start = performance.now();
  const settled = [];
  for (let first = 0; first < calls; first += atOnce) {
    const batch = [];
    for (let i = first; i < Math.min(calls, first + atOnce); i++) {
      batch.push(window.__KORVANE__.invoke("get_all_games").then((list) => settled.push([i, list.length])));
    }
    await Promise.all(batch);
  }
  const elapsed = performance.now() - start;
  running = false;
  await frames;
  const inOrder = settled.every(([i, length], at) => i === at && length === games);
  return { worst, elapsed, inOrder };`, [calls, atOnce, games]);

function report(label, { value }) {
  console.log(`${label}: ${round(value.elapsed)} ms in all, worst frame gap ${round(value.worst)} ms` +
              ` (target <= 100 ms), ${value.inOrder ? "every answer once, in order" : "ANSWERS OUT OF ORDER"}`);
}

const app = await Korvane.launch();
try {
  await app.session.command("POST", "/timeouts", { script: 600000 });
  const romsFolder = join(app.dataHome, "roms");
  mkdirSync(romsFolder);
  await call(app.session, "update_setting", { key: "roms_folder", value: romsFolder });  // else: the setup screen

  fillLibrary(app, 20000);
  await app.session.navigate("korvane://localhost/");
  const firstCardsMs = await cardsAfterNavigation(app.session);
  const scroll = await app.session.executeAsync(`
    const grid = document.querySelector('[data-testid="grid-area"]').firstElementChild;
    const frames = [];
    let last = performance.now();
    while (grid.scrollTop + grid.clientHeight < grid.scrollHeight - 1) {
      grid.scrollTop += grid.clientHeight / 2;
      await new Promise((frame) => requestAnimationFrame(frame));
      const now = performance.now();
      frames.push(now - last);
      last = now;
    }
    frames.sort((a, b) => a - b);
    return { frames: frames.length, worst: frames.at(-1), median: frames[frames.length >> 1],
             p99: frames[Math.floor(frames.length * 0.99)] };`);
  console.log(`20000 games: first cards ${round(firstCardsMs.value)} ms after navigating to "/" (target <= 300 ms)`);
  const comingBack = await app.session.executeAsync(`
    const nextFrame = () => new Promise((frame) => requestAnimationFrame(frame));
    [...document.querySelectorAll("nav button")].find((button) => button.textContent === "Statistiques").click();
    while (${firstCard}) await nextFrame();
    const start = performance.now();
    history.back();
    while (!${firstCard}) await nextFrame();
    await nextFrame();
    return performance.now() - start;`);
  console.log(`20000 games: first cards ${round(comingBack.value)} ms after coming back to the library from another` +
              ` screen`);
  const { frames, worst, median, p99 } = scroll.value;
  console.log(`20000 games: scroll to the end, ${frames} frames, median ${round(median)} ms, p99 ${round(p99)} ms` +
              ` (target <= 50 ms), worst ${round(worst)} ms`);
  const oneAfterAnother = await framesWhileAnswering(app.session, 5, 1, 20000);
  report("20000 games: 5 get_all_games one after another", oneAfterAnother);
  console.log(`20000 games: one get_all_games round trip ${round(oneAfterAnother.value.elapsed / 5)} ms` +
              ` (the first cards wait for one)`);

  fillLibrary(app, 50000);
  await app.closeSession();
  const started = Date.now();
  await app.openSession();
  const shown = await app.session.executeAsync(`
    while (!${firstCard}) await new Promise((frame) => requestAnimationFrame(frame));
    await new Promise((frame) => requestAnimationFrame(frame));
    return { shown: performance.timeOrigin + performance.now(), pageStart: performance.timeOrigin };`);
  console.log(`50000 games: first cards ${round(shown.value.shown - started)} ms after the program starts` +
              ` (target <= 1000 ms); the page starts loading ${round(shown.value.pageStart - started)} ms after it`);
  await app.session.command("POST", "/timeouts", { script: 600000 });
  report("50000 games: 1 get_all_games", await framesWhileAnswering(app.session, 1, 1, 50000));
  report("50000 games: 20 get_all_games in flight at once", await framesWhileAnswering(app.session, 20, 20, 50000));
} finally {
  await app.close();
}
