// How the library screen looks in the real window: corners that follow the theme, a focus ring for keyboard
// and pad focus, every control reachable at the smallest window size, and the pad's hints, an update notice and
// notices that cover and move nothing. (Readable text in every theme and screen: readability.test.mjs.)
// The tests share one program run, with an update published on a local server.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { Korvane } from "./harness.mjs";
import { call, scanGameFolder, serveUpdate, sleep } from "./page_calls.mjs";

let app;
let session;
let server;

// The screen follows the page a moment later (and the panel slides in).
const settle = () => sleep(600);

// Reloads the page under `themeId` and opens the first game's panel.
async function showLibraryIn(themeId) {
  await call(session, "update_setting", { key: "theme", value: themeId });
  await session.execute("location.reload();");
  await session.ready();
  await session.waitFor("return document.documentElement.getAttribute('data-theme') === arguments[0];", [themeId]);
  // A reload of the library (covers searched after start) may redraw the grid at any moment.
  await session.waitFor(`const cards = document.querySelectorAll('main [aria-label^="Jouer à "]');
    if (cards.length !== 3) return false;
    cards[0].click();
    return true;`);
  await session.waitFor("return !!document.querySelector('aside h2');");
}

// WCAG contrast of each element's text against what lies under it, composited from the element's
// ancestors' background colours; the browser's canvas turns every colour syntax into sRGB bytes.
// arguments[0] maps a name to [selector, text]: the first element matching the selector (and holding
// exactly that text, when given).
const contrastScript = `
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  const rgba = (css) => {
    context.clearRect(0, 0, 1, 1);
    context.fillStyle = css;
    context.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = context.getImageData(0, 0, 1, 1).data;
    return [r, g, b, a / 255];
  };
  const over = ([r, g, b, a], [R, G, B]) => [r * a + R * (1 - a), g * a + G * (1 - a), b * a + B * (1 - a), 1];
  const backgroundOf = (element) => {
    const layers = [];
    for (let node = element; node; node = node.parentElement) {
      const layer = rgba(getComputedStyle(node).backgroundColor);
      if (layer[3] > 0) layers.push(layer);
      if (layer[3] >= 1) break;
    }
    return layers.reduceRight((under, layer) => over(layer, under), [255, 255, 255, 1]);
  };
  const luminance = (colour) => {
    const [r, g, b] = colour.slice(0, 3).map((value) => {
      const c = value / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const contrast = (element) => {
    const background = backgroundOf(element);
    const text = over(rgba(getComputedStyle(element).color), background);
    const [light, dark] = [luminance(text), luminance(background)].sort((a, b) => b - a);
    return Math.round(((light + 0.05) / (dark + 0.05)) * 100) / 100;
  };
  const find = ([selector, text]) =>
    [...document.querySelectorAll(selector)].find((element) => text === undefined || element.textContent === text);
  return Object.fromEntries(Object.entries(arguments[0]).map(([name, where]) => [name, contrast(find(where))]));
`;

const findBanner =
  "[...document.querySelectorAll('[role=status]')].find((e) => e.textContent.includes('est disponible'))";

const radiusScript = `
  const radius = (selector) => getComputedStyle(document.querySelector(selector)).borderTopLeftRadius;
  return { card: radius('main [aria-label^="Jouer à "]'), search: radius('input[aria-label="Rechercher un jeu"]') };
`;

before(async () => {
  server = await serveUpdate();
  app = await Korvane.launch({ env: { KORVANE_UPDATE_URL: server.address }, screenSize: "1920x1080" });
  session = app.session;
  await scanGameFolder(app, {
    "Alpha Quest.sfc": Buffer.alloc(4096, 1),
    "Beta Run.gba": Buffer.alloc(4096, 2),
    "Gamma.sfc": Buffer.alloc(4096, 3),
  });
  await session.navigate("korvane://localhost/");
  await session.ready();
});

after(async () => {
  await app?.close();
  server?.close();
});

// The focused control's ring: whether it counts as visible focus, and the shadow that draws it.
const focusedRing = `const element = document.activeElement;
  return { label: element.getAttribute('aria-label') ?? element.textContent.trim(), visible: element.matches(':focus-visible'),
    shadow: getComputedStyle(element).boxShadow };`;
const focusWindow = () => app.pointerAndKeys("search", "--onlyvisible", "--name", "^Korvane$", "windowfocus", "--sync");
const emit = (event, payload) =>
  session.execute("window.__KORVANE_IPC__.event(arguments[0], arguments[1]);", [event, payload]);

