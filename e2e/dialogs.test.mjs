// The native open and save dialogs, answered by typing into them as a user would.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, test } from "node:test";

import { Korvane, waitFor } from "./harness.mjs";

let app;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

// Opens a dialog from the page, waits for its window to show, sends `keys` to it and answers the page's result.
// Keys sent while a loaded machine has not yet made the dialog ready for them are lost and leave it open: then it
// is closed and opened again, a few times.
async function answerDialog(command, options, keys) {
  const session = app.session;
  for (let attempt = 1; ; attempt++) {
    await session.execute(
      "window.__answer = { pending: true };" +
        "window.__KORVANE__.invoke(arguments[0], { options: arguments[1] }).then(" +
        "(value) => { window.__answer = { ok: true, value }; }, (error) => { window.__answer = { ok: false, error }; });",
      [command, options],
    );
    app.pointerAndKeys("search", "--sync", "--onlyvisible", "--name", options.title);
    for (const key of keys) {
      app.pointerAndKeys("search", "--onlyvisible", "--name", options.title, "windowfocus", "--sync", ...key);
      await new Promise((done) => setTimeout(done, 300));
    }
    const settled = () => session.execute("return !window.__answer.pending;");
    const answered = await waitFor(settled, "the dialog's answer", 10000).catch(() => false);
    if (answered || attempt === 3) break;
    app.pointerAndKeys("search", "--onlyvisible", "--name", options.title, "windowfocus", "--sync", "key", "Escape");
    await session.waitFor("return !window.__answer.pending;");
  }
  await session.waitFor("return !window.__answer.pending;");
  return session.execute("return window.__answer;");
}

test("the open and save dialogs answer a chosen path or null", async () => {
  app = await Korvane.launch();
  const rom = join(app.dataHome, "Super Metroid.sfc");
  writeFileSync(rom, "rom");
  // The location field first, then the path: typing "/" alone opens the field but may lose the next keys.
  const typePath = (path) => [
    ["key", "ctrl+l"],
    ["type", "--delay", "20", path],
  ];

  const chosen = await answerDialog(
    "plugin:dialog|open",
    { title: "Choisir une ROM", multiple: false, filters: [{ name: "ROMs", extensions: ["sfc", "smc"] }] },
    [...typePath(rom), ["key", "Return"]],
  );
  assert.deepEqual(chosen, { ok: true, value: rom });

  const several = await answerDialog("plugin:dialog|open", { title: "Importer des ROMs", multiple: true }, [
    ...typePath(rom),
    ["key", "Return"],
  ]);
  assert.deepEqual(several, { ok: true, value: [rom] });

  const cancelled = await answerDialog("plugin:dialog|open", { title: "Choisir un dossier", directory: true }, [
    ["key", "Escape"],
  ]);
  assert.deepEqual(cancelled, { ok: true, value: null });

  const saved = await answerDialog(
    "plugin:dialog|save",
    {
      title: "Exporter la bibliothèque",
      defaultPath: join(app.dataHome, "korvane-backup.json"),
      filters: [{ name: "JSON", extensions: ["json"] }],
    },
    [["key", "Return"]],
  );
  assert.deepEqual(saved, { ok: true, value: join(app.dataHome, "korvane-backup.json") });
});
