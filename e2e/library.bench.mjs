// The library screen of a large library in the real window (use the release build: KORVANE_BINARY). Each
// measure is taken at 20,000 and 50,000 games and, in the same run, at an idle library of 40 games, whose
// figures show what the machine's load alone costs:
// - first cards after navigating to "/" (20,000; the first cards after the program starts are
//   e2e/first_screen.bench.mjs's);
// - frames while scrolling the grid down (as far at every size), and while game-list answers arrive (one, 20 in
//   flight, the library screen's own reload);
// - a search typed and cleared, and the "Favoris" filter turned on and off: the time to the results' count on
//   screen (after the search's debounce) and the worst frame gap meanwhile;
// - a collection, and the "Favoris" filter, chosen as soon as the page opens, before the whole list arrived: the
//   time to their count and first card on screen;
// - memory: the processes' resident size after 50 trips library → Statistiques → library against one trip.
// Prints one line per measure; asserts nothing. Arguments choose measures and sizes (see `option` below).
import { mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

import { Korvane, sqlite3 } from "./harness.mjs";
import { call } from "./page_calls.mjs";

const round = (ms) => Math.round(ms * 10) / 10;
const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
const firstCard = `document.querySelector('main [role="button"][aria-label^="Jouer à "]')`;
const gridArea = `document.querySelector('[data-testid="grid-area"]')`;
const nextFrame = "const nextFrame = () => new Promise((frame) => requestAnimationFrame(frame));";
const baseline = {};

function database(app) {
  return join(app.dataHome, "Korvane", "db", "library.sqlite");
}

// Adds games up to `total`, each with a metadata row, straight into the library file.
function fillLibrary(app, total) {
  sqlite3(
    database(app),
    `
    WITH RECURSIVE n(i) AS (SELECT (SELECT count(*) FROM games) + 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${total})
    INSERT INTO games (name, file_path, file_hash, console_id, added_at)
      SELECT printf('Game %06d', (i * 7919) % ${total}), printf('/roms/snes/game%06d.sfc', i), printf('%032x', i),
             'snes', '2026-01-01T00:00:00+00:00' FROM n;
    INSERT INTO metadata (game_id, title, description, year, genre, publisher, region, rating, has_multiplayer,
                          max_players)
      SELECT id, name, 'A fairly ordinary description of a game, long enough to be realistic for a library entry.',
             1995, 'Action', 'Nintendo', 'eu', 4.5, 1, 2
      FROM games WHERE id NOT IN (SELECT game_id FROM metadata);
    UPDATE games SET is_favorite = (id % 10 = 0);`,
  );
}

// Resident size in MiB of the program and every process it started (the web and network processes).
function residentMiB(root) {
  const parents = new Map();
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      parents.set(Number(pid), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) for (const [pid, parent] of parents) if (parent === tree[i]) tree.push(pid);
  let kib = 0;
  for (const pid of tree) kib += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
  return kib / 1024;
}

async function run(session, script, args = []) {
  const answer = await session.executeAsync(script, args);
  if (!answer.ok) throw new Error(String(answer.error));
  return answer.value;
}

// Waits until the library screen holds the whole list (no load under way) and shows a card.
const settled = (session) =>
  run(
    session,
    `${nextFrame}
  while (!${firstCard} || ${gridArea}.getAttribute("aria-busy") === "true") await nextFrame();`,
  );

// Time from navigation start to the first painted frame showing a card.
const cardsAfterNavigation = (session) =>
  run(
    session,
    `${nextFrame}
  while (!${firstCard}) await nextFrame();
  await nextFrame();
  return performance.now();`,
  );

// Frames while scrolling the grid down, half a screen a frame, from the top again at its end, for `scrollFrames`
// frames at every size: a small library's grid ends within a few frames (whose worst would be its p99), a large one
// is not scrolled to its end (some 6,000 frames at 50,000 games). Taken `framesPerCall` frames per script, as one
// WebDriver call that runs longer than the client's 300 s headers timeout fails.
const framesPerCall = 200;
const scrollFrames = 400;
async function scrollDown(session) {
  const frames = [];
  while (frames.length < scrollFrames) {
    const chunk = await run(
      session,
      `${nextFrame}
    const grid = ${gridArea}.firstElementChild;
    const frames = [];
    let last = performance.now();
    while (frames.length < arguments[0] && grid.scrollHeight > grid.clientHeight) {
      if (grid.scrollTop + grid.clientHeight >= grid.scrollHeight - 1) grid.scrollTop = 0;
      else grid.scrollTop += grid.clientHeight / 2;
      await nextFrame();
      const now = performance.now();
      frames.push(now - last);
      last = now;
    }
    return frames;`,
      [Math.min(framesPerCall, scrollFrames - frames.length)],
    );
    frames.push(...chunk);
    if (chunk.length === 0) break; // nothing to scroll
  }
  frames.sort((a, b) => a - b);
  return { frames: frames.length, worst: frames.at(-1) ?? 0, p99: frames[Math.floor(frames.length * 0.99)] ?? 0 };
}

// Frame gaps while `calls` get_all_games calls are in flight `atOnce` at a time; answers the worst gap, the
// time of the whole and whether every call answered the whole library once, in order.
const framesWhileAnswering = (session, calls, atOnce, games) =>
  run(
    session,
    `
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
  return { worst, elapsed, inOrder };`,
    [calls, atOnce, games],
  );

// Goes to the statistics screen and back to the library; answers the time until its first cards and the frame
// gaps until the library screen has settled, after reloading the library when `reloads`.
const tripToStatistics = (session, reloads = false) =>
  run(
    session,
    `${nextFrame}
  const reloads = arguments[0];
  [...document.querySelectorAll("nav button")].find((button) => button.textContent === "Statistiques").click();
  while (${firstCard}) await nextFrame();
  const start = performance.now();
  let worst = 0, last = start, cards = null, reloading = false;
  history.back();
  for (;;) {
    await nextFrame();
    const now = performance.now();
    worst = Math.max(worst, now - last);
    last = now;
    if (cards === null && ${firstCard}) cards = now - start;
    const busy = ${gridArea}?.getAttribute("aria-busy") === "true";
    reloading ||= busy;
    // A screen that does not say it loads is given 3 s.
    if (cards !== null && !busy && (reloading || !reloads || now - start > 3000)) break;
  }
  return { cards, worst, elapsed: last - start };`,
    [reloads],
  );

const searchDebounceMs = 200; // SEARCH_DEBOUNCE_MS of the search bar

// Runs one change of the library screen's search or filters ("search" with its text, "favourites"); answers the
// time until the count of games shown changed on a painted frame and the worst frame gap meanwhile.
const filterChange = (session, change, text = "") =>
  run(
    session,
    `${nextFrame}
  const [change, text] = arguments;
  const count = () => document.querySelector("main header span.ml-auto").textContent;
  const button = (label) => [...document.querySelectorAll("main header button")].find((b) => b.textContent.trim() === label);
  if (change === "favourites" && !button("Favoris")) {
    button("Filtres").click();
    while (!button("Favoris")) await nextFrame();
  }
  await nextFrame();
  const before = count();
  const start = performance.now();
  let worst = 0, last = start;
  if (change === "search") {
    const input = document.querySelector('input[aria-label="Rechercher un jeu"]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  } else {
    button("Favoris").click();
  }
  let changed = false;
  for (;;) {
    await nextFrame();
    const now = performance.now();
    worst = Math.max(worst, now - last);
    last = now;
    if (changed) break;
    changed = count() !== before;
  }
  return { results: last - start, worst };`,
    [change, text],
  );

const benchCollection = "Banc d'essai";
const collectionSize = 20;

// Makes the collection of the first `collectionSize` games (the library holds 40 then).
async function makeCollection(session) {
  const { id } = await call(session, "create_collection", { name: benchCollection, icon: "📦" });
  const games = await call(session, "get_all_games");
  for (const game of games.slice(0, collectionSize)) {
    await call(session, "add_game_to_collection", { collectionId: id, gameId: game.id });
  }
}

// Opens "/" afresh and, as soon as the page can, chooses the collection ("collection") or turns "Favoris" on
// ("favourites"); answers the time from the choice to a painted frame showing `count` games and a card, and
// whether the whole list was still on its way when chosen.
async function choiceOnOpening(session, choice, count) {
  await session.navigate("korvane://localhost/");
  return run(
    session,
    `${nextFrame}
  const [choice, name, count] = arguments;
  const shown = () => document.querySelector("main header span.ml-auto")?.textContent;
  const button = (label) => [...document.querySelectorAll("main header button")].find((b) => b.textContent.trim() === label);
  let target = null;
  while (!target) {
    if (choice === "collection") {
      target = document.querySelector('button[aria-label^="' + name + ' — "]');
    } else if (button("Favoris")) {
      target = button("Favoris");
    } else {
      button("Filtres")?.click();
    }
    if (!target) await nextFrame();
  }
  const early = ${gridArea}.getAttribute("aria-busy") === "true";
  const start = performance.now();
  target.click();
  while (shown() !== count + " jeux" || !${firstCard}) await nextFrame();
  await nextFrame();
  return { elapsed: performance.now() - start, early };`,
    [choice, benchCollection, count],
  );
}

// A collection, then "Favoris", chosen as soon as the page opens; each the median of `rounds`.
async function measureEarlyChoices(app, games, rounds) {
  for (const [label, choice, count] of [
    ["a collection", "collection", collectionSize],
    ['"Favoris"', "favourites", games / 10],
  ]) {
    const times = [];
    let early = 0;
    for (let i = 0; i < rounds; i++) {
      const value = await choiceOnOpening(app.session, choice, count);
      times.push(value.elapsed);
      if (value.early) early++;
      await settled(app.session);
    }
    const key = `early ${choice}`;
    if (games === 40) baseline[key] = median(times);
    console.log(
      `${games} games: ${label} chosen as the page opens: median ${round(median(times))} ms of ${rounds}, ` +
        `${early} chosen before the whole list arrived${games === 40 ? "" : vsBaseline(key) + ratioToBaseline(key, median(times), 1.5)}`,
    );
  }
}

// A search typed and cleared, then "Favoris" on and off; each the worst of `rounds`.
async function measureFilters(session, games, rounds) {
  const measures = [
    ["search typed", "search", "Game 00001", searchDebounceMs],
    ["search cleared", "search", "", searchDebounceMs],
    ['"Favoris" on', "favourites", "", 0],
    ['"Favoris" off', "favourites", "", 0],
  ];
  const worst = measures.map(() => ({ results: 0, worst: 0 }));
  for (let i = 0; i < rounds; i++) {
    for (const [at, [, change, text, debounce]] of measures.entries()) {
      const value = await filterChange(session, change, text);
      worst[at].results = Math.max(worst[at].results, value.results - debounce);
      worst[at].worst = Math.max(worst[at].worst, value.worst);
    }
  }
  for (const [at, [label, , , debounce]] of measures.entries()) {
    const key = `filter ${label}`;
    if (games === 40) baseline[key] = worst[at].worst;
    console.log(
      `${games} games: ${label}: results ${round(worst[at].results)} ms${debounce ? " after the debounce" : ""}` +
        `${games === 40 ? "" : " (target <= 100 ms)"}, worst frame gap ${round(worst[at].worst)} ms` +
        `${games === 40 ? "" : ` (target <= 50 ms${vsBaseline(key)})`}, worst of ${rounds}`,
    );
  }
}

const vsBaseline = (name) => (baseline[name] === undefined ? "" : `; 40-game baseline ${round(baseline[name])} ms`);
// "; ratio 1.23x to the 40-game library (target <= 1.2x)", or nothing without a 40-game figure.
const ratioToBaseline = (name, value, target) =>
  baseline[name] === undefined
    ? ""
    : `; ratio ${(value / baseline[name]).toFixed(2)}x to the 40-game library (target <= ${target}x)`;

async function measureFrames(session, games) {
  const scroll = await scrollDown(session);
  const one = await framesWhileAnswering(session, 1, 1, games);
  const many = await framesWhileAnswering(session, 20, 20, games);
  if (games === 40) Object.assign(baseline, { scroll: scroll.p99, one: one.worst, many: many.worst });
  console.log(
    `${games} games: scroll down half a screen a frame, ${scroll.frames} frames, p99 ${round(scroll.p99)} ms` +
      `${games === 40 ? "" : ` (target <= 50 ms${vsBaseline("scroll")})`}, worst ${round(scroll.worst)} ms` +
      `${games === 40 ? "" : ratioToBaseline("scroll", scroll.p99, 1.3)}`,
  );
  for (const [label, value, key] of [
    ["1 get_all_games", one, "one"],
    ["20 get_all_games in flight", many, "many"],
  ]) {
    console.log(
      `${games} games: ${label}: worst frame gap ${round(value.worst)} ms` +
        `${games === 40 ? "" : ` (target <= 100 ms${vsBaseline(key)})`}, ${round(value.elapsed)} ms in all, ` +
        `${value.inOrder ? "every answer once, in order" : "ANSWERS OUT OF ORDER"}`,
    );
  }
}

// The library screen reloading a changed library on its return from the statistics screen.
async function measureReload(app, games) {
  sqlite3(database(app), "UPDATE games SET play_count = play_count + 1 WHERE id = 1");
  const trip = await tripToStatistics(app.session, true);
  if (games === 40) baseline.reload = trip.worst;
  console.log(
    `${games} games: library reloaded on its return: worst frame gap ${round(trip.worst)} ms` +
      `${games === 40 ? "" : ` (target <= 100 ms${vsBaseline("reload")})`}, settled in ${round(trip.elapsed)} ms`,
  );
}

async function firstCardsAfterNavigation(app, games, rounds) {
  const times = [];
  for (let i = 0; i < rounds; i++) {
    await app.session.navigate("korvane://localhost/");
    times.push(await cardsAfterNavigation(app.session));
    await settled(app.session);
  }
  if (games === 40) baseline.navigation = median(times);
  console.log(
    `${games} games: first cards after navigating to "/": median ${round(median(times))} ms, worst ` +
      `${round(Math.max(...times))} ms of ${rounds}` +
      `${games === 20000 ? ` (target <= 300 ms${vsBaseline("navigation")})` : ""}` +
      `${games === 40 ? "" : ratioToBaseline("navigation", median(times), 1.2)}`,
  );
}

// RSS after 50 trips library → Statistiques → library against the RSS after the first one, from a fresh start.
async function measureTrips(app, games, trips) {
  await app.restart();
  await app.session.command("POST", "/timeouts", { script: 600000 });
  await settled(app.session);
  await tripToStatistics(app.session);
  const program = app.programPid();
  const first = residentMiB(program);
  const back = [];
  for (let i = 1; i < trips; i++) back.push((await tripToStatistics(app.session)).cards);
  const last = residentMiB(program);
  console.log(`${games} games: first cards when coming back to the library: median ${round(median(back))} ms`);
  console.log(
    `${games} games: resident memory after ${trips} trips library → Statistiques → library ` +
      `${Math.round(last)} MiB, after 1 trip ${Math.round(first)} MiB: ratio ${(last / first).toFixed(2)}x ` +
      "(target <= 1.1x)",
  );
}

// `--only=frames,choices` takes those measures alone (of navigation, filters, frames, reload, choices,
// trips), `--sizes=40,50000` at those library sizes alone (40 first: the others' baseline).
const option = (name, all) =>
  process.argv
    .find((arg) => arg.startsWith(`--${name}=`))
    ?.slice(name.length + 3)
    .split(",") ?? all;
const measures = new Set(option("only", ["navigation", "filters", "frames", "reload", "choices", "trips"]));
const sizes = option("sizes", ["40", "20000", "50000"]).map(Number);

const app = await Korvane.launch();
try {
  await app.session.command("POST", "/timeouts", { script: 600000 });
  const romsFolder = join(app.dataHome, "roms");
  mkdirSync(romsFolder);
  await call(app.session, "update_setting", { key: "roms_folder", value: romsFolder }); // else: the setup screen
  console.log(`load average at the start: ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);

  for (const games of sizes) {
    fillLibrary(app, games);
    if (games === 40) await makeCollection(app.session);
    await app.session.navigate("korvane://localhost/"); // the page reads the library filled behind it
    await settled(app.session);
    if (measures.has("navigation")) await firstCardsAfterNavigation(app, games, 5);
    // Filters before frames: the 20 whole lists that step reads leave the page's heap full of garbage, whose
    // collection would fall in the frames of the filters measured after it.
    if (measures.has("filters")) await measureFilters(app.session, games, 3);
    if (measures.has("frames")) await measureFrames(app.session, games);
    if (measures.has("reload")) await measureReload(app, games);
    if (measures.has("choices")) await measureEarlyChoices(app, games, 3);
  }
  if (measures.has("trips")) await measureTrips(app, 50000, 50);
  console.log(`load average at the end: ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
} finally {
  await app.close();
}
