// Helpers for end-to-end tests that drive the page: back-end calls, navigation and a scanned game folder.
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

// Invokes a command through the page API; answers how it settled: { ok: true, value } or { ok: false, error }.
export function attempt(session, command, args = {}) {
  return session.executeAsync("return await window.__KORVANE__.invoke(arguments[0], arguments[1]);", [command, args]);
}

// Invokes a command through the page API; a rejection fails the test with the command's text.
export async function call(session, command, args = {}) {
  const answer = await attempt(session, command, args);
  if (!answer.ok) throw new Error(`${command}: ${JSON.stringify(answer.error)}`);
  return answer.value;
}

// Client-side navigation, as a link of the interface does it.
export function goTo(session, path) {
  return session.execute(
    "history.pushState(null, '', arguments[0]); window.dispatchEvent(new PopStateEvent('popstate'));",
    [path],
  );
}

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Waits until the launched game's process has ended and the back end has closed its session.
export async function untilLaunchIdle(session, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  while ((await call(session, "get_launch_status")) !== "idle") {
    if (Date.now() > deadline) throw new Error("the launched game did not end");
    await sleep(100);
  }
}
export const pageText = (session) => session.execute("return document.body.innerText;");

// Writes `files` ({name: content}) into a game folder of the program's data home, makes it the game
// folder and scans it.
export async function scanGameFolder(app, files) {
  const folder = join(app.dataHome, "roms");
  mkdirSync(folder);
  for (const [name, content] of Object.entries(files)) writeFileSync(join(folder, name), content);
  await call(app.session, "update_setting", { key: "roms_folder", value: folder });
  await call(app.session, "scan_folder", { path: folder });
  return folder;
}

// A local server publishing Korvane 9.0.0 in the update manifest; `address` is the manifest's, for
// KORVANE_UPDATE_URL.
export async function serveUpdate() {
  const manifest = JSON.stringify({
    version: "9.0.0",
    notes: "Nouvelles jaquettes",
    platforms: { "linux-x86_64": { url: "https://korvane.invalid/korvane-9.0.0.deb" } },
  });
  const server = createServer((request, response) => response.end(manifest));
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return { address: `http://127.0.0.1:${server.address().port}/latest.json`, close: () => server.close() };
}

// Clicks the button whose visible text or accessible label is `name`, once a screen still drawing has drawn it
// and it can be pressed.
export async function press(session, name) {
  const xpath = `//*[(self::button) and (normalize-space(.)="${name}" or @aria-label="${name}") and not(@disabled)]`;
  await session.waitFor(
    "return !!document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;",
    [xpath],
    15000,
  );
  const element = await session.command("POST", "/element", { using: "xpath", value: xpath });
  await session.command("POST", `/element/${Object.values(element)[0]}/click`, {});
}

// A real pointer click of the X server (xdotool) at the centre of the button (or switch, or card) whose visible
// text or accessible label is `name` (the last one drawn when several are), once it can be pressed and the screen
// shows it; answers once the click reached it.
export async function clickWithPointer(app, name) {
  const { session } = app;
  const xpath = `(//*[(self::button or @role="button" or @role="switch") and (normalize-space(.)="${name}" or @aria-label="${name}") and not(@disabled)])[last()]`;
  await session.waitFor(
    "return !!document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;",
    [xpath],
  );
  await session.execute(
    `window.__pointerTarget = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
     window.__pointerTarget.scrollIntoView({ block: "nearest" });
     window.__pointerClicked = null;
     document.addEventListener("click", (event) => { window.__pointerClicked = event.target; }, { capture: true, once: true });`,
    [xpath],
  );
  const viewport = await session.settled();
  const box = await session.execute(`const box = window.__pointerTarget.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };`);
  app.clickOnScreen({ x: viewport.x + box.x, y: viewport.y + box.y });
  await session.waitFor(
    "return !!window.__pointerClicked && window.__pointerTarget.contains(window.__pointerClicked);",
  );
}

// The smallest window the program allows and a large one, for a screen tried at both (on a 1920x1080 screen).
export const smallAndLargeWindows = [
  [1024, 600],
  [1920, 1080],
];

// Gives the program's window the size `width` by `height`, at the screen's top left corner.
export async function sizeWindow(session, width, height) {
  await session.command("POST", "/window/rect", { x: 0, y: 0, width, height });
  await session.waitFor("return innerWidth === arguments[0];", [width]);
}

// Hands the page the back end's event `event` through the shell's own event entry point (pads cannot be plugged in).
export const emitEvent = (session, event, payload) =>
  session.execute("window.__KORVANE_IPC__.event(arguments[0], arguments[1]);", [event, payload]);
