// Pads in the real window: notices, hints bar and focus moves from pad actions, and the controller mapping
// page against the real back end. No pad can be plugged in here, so the gamepad thread's events are handed
// to the page through the shell's own event entry point.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Korvane } from "./harness.mjs";
import { call } from "./page_calls.mjs";

const PAD = { guid: "e2e-pad-1", name: "Xbox Wireless Controller", controller_type: "xbox" };
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

let app;
let session;

before(async () => {
  app = await Korvane.launch();
  session = app.session;
  // Pad presses count only while the window has focus.
  focusWindow();
});

after(async () => {
  await app?.close();
});

const database = () => join(app.dataHome, "Korvane", "db", "library.sqlite");
const sql = (statement) => execFileSync("sqlite3", ["-cmd", ".timeout 5000", database(), statement]).toString().trim();
const emit = (event, payload) =>
  session.execute("window.__KORVANE_IPC__.event(arguments[0], arguments[1]);", [event, payload]);
const hintsBarShown = "return !!document.querySelector('[aria-label=\"Raccourcis manette\"]');";
const pageText = () => session.execute("return document.body.textContent;");
const activeText = () => session.execute("return document.activeElement?.innerText?.trim() ?? null;");

async function eventually(check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// The page hears events only once its listening is confirmed by the back end, which after a navigation may
// be a moment after the page has drawn; the pad is announced again until the page shows `check`.
async function connectPad(check, what) {
  await eventually(async () => {
    await emit("controller_connected", PAD);
    return eventually(check, what, 1000).catch(() => false);
  }, what);
}

// Client-side navigation, as the interface's own links do it.
async function navigateInPage(path) {
  await session.execute(
    "history.pushState(null, '', arguments[0]); window.dispatchEvent(new PopStateEvent('popstate'));",
    [path],
  );
  await eventually(async () => new URL(await session.url()).pathname === path, path);
}

async function clickButton(text) {
  const element = await session.command("POST", "/element", {
    using: "xpath",
    value: `//button[normalize-space()='${text}']`,
  });
  await session.command("POST", `/element/${Object.values(element)[0]}/click`, {});
}

// Gives the program's window the keyboard focus, as a user's click on it would.
const focusWindow = () => app.pointerAndKeys("search", "--onlyvisible", "--name", "^Korvane$", "windowfocus", "--sync");

// A real pointer click at the centre of the element `find` (a function body answering it) once scrolled into
// view; answers the text of the element that the click reached.
async function realClick(find) {
  const box = await session.execute(
    `const element = (() => { ${find} })();
     element.scrollIntoView({ block: "end" });
     const box = element.getBoundingClientRect();
     window.__clicked = null;
     document.addEventListener("click", (event) => { window.__clicked = event.target; }, { capture: true, once: true });
     return { x: box.left + box.width / 2, y: box.top + box.height / 2 };`,
  );
  await sleep(300);
  const window = await session.command("GET", "/window/rect");
  app.pointerAndKeys(
    "mousemove",
    String(Math.round(window.x + box.x)),
    String(Math.round(window.y + box.y)),
    "click",
    "1",
  );
  return eventually(
    () => session.execute(`return window.__clicked?.closest("button, p")?.innerText.trim() ?? null;`),
    "the click to land",
  );
}

async function openMappingPage() {
  await session.navigate("korvane://localhost/settings/controllers");
  await session.ready();
  await eventually(async () => (await pageText()).includes("Connectées maintenant"), "the mapping page");
}

test("pad presses act while the window has focus, and confirm steps the language drop-down", async () => {
  assert.equal(await session.execute("return document.hasFocus();"), true);
  await session.navigate("korvane://localhost/settings");
  await session.ready();
  await eventually(
    () => session.execute("return !!document.querySelector('select[aria-label=\"Langue\"]');"),
    "the settings",
  );
  await connectPad(() => session.execute(hintsBarShown), "the hints bar");
  await session.execute("document.querySelector('select[aria-label=\"Langue\"]').focus();");
  await emit("controller_input", { action: "action_confirm", button: "South", value: 1 });
  await eventually(
    async () => (await call(session, "get_settings")).some(({ key, value }) => key === "language" && value === "en"),
    "the language saved",
  );
  assert.equal(await session.execute("return document.querySelector('select[aria-label=\"Langue\"]').value;"), "en");
  await emit("controller_disconnected", { guid: PAD.guid });
});

test("a pad coming shows its notice and the hints bar; going away shows the other notice", async () => {
  await openMappingPage();
  assert.match(await pageText(), /Aucune manette détectée/);
  await connectPad(async () => (await pageText()).includes("Manette détectée"), "the connect notice");
  const text = await pageText();
  assert.match(text, /Xbox • Connectée/);
  assert.match(text, /Sélectionner/);
  await sleep(400);
  await session.screenshot("controllers-connected.png");

  await emit("controller_disconnected", { guid: PAD.guid });
  await eventually(async () => (await pageText()).includes("Manette déconnectée"), "the disconnect notice");
  assert.match(await pageText(), /Aucune manette détectée/);
  await eventually(async () => !(await pageText()).includes("Manette d"), "the notices to go", 8000);
});

test("the D-pad moves focus between the page's controls, confirm clicks, and the editor keeps focus inside", async () => {
  await openMappingPage();
  await connectPad(async () => (await pageText()).includes("Reconfigurer"), "the pad's card");
  await session.execute(
    "[...document.querySelectorAll('button')].find((b) => b.innerText.trim() === 'Retour').focus();",
  );
  await emit("controller_input", { action: "navigation_down", button: "DPadDown", value: 1 });
  assert.equal(await activeText(), "Reconfigurer");
  await emit("controller_input", { action: "action_confirm", button: "South", value: 1 });
  await eventually(
    () => session.execute("return !!document.querySelector('[aria-label=\"Remapping manette\"]');"),
    "the editor",
  );
  const focusInEditor = "return !!document.activeElement?.closest('[aria-label=\"Remapping manette\"]');";
  for (let press = 0; press < 4; press++) {
    await emit("controller_input", { action: "navigation_up", button: "DPadUp", value: 1 });
    assert.equal(await session.execute(focusInEditor), true);
  }
  assert.equal(await session.execute("return document.activeElement.getAttribute('aria-label');"), "Fermer");
  await emit("controller_input", { action: "navigation_down", button: "DPadDown", value: 1 });
  await emit("controller_input", { action: "action_confirm", button: "South", value: 1 });
  await eventually(async () => (await pageText()).includes("Appuie sur un bouton..."), "a capture, not a way out");
  assert.match(await session.url(), /\/settings\/controllers$/);
  await emit("controller_input", { action: "action_secondary", button: "West", value: 1 });
  await sleep(600);
  await emit("controller_input", { action: "action_back", button: "East", value: 1 });
  await eventually(async () => !(await pageText()).includes("Reconfigurer les boutons"), "the editor to close");
});

test("a button captured for a role is saved to the pad's stored profile", async () => {
  await openMappingPage();
  sql(`INSERT OR IGNORE INTO controllers (guid, name, type) VALUES ('${PAD.guid}', '${PAD.name}', 'xbox');`);
  await session.execute("location.reload();");
  await sleep(300);
  await session.ready();
  await eventually(async () => (await pageText()).includes("Profils sauvegardés"), "the stored profile");
  await connectPad(async () => (await pageText()).includes("Reconfigurer"), "the pad's card");

  await clickButton("Reconfigurer");
  await clickButton("A / ✕");
  await eventually(async () => (await pageText()).includes("Appuie sur un bouton..."), "the capture");
  await emit("controller_input", { action: "navigation_up", button: "DPadUp", value: 1 });
  await emit("controller_input", { action: "action_secondary", button: "West", value: 1 });
  await eventually(async () => (await pageText()).includes("✓ X / □"), "the captured button");
  await sleep(200); // lets the window paint before it is photographed
  await session.screenshot("controllers-remap.png");
  await sleep(400);

  await clickButton("Sauvegarder");
  await eventually(async () => !(await pageText()).includes("Reconfigurer les boutons"), "the editor to close");
  const stored = JSON.parse(sql(`SELECT mapping_json FROM controllers WHERE guid = '${PAD.guid}';`));
  assert.deepEqual(stored, {
    confirm: "West",
    back: "East",
    favorite: "North",
    secondary: "West",
    menu: "Start",
    filter_prev: "LeftTrigger",
    filter_next: "RightTrigger",
  });
  await clickButton("Reconfigurer");
  await eventually(async () => (await pageText()).includes("Reconfigurer les boutons"), "the editor");
  assert.match(await pageText(), /Confirmer\s*X \/ □/);
  await sleep(300);
  await session.screenshot("controllers-saved.png");
});

test("with a pad connected, the library is drawn above the hints bar and real clicks reach the controls at the bottom", async () => {
  const roms = join(app.dataHome, "roms");
  mkdirSync(roms, { recursive: true });
  for (const [name, fill] of [
    ["Alpha Quest.sfc", 1],
    ["Beta Run.gba", 2],
    ["Gamma.sfc", 3],
  ])
    writeFileSync(join(roms, name), Buffer.alloc(4096, fill));
  await call(session, "update_setting", { key: "roms_folder", value: roms });
  await call(session, "scan_folder", { path: roms });
  await session.navigate("korvane://localhost/");
  await session.ready();
  await eventually(
    () => session.execute("return document.querySelectorAll('main [aria-label^=\"Jouer à \"]').length === 3;"),
    "the cards",
  );
  await connectPad(() => session.execute(hintsBarShown), "the hints bar");
  await emit("controller_input", { action: "navigation_right", button: "DPadRight", value: 1 });
  await emit("controller_input", { action: "navigation_down", button: "DPadDown", value: 1 });
  await sleep(3500); // the connect notice goes; the window paints the focused control
  await session.screenshot("controllers-library.png");

  await session.execute("document.querySelector('main [aria-label=\"Jouer à Alpha Quest\"]').click();");
  await eventually(
    () => session.execute("return !!document.querySelector('aside[aria-label^=\"Détails de\"]');"),
    "the panel",
  );
  await sleep(400);
  const deleteButton =
    "return [...document.querySelectorAll('aside button')].find((b) => b.innerText.trim() === 'Supprimer');";
  assert.equal(await realClick(deleteButton), "Supprimer");
  await eventually(async () => (await pageText()).includes("Supprimer ce jeu ?"), "the delete question");
  await session.screenshot("controllers-library-panel.png");

  assert.equal(await session.execute(hintsBarShown), true);
  const settingsLink =
    "return [...document.querySelectorAll('nav button')].find((b) => b.innerText.trim() === 'Paramètres');";
  assert.equal(await realClick(settingsLink), "Paramètres");
  await eventually(async () => (await session.url()).endsWith("/settings"), "the settings page");
  await sleep(400);
  const autoSave =
    "return [...document.querySelectorAll('nav p')].find((p) => p.innerText.trim() === 'Sauvegarde auto');";
  assert.equal(await realClick(autoSave), "Sauvegarde auto");
  assert.equal(await session.execute(hintsBarShown), true);
  await session.screenshot("controllers-settings.png");
  await emit("controller_disconnected", { guid: PAD.guid });
});

test("the pad's back button leaves a screen as its own back button does, and the hints name only what acts there", async () => {
  await connectPad(() => session.execute(hintsBarShown), "the hints bar");
  const hints = () =>
    session.execute(
      "return document.querySelector('[aria-label=\"Raccourcis manette\"]').innerText.replace(/\\s+/g, ' ');",
    );
  const back = async (from, to) => {
    await eventually(async () => (await session.url()).endsWith(from), `the screen ${from}`);
    await emit("controller_input", { action: "action_back", button: "East", value: 1 });
    await eventually(async () => new URL(await session.url()).pathname === to, `back from ${from} to ${to}`);
  };
  await navigateInPage("/");
  assert.equal(await hints(), "A Sélectionner B Retour Y Favori LB Filtres RB");
  for (const [path, parent] of [
    ["/stats", "/"],
    ["/settings", "/"],
    ["/multiplayer", "/"],
  ]) {
    await navigateInPage(path);
    assert.equal(await hints(), "A Sélectionner B Retour", path);
    await back(path, parent);
  }
  await navigateInPage("/settings");
  await navigateInPage("/settings/controllers");
  await back("/settings/controllers", "/settings");
  await navigateInPage("/multiplayer");
  await navigateInPage("/multiplayer/create");
  await back("/multiplayer/create", "/multiplayer");
});

test("with nothing focused a pad move picks the first game; Enter takes focus into its panel, Escape back; Y marks it", async () => {
  await navigateInPage("/");
  await eventually(
    () => session.execute("return document.querySelectorAll('main [data-game-id]').length === 3;"),
    "the cards",
  );
  focusWindow();
  await session.execute("document.activeElement?.blur();");
  await emit("controller_input", { action: "navigation_up", button: "DPadUp", value: 1 });
  const focused = () =>
    session.execute(`const element = document.activeElement;
    return { label: element.getAttribute('aria-label'), inPanel: !!element.closest('aside[aria-label^="Détails de"]'),
      ring: element.matches(':focus-visible') };`);
  assert.deepEqual(await focused(), { label: "Jouer à Alpha Quest", inPanel: false, ring: true });

  app.pointerAndKeys("key", "Return");
  await eventually(async () => (await focused()).inPanel, "focus in the panel");
  assert.deepEqual(await focused(), { label: "Jouer à Alpha Quest", inPanel: true, ring: true });
  // Focus taken into the sliding panel scrolls nothing aside.
  assert.deepEqual(
    await session.execute(`return [...document.querySelectorAll('*')]
    .filter((element) => element.scrollLeft !== 0).map((element) => element.className);`),
    [],
  );
  await sleep(400);
  await session.screenshot("controllers-panel-focus.png");
  app.pointerAndKeys("key", "Escape");
  await eventually(
    async () => !(await session.execute("return !!document.querySelector('aside[aria-label^=\"Détails de\"]');")),
    "the panel to close",
  );
  assert.deepEqual(await focused(), { label: "Jouer à Alpha Quest", inPanel: false, ring: true });

  const favourite = () => sql("SELECT is_favorite FROM games WHERE name = 'Alpha Quest';");
  const before = favourite();
  await emit("controller_input", { action: "action_favorite", button: "North", value: 1 });
  await eventually(() => favourite() !== before, "the favourite stored");
  await emit("controller_input", { action: "action_favorite", button: "North", value: 1 });
  await eventually(() => favourite() === before, "the favourite taken back");
  await emit("controller_disconnected", { guid: PAD.guid });
});
