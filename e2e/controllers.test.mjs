// Pads in the real window: notices, hints bar and focus moves from pad actions, and the controller mapping
// page against the real back end. No pad can be plugged in here, so the gamepad thread's events are handed
// to the page through the shell's own event entry point.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Korvane, sqlite3 } from "./harness.mjs";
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
const sql = (statement) => sqlite3(database(), statement);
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
  return clickAt(box);
}

// A real pointer click at `point` of the page; answers the text of the element that the click reached.
async function clickAt(point) {
  const window = await session.command("GET", "/window/rect");
  app.clickOnScreen({ x: window.x + point.x, y: window.y + point.y });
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

// Deletes the game of the open panel from the list, its "De la liste" button pressed as a key press would.
async function deleteFromListInPanel() {
  await session.execute(
    "[...document.querySelectorAll('aside button')].find((b) => b.innerText.trim() === 'Supprimer').click();",
  );
  await session.execute(`const button = [...document.querySelectorAll('aside button')].find((b) => b.innerText.trim() === 'De la liste');
    button.focus();
    button.click();`);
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
      "return document.querySelector('[aria-label=\"Raccourcis manette\"]').innerText.replace(/\\s+/g, ' ').trim();",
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

test("a pad notice coming and going moves no control: a real click where a button was before lands on it", async () => {
  await navigateInPage("/");
  await session.execute("document.querySelector('main [aria-label=\"Jouer à Beta Run\"]').click();");
  await eventually(
    () => session.execute("return !!document.querySelector('aside[aria-label=\"Détails de Beta Run\"]');"),
    "the panel",
  );
  await sleep(400); // the panel has slid in
  const boxOf = `const button = [...document.querySelectorAll('aside button')].find((b) => b.innerText.trim() === 'Supprimer');
    const box = button.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };`;
  const noticeShown = () =>
    session.execute("return !!document.querySelector('[data-testid=notice-strip] [role=alert]');");
  // A first pad brings the hints bar; once its notice is gone, a second pad's notice comes over the same screen.
  await connectPad(() => session.execute(hintsBarShown), "the hints bar");
  await eventually(async () => !(await noticeShown()), "the first notice to go", 6000);
  const before = await session.execute(boxOf);
  const SECOND = { ...PAD, guid: "e2e-pad-2", name: "Second pad" };
  await emit("controller_connected", SECOND);
  await eventually(noticeShown, "the second pad's notice");
  assert.deepEqual(await session.execute(boxOf), before);
  await session.screenshot("controllers-notice-strip.png");

  await session.execute(`window.__clicked = null;
    document.addEventListener("click", (event) => { window.__clicked = event.target; }, { capture: true, once: true });`);
  assert.equal(await clickAt(before), "Supprimer");
  await eventually(async () => !(await noticeShown()), "the notice to go", 6000);
  const question = `const button = [...document.querySelectorAll('aside button')].find((b) => b.innerText.trim() === 'Annuler');
    const box = button.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };`;
  const cancelBox = await session.execute(question);
  await emit("controller_disconnected", { guid: SECOND.guid });
  await eventually(noticeShown, "the disconnection notice");
  assert.deepEqual(await session.execute(question), cancelBox);
  // The last pad leaving takes the hints bar away: "Annuler" stays where the pointer is, and the click lands on it.
  await emit("controller_disconnected", { guid: PAD.guid });
  await eventually(async () => !(await session.execute(hintsBarShown)), "the hints bar to go");
  assert.deepEqual(await session.execute(question), cancelBox);
  await session.execute(`window.__clicked = null;
    document.addEventListener("click", (event) => { window.__clicked = event.target; }, { capture: true, once: true });`);
  assert.equal(await clickAt(cancelBox), "Annuler");
  assert.equal(sql("SELECT COUNT(*) FROM games WHERE name = 'Beta Run';"), "1");
  app.pointerAndKeys("key", "Escape");
});

test("the filter buttons act only where the hints bar offers them: not on the settings nor the statistics", async () => {
  await navigateInPage("/");
  await connectPad(() => session.execute(hintsBarShown), "the hints bar");
  const currentFilter = () =>
    session.execute("return document.querySelector('nav button[aria-current=page]')?.innerText.replace(/\\s+/g, ' ');");
  const onLibrary = await currentFilter();
  assert.match(onLibrary, /Toutes/);
  for (const path of ["/settings", "/stats"]) {
    await navigateInPage(path);
    await emit("controller_input", { action: "filter_next", button: "RightShoulder", value: 1 });
    await emit("controller_input", { action: "filter_prev", button: "LeftShoulder", value: 1 });
    await emit("controller_input", { action: "filter_prev", button: "LeftShoulder", value: 1 });
  }
  await navigateInPage("/");
  await eventually(async () => (await currentFilter()) !== undefined, "the library's sidebar");
  assert.equal(await currentFilter(), onLibrary);
  await emit("controller_input", { action: "filter_next", button: "RightShoulder", value: 1 });
  await eventually(async () => (await currentFilter()) !== onLibrary, "the next filter on the library");
  await emit("controller_input", { action: "filter_prev", button: "LeftShoulder", value: 1 });
  await eventually(async () => (await currentFilter()) === onLibrary, "the filter back");
  await emit("controller_disconnected", { guid: PAD.guid });
});

test("in the join form, A on a game takes focus on to Rejoindre, as the hints bar says", async () => {
  await navigateInPage("/multiplayer");
  await connectPad(() => session.execute(hintsBarShown), "the hints bar");
  await session.execute(
    "[...document.querySelectorAll('button')].find((b) => b.innerText.includes('Rejoindre une partie')).click();",
  );
  await eventually(
    () => session.execute("return document.querySelectorAll('[data-pad-confirm-hint]').length === 3;"),
    "the games of the join form",
  );
  await session.execute(`const field = document.querySelector('input[placeholder="25.x.x.x"]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, '127.0.0.1');
    field.dispatchEvent(new Event('input', { bubbles: true }));
    document.querySelector('[data-pad-confirm-hint]').focus();`);
  const hints = () =>
    session.execute(
      "return document.querySelector('[aria-label=\"Raccourcis manette\"]').innerText.replace(/\\s+/g, ' ').trim();",
    );
  await eventually(async () => (await hints()).startsWith("A Choisir, puis Rejoindre"), "the join hint");
  await emit("controller_input", { action: "action_confirm", button: "South", value: 1 });
  await eventually(async () => (await activeText()) === "Rejoindre", "focus on Rejoindre after one press");
  await session.screenshot("controllers-join-form.png");
  await emit("controller_disconnected", { guid: PAD.guid });
});

const focusedLabel = () => session.execute("return document.activeElement?.getAttribute('aria-label') ?? null;");
const panelOpen = () => session.execute("return !!document.querySelector('aside[aria-label^=\"Détails de\"]');");
// The grid spans its whole area again once the panel beside it is gone.
const gridLaidOut = () =>
  session.execute(`const area = document.querySelector('[data-testid=grid-area]');
    return !document.querySelector('aside') && area.firstElementChild?.offsetWidth === area.clientWidth;`);

test("above 100 games focus goes back to its card after the panel, and on to a neighbour after a delete", async () => {
  const roms = join(app.dataHome, "many");
  mkdirSync(roms);
  for (let i = 0; i < 101; i++)
    writeFileSync(join(roms, `Zeta ${String(i).padStart(3, "0")}.gb`), Buffer.alloc(2048, i + 10));
  await call(session, "scan_folder", { path: roms });
  await navigateInPage("/settings");
  await navigateInPage("/");
  await eventually(() => session.execute("return document.body.innerText.includes('104 jeux');"), "the large grid");
  focusWindow();

  await session.execute("document.querySelector('main [aria-label=\"Jouer à Alpha Quest\"]').focus();");
  app.pointerAndKeys("key", "Return");
  await eventually(panelOpen, "the panel");
  app.pointerAndKeys("key", "Escape");
  await eventually(gridLaidOut, "the grid laid out without the panel");
  await eventually(async () => (await focusedLabel()) === "Jouer à Alpha Quest", "focus back on its card");

  await session.execute("document.querySelector('main [aria-label=\"Jouer à Beta Run\"]').focus();");
  app.pointerAndKeys("key", "Return");
  await eventually(panelOpen, "the panel of Beta Run");
  await deleteFromListInPanel();
  await eventually(gridLaidOut, "the grid without the deleted game's panel");
  await eventually(async () => (await focusedLabel()) === "Jouer à Gamma", "focus on the neighbouring card");
  assert.equal(await session.execute("return document.body.innerText.includes('103 jeux');"), true);
});

test("with 300 games focus follows its game through the panel, a delete, a reload that shifts the list and pad A then B", async () => {
  const roms = join(app.dataHome, "more");
  mkdirSync(roms);
  for (let i = 101; i < 298; i++)
    writeFileSync(join(roms, `Zeta ${String(i).padStart(3, "0")}.gb`), Buffer.from(`more ${i}`.padEnd(2048)));
  await call(session, "scan_folder", { path: roms });
  await navigateInPage("/settings");
  await navigateInPage("/");
  await eventually(() => session.execute("return document.body.innerText.includes('300 jeux');"), "300 games");
  focusWindow();
  // Scrolls the grid until the card is drawn, then gives it focus as a key press would.
  const focusCard = (label) =>
    eventually(
      () =>
        session.execute(
          `const card = document.querySelector('main [aria-label="' + arguments[0] + '"]');
          const scroller = document.querySelector('[data-testid=grid-area]').firstElementChild;
          if (!card) { scroller.scrollTop += scroller.clientHeight / 2; return false; }
          card.scrollIntoView({ block: 'nearest' });
          card.focus({ focusVisible: true });
          return document.activeElement === card;`,
          [label],
        ),
      `the card ${label}`,
    );
  const throughPanel = async (label, open, close) => {
    await focusCard(label);
    open();
    await eventually(panelOpen, `the panel of ${label}`);
    close();
    await eventually(gridLaidOut, "the grid laid out without the panel");
    await eventually(async () => (await focusedLabel()) === label, `focus back on ${label}`);
  };
  const enter = () => app.pointerAndKeys("key", "Return");
  const escape = () => app.pointerAndKeys("key", "Escape");
  // Card 7 changes its cell when the grid goes from 3 columns to 5; card 137's row leaves the drawn ones.
  await throughPanel("Jouer à Zeta 003", enter, escape);
  await throughPanel("Jouer à Zeta 133", enter, escape);
  await connectPad(() => session.execute(hintsBarShown), "the hints bar");
  const pad = (action, button) => () => emit("controller_input", { action, button, value: 1 });
  await throughPanel("Jouer à Zeta 180", pad("action_confirm", "South"), pad("action_back", "East"));

  await focusCard("Jouer à Zeta 200");
  enter();
  await eventually(panelOpen, "the panel of Zeta 200");
  await deleteFromListInPanel();
  await eventually(gridLaidOut, "the grid without the deleted game's panel");
  await eventually(async () => (await focusedLabel()) === "Jouer à Zeta 201", "focus on the neighbouring card");

  // A game put in the watched folder, named to come first, reloads the list in place and shifts every card by one.
  await call(session, "start_roms_watcher");
  writeFileSync(join(app.dataHome, "roms", "Aaa First.gb"), Buffer.from("first".padEnd(2048)));
  await eventually(
    () => sql("SELECT COUNT(*) FROM games WHERE name = 'Aaa First';") === "1",
    "the game imported",
    30000,
  );
  await eventually(() => session.execute("return document.body.innerText.includes('300 jeux');"), "the shifted list");
  await eventually(async () => (await focusedLabel()) === "Jouer à Zeta 201", "focus kept on its game");
  await emit("controller_disconnected", { guid: PAD.guid });
});
