// The library screen while it reloads and the detail panel with awkward records, in the real window:
// a file appearing in the game folder reloads the library without losing the grid or its scroll
// position; the panel wraps a long unbroken title, shows the placeholder for a cover that cannot be
// decoded, starts each game at its top and leads to online play. The tests share one program run.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { coverFolder } from "./faults.mjs";
import { Korvane, libraryFile, sqlite3 } from "./harness.mjs";
import { call, sleep } from "./page_calls.mjs";

const LONG_NAME = `Supercalifragilistic${"X".repeat(90)}`;
const GAME_COUNT = 48;

let app;
let session;
let romsFolder;

const settle = () => sleep(600);
const gridScroller = "document.querySelector('[data-testid=\"grid-area\"]').firstElementChild";

function database(sql) {
  sqlite3(libraryFile(app), sql);
}

const openPanel = async (title) => {
  const clicked = await session.execute(
    `const card = [...document.querySelectorAll('main [role="button"]')]
       .find((element) => element.getAttribute('aria-label') === arguments[0]);
     card?.click();
     return !!card;`,
    [`Jouer à ${title}`],
  );
  assert.equal(clicked, true, `card of ${title}`);
  await session.waitFor('return !!document.querySelector(`aside[aria-label="Détails de ${arguments[0]}"]`);', [title]);
};

before(async () => {
  app = await Korvane.launch();
  session = app.session;
  romsFolder = join(app.dataHome, "roms");
  mkdirSync(romsFolder);
  for (let i = 1; i <= GAME_COUNT; i++)
    writeFileSync(join(romsFolder, `Game ${String(i).padStart(2, "0")}.sfc`), Buffer.alloc(512, i));
  writeFileSync(join(romsFolder, `${LONG_NAME}.gba`), Buffer.alloc(512, 200));
  await call(session, "update_setting", { key: "roms_folder", value: romsFolder });
  await call(session, "scan_folder", { path: romsFolder });
  const games = await call(session, "get_all_games");
  const first = games.find((game) => game.name === "Game 01");
  // A multiplayer record and a cover file the web view cannot decode. The program's cover search may have given
  // the game a row of its own meanwhile.
  database(
    `INSERT INTO metadata (game_id, title, has_multiplayer, max_players) VALUES (${first.id}, 'Game 01', 1, 2)
       ON CONFLICT (game_id) DO UPDATE SET title = excluded.title, has_multiplayer = 1, max_players = 2`,
  );
  mkdirSync(coverFolder(app), { recursive: true });
  writeFileSync(join(coverFolder(app), `${first.id}.webp`), "not an image at all");
  await session.navigate("korvane://localhost/");
  await session.ready();
  await session.waitFor(
    `return document.querySelectorAll('main [role="button"][aria-label^="Jouer à "]').length === ${GAME_COUNT + 1};`,
  );
});

after(async () => {
  await app?.close();
});

test("a game appearing in the folder reloads the library in place, keeping the grid and its scroll", async () => {
  await call(session, "start_roms_watcher");
  await session.execute(`
    const grid = ${gridScroller};
    grid.scrollTop = 900;
    window.__gridBefore = grid;
    window.__sawLoading = false;
    window.__loadingWatch = new MutationObserver(() => {
      if (document.body.textContent.includes('Chargement...')) window.__sawLoading = true;
    });
    window.__loadingWatch.observe(document.body, { childList: true, subtree: true, characterData: true });`);
  await sleep(300);
  const before = await session.execute(`return ${gridScroller}.scrollTop;`);
  assert.ok(before > 800, `scrolled to ${before}`);

  writeFileSync(join(romsFolder, "Zeta Arrives.sfc"), Buffer.alloc(512, 201));
  await session.waitFor("return document.body.textContent.includes('Zeta Arrives');", [], 20000);
  await session.waitFor(`return document.body.textContent.includes('${GAME_COUNT + 2} jeux');`);
  await settle();
  const after = await session.execute(`
    const grid = ${gridScroller};
    return { same: grid === window.__gridBefore, top: grid.scrollTop, sawLoading: window.__sawLoading };`);
  assert.deepEqual(after, { same: true, top: before, sawLoading: false });
  await session.screenshot("library-after-reload.png");
});

test("the panel wraps a long unbroken title and starts each game at its top", async () => {
  await openPanel(LONG_NAME);
  await settle();
  const scroller = "document.querySelector('aside [data-testid=\"detail-scroll\"]')";
  const widths = await session.execute(`const s = ${scroller}; return [s.scrollWidth, s.clientWidth];`);
  assert.ok(widths[0] <= widths[1], `panel content ${widths[0]} px wide in ${widths[1]} px`);
  await session.screenshot("panel-long-title.png");

  await session.execute(`${scroller}.scrollTop = 400;`);
  assert.ok((await session.execute(`return ${scroller}.scrollTop;`)) > 0, "the panel scrolls");
  // Notes whether the next game's cover ever reaches the page as an image.
  await session.execute(`window.__coverShown = false;
    new MutationObserver(() => { if (document.querySelector('aside img')) window.__coverShown = true; })
      .observe(document.querySelector('aside'), { childList: true, subtree: true, attributes: true });`);
  await openPanel("Game 01");
  await settle();
  assert.equal(await session.execute(`return ${scroller}.scrollTop;`), 0);
});

test("a cover that cannot be decoded shows the placeholder, not a broken image", async () => {
  const games = await call(session, "get_all_games");
  const first = games.find((game) => game.name === "Game 01");
  assert.match(await call(session, "get_artwork_data_url", { gameId: first.id }), /^data:image\/webp;base64,/);
  await session.waitFor("return window.__coverShown && !document.querySelector('aside img');");
  const placeholder = await session.execute(
    "return !!document.querySelector('aside [data-testid=\"detail-scroll\"]').firstElementChild.querySelector('svg');",
  );
  assert.equal(placeholder, true);
  await settle();
  await session.screenshot("panel-undecodable-cover.png");
});

test('"Jouer en ligne" opens online play with this game chosen for hosting', async () => {
  await session.execute("document.querySelector('aside button[aria-label=\"Jouer en ligne\"]').click();");
  await session.waitFor("return location.pathname === '/multiplayer';");
  await session.execute(
    "[...document.querySelectorAll('button')].find((b) => b.textContent.includes('Heberger une partie')).click();",
  );
  await session.waitFor("return location.pathname === '/multiplayer/create';");
  await session.waitFor(
    "return [...document.querySelectorAll('button[aria-pressed=\"true\"]')].some((b) => b.textContent.includes('Game 01'));",
  );
  assert.equal(
    await session.execute(
      "return [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Lancer la partie')).disabled;",
    ),
    false,
  );
  await settle();
  await session.screenshot("online-play-for-game.png");
});