test("keyboard focus and a pad's moves draw the focus ring, in a dark and in a light theme", async () => {
  for (const id of ["dark", "light"]) {
    await showLibraryIn(id);
    await settle();
    focusWindow();
    await session.execute("document.querySelector('input[aria-label=\"Rechercher un jeu\"]').focus();");
    app.pointerAndKeys("key", "Tab");
    await sleep(200);
    const keyboard = await session.execute(focusedRing);
    assert.equal(keyboard.visible, true, `${id}: ${JSON.stringify(keyboard)}`);
    assert.match(keyboard.shadow, /rgb.* 0px 0px 0px 2px/, `${id}: ${JSON.stringify(keyboard)}`);
    await session.screenshot(`focus-ring-keyboard-${id}.png`);

    // A real click first: a pad's move still draws the ring after the pointer was used.
    const box =
      await session.execute(`const card = document.querySelector('main [aria-label^="Jouer à "]').getBoundingClientRect();
      return { x: screenX + card.x + card.width / 2, y: screenY + card.y + card.height / 2 };`);
    app.pointerAndKeys("mousemove", String(Math.round(box.x)), String(Math.round(box.y)), "click", "1");
    await sleep(300);
    await emit("controller_connected", {
      guid: "e2e-pad-focus",
      name: "Xbox Wireless Controller",
      controller_type: "xbox",
    });
    await emit("controller_input", { action: "navigation_down", button: "DPadDown", value: 1 });
    await sleep(300);
    const pad = await session.execute(focusedRing);
    assert.equal(pad.visible, true, `${id}: ${JSON.stringify(pad)}`);
    assert.match(pad.shadow, /rgb.* 0px 0px 0px 2px/, `${id}: ${JSON.stringify(pad)}`);
    await session.screenshot(`focus-ring-pad-${id}.png`);
    await emit("controller_disconnected", { guid: "e2e-pad-focus" });
  }
});

test("the card's corners follow the theme's radius, like the search field's", async () => {
  for (const [id, expected] of [
    ["dark", "12px"],
    ["kawaii", "24px"],
    ["hacking", "2px"],
    ["xbox", "8px"],
  ]) {
    await showLibraryIn(id);
    assert.deepEqual(await session.execute(radiusScript), { card: expected, search: expected }, id);
  }
});

test("at 1024x600 with the panel and the filter row open every control of the top bar is reachable", async () => {
  const [first] = await call(session, "get_all_games");
  await call(session, "toggle_favorite", { gameId: first.id });
  await showLibraryIn("light");
  await session.command("POST", "/window/rect", { width: 1024, height: 600 });
  await sleep(300);
  const rect = await session.command("GET", "/window/rect");
  assert.deepEqual([rect.width, rect.height], [1024, 600]);
  await session.execute(
    "[...document.querySelectorAll('main button')].find((b) => b.textContent.includes('Filtres')).click();",
  );
  await session.execute(
    "[...document.querySelectorAll('main button')].find((b) => b.textContent.includes('Favoris')).click();",
  );
  await session.waitFor("return !!document.querySelector('button[aria-label=\"Réinitialiser les filtres\"]');");
  await session.waitFor(`return !!${findBanner};`, [], 15000);
  await settle();
  await session.screenshot("library-1024x600-panel-filters.png");

  // Each control lies inside the window and left of the panel, and is what a click at its centre hits.
  const hidden = await session.execute(`
    const panel = document.querySelector('aside').getBoundingClientRect();
    const controls = [...document.querySelectorAll('main header input, main header select, main header button, main header span.whitespace-nowrap')];
    return controls.filter((control) => {
      const box = control.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      const inside = box.left >= 0 && box.top >= 0 && box.right <= panel.left && box.bottom <= innerHeight;
      return !inside || !(hit && (control === hit || control.contains(hit) || hit.contains(control)));
    }).map((control) => control.getAttribute('aria-label') ?? control.textContent);
  `);
  assert.deepEqual(hidden, []);
  const { favourites } = await session.execute(contrastScript, [
    { favourites: ['main header button[aria-pressed="true"]'] },
  ]);
  assert.ok(favourites >= 4.5, `pressed "Favoris" ${favourites}:1`);
  const searchWidth = await session.execute(
    "return document.querySelector('input[aria-label=\"Rechercher un jeu\"]').getBoundingClientRect().width;",
  );
  assert.ok(searchWidth >= 200, `search field ${searchWidth} px wide`);
});

test("a toast reads in a light theme", async () => {
  await showLibraryIn("apple");
  await session.execute("document.querySelector('button[title=\"Nouvelle collection\"]').click();");
  await session.waitFor("return !!document.querySelector('input[placeholder=\"Nom...\"]');");
  await session.execute(`
    const input = document.querySelector('input[placeholder="Nom..."]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'Plateformes');
    input.dispatchEvent(new Event('input', { bubbles: true }));
    [...document.querySelectorAll('nav button')].find((button) => button.textContent === 'OK').click();
  `);
  await session.waitFor("return !!document.querySelector('[data-toast=\"success\"]');");
  const { toast } = await session.execute(contrastScript, [{ toast: ['[data-toast="success"] span'] }]);
  await settle();
  await session.screenshot("toast-apple.png");
  assert.ok(toast >= 4.5, `success toast ${toast}:1`);
});

