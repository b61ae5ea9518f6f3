// Hostile calls through the real page bridge: each is answered with a clear rejection and the program lives on.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { Korvane } from "./harness.mjs";
import { call } from "./page_calls.mjs";

let app;
before(async () => {
  app = await Korvane.launch();
});
after(async () => {
  await app?.close();
});

test("a text with a lone surrogate is rejected, not left unanswered", async () => {
  const answer = await app.session.executeAsync(
    "return await window.__KORVANE__.invoke('update_setting', { key: 'theme', value: 'a\\ud800b' });",
  );
  assert.deepEqual(answer, {
    ok: false,
    error: "Command update_setting refused: an argument text holds a lone UTF-16 surrogate",
  });
  const pair = await app.session.executeAsync(
    "return await window.__KORVANE__.invoke('update_setting', { key: 'theme', value: '\\ud83d\\ude00' });",
  );
  assert.equal(pair.ok, true, JSON.stringify(pair));
});

test("arguments nested past 128 levels are rejected in the bridge, forged ones a million deep too", async () => {
  const deep = (levels) => `let value = 1; for (let i = 0; i < ${levels}; i++) value = [value];`;
  for (const [command, args] of [
    ["save_controller_mapping", "{ guid: 'g', mapping: value }"],
    ["plugin:dialog|open", "{ options: value }"],
  ]) {
    const answer = await app.session.executeAsync(
      `${deep(5000)} return await window.__KORVANE__.invoke('${command}', ${args});`,
    );
    assert.deepEqual(answer, {
      ok: false,
      error: `Command ${command} refused: its arguments nest deeper than 128 levels`,
    });
  }
  await app.session.execute(
    "window.webkit.messageHandlers.korvane.postMessage('{\"args\":' + '['.repeat(1000000) + ']'.repeat(1000000) + '}');",
  );
  assert.equal(typeof (await call(app.session, "get_settings")), "object");
});
