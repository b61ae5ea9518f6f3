// How the library screen loads, in the real window: a library the back end cannot read is an error with no
// count and no control over it; a large library shows its first screenful before the whole list has arrived,
// and coming back to it from another screen reloads it only when it changed. The tests share one program run.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { Korvane, libraryFile, sqlite3 } from "./harness.mjs";
import { call, pageText, sleep } from "./page_calls.mjs";

let app;
let session;

const database = (sql) => sqlite3(libraryFile(app), sql);
const firstCard = `document.querySelector('main [role="button"][aria-label^="Jouer à "]')`;
const gridBusy = `document.querySelector('[data-testid="grid-area"]')?.getAttribute('aria-busy')`;
const settle = () => sleep(600);
// Every game with a metadata row: the cover search, which finds nothing here, then changes nothing.
const withMetadata =
  "INSERT INTO metadata (game_id, title) SELECT id, name FROM games WHERE id NOT IN (SELECT game_id FROM metadata);";

// Goes to the statistics screen and back; answers whether the library screen reloaded meanwhile.
const tripToStatistics = async () => {
  const answer = await session.executeAsync(`
    const nextFrame = () => new Promise((frame) => requestAnimationFrame(frame));
    [...document.querySelectorAll("nav button")].find((button) => button.textContent === "Statistiques").click();
    while (${firstCard}) await nextFrame();
    history.back();
    let reloaded = false;
    const until = performance.now() + 1500;
    while (performance.now() < until || ${gridBusy} !== "false" || !${firstCard}) {
      reloaded ||= ${gridBusy} === "true";
      await nextFrame();
    }
    return reloaded;`);
  assert.equal(answer.ok, true, JSON.stringify(answer.error));
  return answer.value;
};

before(async () => {
  app = await Korvane.launch();
  session = app.session;
  await session.command("POST", "/timeouts", { script: 120000 });
  const romsFolder = join(app.dataHome, "roms");
  mkdirSync(romsFolder);
  await call(session, "update_setting", { key: "roms_folder", value: romsFolder });
});

after(async () => {
  await app?.close();
});

test("a library that cannot be read is an error, with no count and no control over it, until a retry reads it", async () => {
  // Another program wrote a console that is no text: the whole list cannot be read.
  database(`INSERT INTO games (name, file_path, console_id, added_at) VALUES
              ('Alpha', '/roms/a.sfc', 'snes', 't'), ('Beta', '/roms/b.sfc', X'FF', 't'), ('Gamma', '/roms/c.gba', 'gba', 't');
            ${withMetadata}`);
  await session.navigate("korvane://localhost/");
  await session.ready();
  await session.waitFor("return !!document.querySelector('[role=\"alert\"]');");
  const state = await session.execute(`
    const nav = document.querySelector('nav[aria-label="Navigation principale"]');
    const consoles = [...nav.querySelectorAll('button')].filter((b) => !b.closest('section') && b.querySelector('[aria-hidden]'));
    return {
      alert: document.querySelector('[role="alert"]').textContent,
      consoles: consoles.map((b) => [b.getAttribute('aria-label'), b.disabled]),
      search: document.querySelector('input[aria-label="Rechercher un jeu"]').disabled,
      sort: document.querySelector('select[aria-label="Trier par"]').disabled,
      filters: [...document.querySelectorAll('main header button')].map((b) => [b.textContent.trim(), b.disabled]),
    };`);
  assert.match(state.alert, /Impossible de charger la bibliothèque/);
  assert.match(state.alert, /Erreur collect game index : /);
  assert.deepEqual(state.consoles, [["Toutes", true]]);
  assert.equal(state.search, true);
  assert.equal(state.sort, true);
  assert.ok(
    state.filters.length >= 2 && state.filters.every(([, disabled]) => disabled),
    JSON.stringify(state.filters),
  );
  assert.doesNotMatch(await pageText(session), /0 jeux?\b/);
  await settle();
  await session.screenshot("library-unreadable.png");

  database("UPDATE games SET console_id = 'snes' WHERE name = 'Beta'");
  await session.execute(
    "[...document.querySelectorAll('[role=\"alert\"] button')].find((b) => b.textContent.includes('Réessayer')).click();",
  );
  await session.waitFor(
    'return document.querySelectorAll(\'main [role="button"][aria-label^="Jouer à "]\').length === 3;',
  );
  const text = await pageText(session);
  assert.match(text, /3 jeux/);
  assert.equal(
    await session.execute(
      "return !!document.querySelector('nav button[aria-label=\"Toutes — 3 jeux\"]:not([disabled])');",
    ),
    true,
  );
  assert.equal(
    await session.execute("return document.querySelector('input[aria-label=\"Rechercher un jeu\"]').disabled;"),
    false,
  );
});

test("a large library shows its first screenful before the whole list, and is not reloaded unchanged", async () => {
  database(`
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
    INSERT INTO games (name, file_path, console_id, added_at)
      SELECT printf('Game %05d', (i * 7919) % 20000), printf('/roms/many/%05d.sfc', i), 'snes', 't' FROM n;
    ${withMetadata}`);
  await session.navigate("korvane://localhost/");
  const first = await session.executeAsync(`
    const nextFrame = () => new Promise((frame) => requestAnimationFrame(frame));
    while (!${firstCard}) await nextFrame();
    const seen = { busy: ${gridBusy}, card: ${firstCard}.getAttribute('aria-label'), text: document.body.innerText };
    while (${gridBusy} !== "false") await nextFrame();
    return { ...seen, after: ${firstCard}.getAttribute('aria-label') };`);
  assert.equal(first.ok, true, JSON.stringify(first.error));
  assert.equal(first.value.busy, "true"); // drawn while the whole list was still on its way
  assert.equal(first.value.card, "Jouer à Alpha");
  assert.match(first.value.text, /20003 jeux/);
  assert.match(first.value.text, /Toutes\s+20003/);
  assert.equal(first.value.after, "Jouer à Alpha");
  await settle();
  await session.screenshot("library-large.png");

  assert.equal(await tripToStatistics(), false);
  database("UPDATE metadata SET title = 'Aardvark' WHERE title = 'Alpha'");
  assert.equal(await tripToStatistics(), true);
  assert.equal(await session.execute(`return ${firstCard}.getAttribute('aria-label');`), "Jouer à Aardvark");
});
