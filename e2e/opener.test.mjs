// Outside addresses leave the page only through the system's default handler, here a recording stand-in.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, test } from "node:test";

import { Korvane, waitFor } from "./harness.mjs";

let app;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

// Makes a recording program the default handler of web, mail and telephone addresses; answers the record's path.
function installRecordingHandler(dataHome) {
  const record = join(dataHome, "opened.txt");
  const program = join(dataHome, "record-open");
  writeFileSync(program, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  chmodSync(program, 0o755);
  const schemes = ["http", "https", "mailto", "tel"].map((scheme) => `x-scheme-handler/${scheme}`);
  mkdirSync(join(dataHome, "applications"), { recursive: true });
  writeFileSync(
    join(dataHome, "applications", "record-open.desktop"),
    `[Desktop Entry]\nType=Application\nName=Record\nExec=${program} %u\nMimeType=${schemes.join(";")};\n`,
  );
  mkdirSync(join(dataHome, ".config"), { recursive: true });
  writeFileSync(
    join(dataHome, ".config", "mimeapps.list"),
    `[Default Applications]\n${schemes.map((type) => `${type}=record-open.desktop`).join("\n")}\n`,
  );
  return record;
}

const opened = (record) => (existsSync(record) ? readFileSync(record, "utf8").trim().split("\n") : []);

test("allowed addresses open with the default handler, from a call, a link or a new-window request", async () => {
  app = await Korvane.launch();
  const record = installRecordingHandler(app.dataHome);
  const session = app.session;

  const answer = await session.executeAsync(
    "return await window.__KORVANE__.invoke('plugin:shell|open', { path: 'https://rawg.invalid/apidocs' });",
  );
  assert.deepEqual(answer, { ok: true, value: null });

  await session.execute(`const link = document.createElement("a");
    link.href = "mailto:support@korvane.invalid"; link.target = "_blank";
    link.append(document.createElement("span"));
    document.body.append(link);
    link.firstChild.click();`);
  // New-window requests from the page's code, made on a user's click.
  await session.execute(`for (const [id, address] of [["update", "https://korvane.invalid/update"],
                                                      ["file", "file:///etc/passwd"]]) {
      const button = document.createElement("button");
      button.id = id; button.textContent = id;
      button.onclick = () => window.open(address, "_blank");
      document.body.prepend(button);
    }`);
  for (const id of ["file", "update"]) {
    const element = await session.command("POST", "/element", { using: "css selector", value: `#${id}` });
    await session.command("POST", `/element/${Object.values(element)[0]}/click`, {});
  }

  // The file address was asked for before the last web one: once all three are recorded, it would be too.
  await waitFor(() => opened(record).length >= 3, "the handler to record the addresses");
  assert.deepEqual(opened(record).sort(), [
    "https://korvane.invalid/update",
    "https://rawg.invalid/apidocs",
    "mailto:support@korvane.invalid",
  ]);
  assert.match(await session.url(), /^korvane:\/\/localhost\//);
});
