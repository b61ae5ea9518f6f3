// Answers too large to travel as script source reach the page whole, once each and in the order they were
// given, part by part through the answer channel's replies under a one-time ticket. A small answer is not held
// behind a large one's parts (the page script's own test fixes when it may pass one).
import assert from "node:assert/strict";
import { after, test } from "node:test";

import { Korvane, libraryFile, sqlite3 } from "./harness.mjs";

let app;
after(async () => {
  await app?.close();
});

test("a large game list arrives whole, after the one asked before it and with small answers free to pass", async () => {
  app = await Korvane.launch();
  sqlite3(
    libraryFile(app),
    `
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
    INSERT INTO games (name, file_path, file_hash, console_id, added_at)
      SELECT printf('Jeu %04d "é"', i), printf('/roms/jeu%04d.sfc', i), printf('%032x', i), 'snes',
             '2026-01-01T00:00:00+00:00' FROM n;
    INSERT INTO metadata (game_id, title, description)
      SELECT id, name, 'Une description' || char(10) || hex(randomblob(40)) FROM games;`,
  );
  const answer = await app.session.executeAsync(`
    const order = [];
    const call = (name, command) => window.__KORVANE__.invoke(command).then((value) => { order.push(name); return value; });
    const [first, settings, second] = await Promise.all(
      [call("first", "get_all_games"), call("settings", "get_settings"), call("second", "get_all_games")]);
    const unknown = await window.webkit.messageHandlers.korvaneAnswer.postMessage("unknown/0").then(
      () => "answered", (error) => String(error));
    return { order, first, second, settings: settings.length, unknown };`);
  assert.equal(answer.ok, true, JSON.stringify(answer.error));
  const { order, first, second, settings, unknown } = answer.value;
  assert.deepEqual(
    order.filter((name) => name !== "settings"),
    ["first", "second"],
  );
  assert.equal(order.length, 3);
  assert.equal(first.length, 3000); // more than one part
  assert.deepEqual(second, first);
  assert.deepEqual(
    first.map((game) => game.name),
    [...first.map((game) => game.name)].sort(),
  );
  assert.equal(first[0].name, 'Jeu 0001 "é"');
  assert.match(first[0].metadata.description, /^Une description\n[0-9A-F]{80}$/);
  assert.equal(settings, 9);
  assert.match(unknown, /no such answer/); // only a ticket given with an answer is served
});