// The controls outside the notice strip whose drawn part (clipped by the areas that scroll them) shares a point
// with the strip or with anything drawn from it.
const controlsUnderNotices = `
  const strip = document.querySelector('[data-testid=notice-strip]');
  const notices = [strip, ...strip.querySelectorAll('*')].map((notice) => notice.getBoundingClientRect());
  const drawnBox = (element) => {
    let box = element.getBoundingClientRect();
    for (let node = element.parentElement; node; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
      const clip = node.getBoundingClientRect();
      box = { left: Math.max(box.left, clip.left), top: Math.max(box.top, clip.top),
        right: Math.min(box.right, clip.right), bottom: Math.min(box.bottom, clip.bottom) };
    }
    return box.right > box.left && box.bottom > box.top ? box : null;
  };
  const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  return [...document.querySelectorAll('button, a[href], input, select, [tabindex="0"]')]
    .filter((control) => !strip.contains(control))
    .filter((control) => { const box = drawnBox(control); return box && notices.some((notice) => overlaps(box, notice)); })
    .map((control) => control.getAttribute('aria-label') ?? control.textContent.trim());
`;

// Where each control of the screen lies.
const controlPlaces = `
  const strip = document.querySelector('[data-testid=notice-strip]');
  return [...document.querySelectorAll('button, a[href], input, select, [tabindex="0"]')]
    .filter((control) => !strip.contains(control))
    .map((control) => { const box = control.getBoundingClientRect();
      return [control.getAttribute('aria-label') ?? control.textContent.trim(), box.left, box.top, box.width, box.height]; });
`;

// The controls' places once two readings a few frames apart agree (transitions over).
async function stablePlaces() {
  let previous = await session.execute(controlPlaces);
  for (let reading = 0; reading < 100; reading++) {
    await sleep(150);
    const now = await session.execute(controlPlaces);
    if (JSON.stringify(now) === JSON.stringify(previous)) return now;
    previous = now;
  }
  return previous;
}

const hintsBar = "[aria-label='Raccourcis manette']";
const shownToasts = "return document.querySelectorAll('[data-toast]').length;";

test("nothing that comes or goes moves a control or lies over one: pad hints, update notice, pad notices, five toasts", async () => {
  for (const [width, height] of [
    [1920, 1080],
    [1024, 600],
  ]) {
    await session.command("POST", "/window/rect", { x: 0, y: 0, width, height });
    await showLibraryIn("dark");
    // The update notice comes 5 s after the page starts: the places are read before it.
    const placesBefore = await stablePlaces();
    assert.equal(await session.execute(`return !!${findBanner};`), false, `${width}x${height}: the update came early`);
    await emit("controller_connected", { guid: `e2e-pad-${width}`, name: "Xbox", controller_type: "xbox" });
    await session.waitFor(`return !!document.querySelector("${hintsBar}");`);
    await session.waitFor(`return !!${findBanner};`, [], 15000);
    await emit("controller_connected", {
      guid: `e2e-notice-${width}`,
      name: "DualSense",
      controller_type: "playstation",
    });
    for (let drop = 0; drop < 5; drop++)
      await session.execute("window.__KORVANE_IPC__.dragDrop({ type: 'drop', paths: ['/tmp/notes.txt'] });");
    await session.waitFor("return document.querySelectorAll('[data-toast]').length > 0;");
    assert.deepEqual(await session.execute(controlsUnderNotices), [], `${width}x${height}`);
    assert.deepEqual(await stablePlaces(), placesBefore, `${width}x${height}`);
    await session.screenshot(`notices-${width}x${height}.png`);
    // Toasts that do not fit wait, counted, and show in turn: the five are all seen.
    const waiting = await session.execute(
      `const count = [...document.querySelectorAll('[aria-live]')].find((e) => e.textContent.endsWith('en attente'));
       return count ? Number(count.querySelector('[aria-hidden=true]').textContent.slice(1)) : 0;`,
    );
    assert.equal((await session.execute(shownToasts)) + waiting, 5, `${width}x${height}`);
    // A toast cut by its row is read whole from its close button, which keyboard and pad reach.
    const reading = `const toast = document.querySelector('[data-toast]');
      toast.querySelector('button').focus({ focusVisible: true });
      const whole = toast.querySelector('[data-toast-whole]');
      return { cut: toast.querySelector('.line-clamp-2').scrollHeight > toast.querySelector('.line-clamp-2').clientHeight,
        whole: whole?.textContent ?? null, fits: whole ? whole.scrollHeight <= whole.clientHeight : null };`;
    const read = await session.execute(reading);
    if (width === 1024) assert.equal(read.cut, true, "the toast's text is cut at 1024x600");
    if (read.cut) {
      assert.deepEqual(read, { cut: true, whole: "Aucun fichier ROM reconnu dans les fichiers déposés", fits: true });
      await session.settled();
      await session.screenshot(`toast-read-whole-${width}x${height}.png`);
    }
    await session.execute("document.activeElement.blur();");
    await emit("controller_disconnected", { guid: `e2e-notice-${width}` });
    await emit("controller_disconnected", { guid: `e2e-pad-${width}` });
    await session.waitFor(`return !document.querySelector("${hintsBar}");`);
    await session.waitFor("return !document.querySelector('[data-toast]');", [], 30000);
    assert.deepEqual(await stablePlaces(), placesBefore, `${width}x${height}: once the pad and the toasts are gone`);
  }
});
