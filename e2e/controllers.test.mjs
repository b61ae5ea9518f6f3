// Pads in the real window: notices, hints bar and focus moves from pad actions, and the controller mapping
// page against the real back end. No pad can be plugged in here, so the gamepad thread's events are handed
// to the page through the shell's own event entry point.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";

const harness = await import("./harness.mjs").catch(() => null);
const skip = harness ? false : "no window harness in this tree";

const PAD = { guid: "e2e-pad-1", name: "Xbox Wireless Controller", controller_type: "xbox" };
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

let app;
let session;

before(async () => {
  if (!harness) return;
  app = await harness.Korvane.launch();
  session = app.session;
});

after(async () => {
  await app?.close();
});

const database = () => join(app.dataHome, "Korvane", "db", "library.sqlite");
const sql = (statement) =>
  execFileSync("sqlite3", ["-cmd", ".timeout 5000", database(), statement]).toString().trim();
const emit = (event, payload) =>
  session.execute("window.__KORVANE_IPC__.event(arguments[0], arguments[1]);", [event, payload]);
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

async function clickButton(text) {
  const element = await session.command("POST", "/element", {
    using: "xpath",
    value: `//button[normalize-space()='${text}']`,
  });
  await session.command("POST", `/element/${Object.values(element)[0]}/click`, {});
}

async function openMappingPage() {
  await session.navigate("korvane://localhost/settings/controllers");
  await session.ready();
  await eventually(async () => (await pageText()).includes("Connectées maintenant"), "the mapping page");
}

async function backendHasProfiles() {
  const probe = await session.executeAsync(
    "try { await window.__KORVANE__.invoke('get_controller_profiles', {}); return 'ran'; }" +
      " catch (error) { return String(error); }",
  );
  return !String(probe.value).includes("not found");
}

test("a pad coming shows its notice and the hints bar; going away shows the other notice", { skip }, async () => {
  await openMappingPage();
  assert.match(await pageText(), /Aucune manette détectée/);
  await emit("controller_connected", PAD);
  await eventually(async () => (await pageText()).includes("Manette détectée"), "the connect notice");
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

test("the D-pad moves focus between the page's controls and confirm clicks", { skip }, async () => {
  await openMappingPage();
  await emit("controller_connected", PAD);
  await session.execute("[...document.querySelectorAll('button')].find((b) => b.innerText.trim() === 'Retour').focus();");
  await emit("controller_input", { action: "navigation_down", button: "DPadDown", value: 1 });
  assert.equal(await activeText(), "Reconfigurer");
  await emit("controller_input", { action: "action_confirm", button: "South", value: 1 });
  await eventually(() => session.execute("return !!document.querySelector('[aria-label=\"Remapping manette\"]');"), "the editor");
  await emit("controller_input", { action: "action_back", button: "East", value: 1 });
  await eventually(async () => !(await pageText()).includes("Reconfigurer les boutons"), "the editor to close");
});

test("a button captured for a role is saved to the pad's stored profile", { skip }, async (t) => {
  await openMappingPage();
  if (!(await backendHasProfiles())) {
    t.skip("this build has no controller profiles yet");
    return;
  }
  sql(`INSERT OR IGNORE INTO controllers (guid, name, type) VALUES ('${PAD.guid}', '${PAD.name}', 'xbox');`);
  await session.execute("location.reload();");
  await sleep(300);
  await session.ready();
  await eventually(async () => (await pageText()).includes("Profils sauvegardés"), "the stored profile");
  await emit("controller_connected", PAD);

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
