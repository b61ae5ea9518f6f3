// The statistics page in the real window: figures after a real play session of a fake emulator.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Korvane } from "./harness.mjs";
import { call, goTo, pageText, scanGameFolder, untilLaunchIdle } from "./page_calls.mjs";

let app;
let session;

before(async () => {
  app = await Korvane.launch();
  session = app.session;
  await scanGameFolder(app, { "Super Metroid.sfc": "snes rom", "Tetris.gb": "gb rom" });
  const emulator = join(app.dataHome, "emulator.sh");
  writeFileSync(emulator, "#!/bin/sh\nsleep 2\n");
  chmodSync(emulator, 0o755);
  await call(session, "set_emulator_override", { consoleId: "snes", emulatorPath: emulator, extraArgs: "" });
});

after(async () => {
  await app?.close();
});

test("the statistics page shows the library, the play session and the top list", async () => {
  const [metroid] = (await call(session, "get_all_games")).filter((game) => game.console_id === "snes");
  await call(session, "launch_game", { gameId: metroid.id });
  await untilLaunchIdle(session);

  await goTo(session, "/stats");
  await session.waitFor(
    "return !document.querySelector('main[aria-busy=true]') && !!document.querySelector('main li');",
  );
  await session.settled();
  await session.screenshot("stats.png");
  const text = await pageText(session);
  assert.ok(text.includes("Statistiques"));

  const [played] = await call(session, "get_top_played_games", { limit: 10 });
  assert.equal(played.id, metroid.id);
  assert.ok(text.includes("1 sessions"), text);
  assert.ok(text.includes("50% de la bibliothèque"), text);
  assert.ok(text.includes("Jeu le plus joué"), text);
  assert.ok(text.includes("Super Metroid"), text);
  assert.ok(text.includes("Console favorite : Snes"), text);

  await session.execute("document.querySelector('[aria-label=\"Retour\"]').click();");
  await session.waitFor("return location.pathname === '/';");
});
