// The online play pages in the real window: joining without RetroArch, hosting with a fake one.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Korvane } from "./harness.mjs";
import { call, goTo, pageText, scanGameFolder, sleep } from "./page_calls.mjs";

// Clicks the first button whose text contains `text`.
async function clickButton(session, text) {
  await session.waitFor("return [...document.querySelectorAll('button')].some((b) => b.innerText.includes(arguments[0]));",
    [text]);
  await session.execute("[...document.querySelectorAll('button')].find((b) => b.innerText.includes(arguments[0])).click();",
    [text]);
}

async function typeInto(session, selector, text) {
  const element = await session.command("POST", "/element", { using: "css selector", value: selector });
  await session.command("POST", `/element/${Object.values(element)[0]}/value`, { text });
}

// A RetroArch folder whose program records that it was started and exits.
function fakeRetroArch(folder) {
  mkdirSync(join(folder, "cores"), { recursive: true });
  writeFileSync(join(folder, "cores", "bsnes_mercury_balanced_libretro.so"), "core");
  writeFileSync(join(folder, "retroarch"), `#!/bin/sh\necho "$@" > "${join(folder, "started")}"\n`);
  chmodSync(join(folder, "retroarch"), 0o755);
}

let app;
let session;

before(async () => {
  app = await Korvane.launch();
  session = app.session;
  await scanGameFolder(app, { "Super Metroid.sfc": "snes rom", "Pikmin.iso": "not a netplay console" });
});

after(async () => {
  await app?.close();
});

test("joining shows the back end's refusal above the kept form", async () => {
  await goTo(session, "/multiplayer");
  await session.waitFor("return document.body.innerText.includes('Comment ca marche ?');");
  await clickButton(session, "Rejoindre une partie");
  await session.waitFor("return document.activeElement?.placeholder === '25.x.x.x';");
  await typeInto(session, "input[placeholder='25.x.x.x']", " 25.1.2.3 ");
  await clickButton(session, "Super Metroid");
  await clickButton(session, "Rejoindre");
  await session.waitFor("return !!document.querySelector('[role=alert]');");
  const shown = await session.execute("return document.querySelector('[role=alert]').innerText;");
  const metroid = (await call(session, "get_all_games")).find((game) => game.name === "Super Metroid");
  const refusal = await session.executeAsync(
    "try { await window.__KORVANE__.invoke('netplay_join', arguments[0]); return null; } catch (error) { return error; }",
    [{ hostIp: "25.1.2.3", hostPort: 55435, gameId: metroid.id }]);
  assert.ok(refusal.value, "the join was expected to be refused");
  assert.equal(shown.trim(), refusal.value);
  await sleep(300);
  await session.screenshot("multiplayer-join.png");
});

test("hosting with RetroArch starts it and shows the address to share", async () => {
  const retroarch = join(app.dataHome, "retroarch");
  fakeRetroArch(retroarch);
  await call(session, "update_setting", { key: "retroarch_path", value: retroarch });

  await goTo(session, "/multiplayer/create");
  await session.waitFor("return document.activeElement?.placeholder === 'Rechercher un jeu...';");
  await typeInto(session, "input[placeholder='Rechercher un jeu...']", "metroid");
  await clickButton(session, "Super Metroid");
  await clickButton(session, "Lancer la partie");
  await session.waitFor("return document.body.innerText.includes('Partie en cours !');");
  const address = await session.execute("return document.querySelector('[data-testid=host-address]').innerText;");
  assert.match(address, /:55435$/);
  assert.ok((await pageText(session)).includes("Jeu : Super Metroid"));
  for (let waited = 0; !existsSync(join(retroarch, "started")) && waited < 5000; waited += 100) await sleep(100);
  assert.match(readFileSync(join(retroarch, "started"), "utf8"), /--host --port 55435 --nick Host/);
  await sleep(300);
  await session.screenshot("multiplayer-host.png");
});
