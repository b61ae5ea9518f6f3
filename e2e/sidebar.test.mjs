// The library sidebar in the real window: console filters, a collection's view and the import of a ROM
// chosen in the open dialog (answered by the test hook).
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { Korvane } from "./harness.mjs";
import { call } from "./page_calls.mjs";

let app;
let session;
let sourceFolder;

const pressNav = (label) =>
  session.execute(
    `const button = [...document.querySelectorAll('nav button')].find((b) => b.getAttribute('aria-label') === arguments[0]
     || b.textContent.trim() === arguments[0]);
   if (!button) return false;
   button.click();
   return true;`,
    [label],
  );

const hasNavLabel = (label) =>
  `return [...document.querySelectorAll('nav button')].some((b) => b.getAttribute('aria-label') === ${JSON.stringify(label)});`;

const cardsAre = (names) =>
  `return JSON.stringify([...document.querySelectorAll('main [role="button"][aria-label^="Jouer à "]')]
     .map((card) => card.getAttribute('aria-label').slice(8))) === ${JSON.stringify(JSON.stringify(names))};`;

before(async () => {
  sourceFolder = mkdtempSync(join(tmpdir(), "korvane-e2e-import-"));
  const chosen = join(sourceFolder, "Delta Force.nes");
  writeFileSync(chosen, Buffer.alloc(4096, 9));
  app = await Korvane.launch({ env: { KORVANE_E2E_DIALOG_ANSWER: JSON.stringify([chosen]) } });
  session = app.session;
  const romsFolder = join(app.dataHome, "roms");
  mkdirSync(romsFolder);
  writeFileSync(join(romsFolder, "Alpha Quest.sfc"), Buffer.alloc(4096, 1));
  writeFileSync(join(romsFolder, "Beta Run.gba"), Buffer.alloc(4096, 2));
  await call(session, "update_setting", { key: "roms_folder", value: romsFolder });
  assert.equal((await call(session, "scan_folder", { path: romsFolder })).newly_added, 2);
  const alpha = (await call(session, "get_all_games")).find((game) => game.name === "Alpha Quest");
  await call(session, "create_collection", { name: "RPG", icon: "📁" });
  const [rpg] = await call(session, "list_collections");
  await call(session, "add_game_to_collection", { collectionId: rpg.id, gameId: alpha.id });
  await call(session, "toggle_favorite", { gameId: alpha.id });
  await session.navigate("korvane://localhost/");
  await session.ready();
});

after(async () => {
  await app?.close();
  if (sourceFolder) rmSync(sourceFolder, { recursive: true, force: true });
});

test("the sidebar filters by console, shows a collection and imports a chosen ROM", async () => {
  await session.waitFor(hasNavLabel("Toutes — 2 jeux"));
  assert.equal(await session.execute(hasNavLabel("SNES — 1 jeu")), true);
  assert.equal(
    await session.execute("return document.querySelector('nav section[aria-label=\"Favoris\"]')?.textContent;"),
    "Favoris♥Alpha Quest",
  );

  assert.equal(await pressNav("GBA — 1 jeu"), true);
  await session.waitFor(cardsAre(["Beta Run"]));
  assert.equal(await pressNav("RPG — 1 jeu"), true);
  await session.waitFor(cardsAre(["Alpha Quest"]));

  assert.equal(await pressNav("Ajouter"), true);
  await session.waitFor("return document.body.textContent.includes('1 jeu importé');");
  await session.waitFor(hasNavLabel("NES — 1 jeu"));
  assert.equal(await session.execute(hasNavLabel("Toutes — 3 jeux")), true);
  assert.equal(existsSync(join(app.dataHome, "roms", "NES", "Delta Force.nes")), true);
  await new Promise((done) => setTimeout(done, 600));
  await session.screenshot("library-sidebar.png");
});
