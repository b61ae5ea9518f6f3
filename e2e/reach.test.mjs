// Every line within reach in the real window at the smallest and a large screen size, by pad actions handed to the
// page through the shell's event entry point and real key presses: the update notice read whole and its buttons
// reached, notices beside the pad hints and never over them, a screen taller than the window scrolled, the grid
// keeping the focus at its bottom edge, rows cut away by their list passed over, and Escape ending a wait for a
// pad press.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { after, before, describe, test } from "node:test";
import { join } from "node:path";

import { Korvane } from "./harness.mjs";
import { emitEvent, goTo, scanGameFolder, sizeWindow, sleep, smallAndLargeWindows } from "./page_calls.mjs";

const VERSION = "123.456.7890";
const NOTES =
  "Nouvelles jaquettes pour toutes les consoles, reprise des parties sauvegardées plus rapide, et bien d'autres " +
  "corrections attendues depuis longtemps par les joueurs.";
const PAD = { guid: "e2e-reach-pad", name: "Xbox Wireless Controller", controller_type: "xbox" };
const GAME_COUNT = 30;

async function serveLongUpdate() {
  const manifest = JSON.stringify({
    version: VERSION,
    notes: NOTES,
    platforms: { "linux-x86_64": { url: "https://korvane.invalid/korvane.deb" } },
  });
  const server = createServer((request, response) => response.end(manifest));
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return { address: `http://127.0.0.1:${server.address().port}/latest.json`, close: () => server.close() };
}

for (const [width, height] of smallAndLargeWindows) {
  const screenSize = `${width}x${height}`;
  describe(`at ${screenSize}`, () => {
    let app;
    let session;
    let server;

    const emit = (event, payload) => emitEvent(session, event, payload);
    const pad = (action, button = "DPadDown") => emit("controller_input", { action, button, value: 1 });
    const key = (name) => app.pointerAndKeys("key", name);
    const focused = () =>
      session.execute(
        "const a = document.activeElement; return a === document.body ? null : (a.getAttribute('aria-label') || a.placeholder || a.innerText.trim());",
      );
    const shot = async (name) => {
      await session.settled();
      await session.screenshot(`reach-${screenSize}-${name}.png`);
    };
    // Presses `action` until the focus is on one of `names`, at most `limit` times; answers the focused controls met.
    async function padUntil(action, names, limit = 40) {
      const wanted = [names].flat();
      const met = [];
      for (let press = 0; press < limit; press++) {
        const before = await session.execute("return document.activeElement;");
        await pad(action);
        await session.waitFor("return document.activeElement !== arguments[0];", [before], 2000).catch(() => {});
        met.push(await focused());
        if (wanted.includes(met.at(-1))) return met;
      }
      throw new Error(`${wanted} not reached by ${action}: ${JSON.stringify(met)}`);
    }
    const showScreen = async (path, ready) => {
      await goTo(session, "/stats");
      await goTo(session, path);
      await session.waitFor(ready);
    };

    before(async () => {
      server = await serveLongUpdate();
      app = await Korvane.launch({ env: { KORVANE_UPDATE_URL: server.address }, screenSize: "1920x1080" });
      session = app.session;
      await sizeWindow(session, width, height);
      const files = {};
      for (let i = 1; i <= GAME_COUNT; i++) files[`Jeu ${String(i).padStart(2, "0")}.sfc`] = Buffer.alloc(4096, i);
      await scanGameFolder(app, files);
      // Play time for every game, so that the statistics list ten of them.
      execFileSync("sqlite3", [
        join(app.dataHome, "Korvane", "db", "library.sqlite"),
        "UPDATE games SET total_play_time = id * 600, play_count = 1;",
      ]);
      await session.navigate("korvane://localhost/");
      await session.ready();
      app.pointerAndKeys("search", "--onlyvisible", "--name", "^Korvane$", "windowfocus", "--sync");
      await session.waitFor("return document.hasFocus() && document.body.innerText.includes('est disponible');");
      // The page hears events once its listening is confirmed: the pad is announced until the hints show.
      await session.waitFor(
        `window.__KORVANE_IPC__.event('controller_connected', ${JSON.stringify(PAD)});
         return !!document.querySelector('[aria-label="Raccourcis manette"]');`,
      );
    });

    after(async () => {
      await app?.close();
      server?.close();
    });

    test("the update notice lies beside the pad hints and its notice, its headline whole", async () => {
      await session.waitFor("return !!document.querySelector('[data-notice]');");
      await session.settled();
      const layout = await session.execute(`
        const box = (e) => e.getBoundingClientRect();
        const hints = box(document.querySelector('[aria-label="Raccourcis manette"]'));
        const notice = [...document.querySelectorAll('[role=status]')].find((e) => e.textContent.includes('est disponible'));
        // What is drawn of each notice: the notices' row cuts what does not fit.
        const row = box(notice.parentElement);
        const drawn = [notice, ...document.querySelectorAll('[data-notice]')]
          .map(box)
          .map((b) => ({ left: Math.max(b.left, row.left), right: Math.min(b.right, row.right) }))
          .filter((b) => b.right > b.left);
        const headline = notice.querySelector('span');
        return {
          overHints: drawn.some((b) => b.left < hints.right && b.right > hints.left),
          inWindow: drawn.every((b) => b.left >= 0 && b.right <= innerWidth),
          headline: headline.textContent,
        };`);
      assert.deepEqual(layout, { overHints: false, inWindow: true, headline: `Korvane ${VERSION} est disponible.` });
      await shot("notices-beside-hints");
      await session.waitFor("return !document.querySelector('[data-notice]');", [], 8000);
      const headlineWhole = await session.execute(`
        const notice = [...document.querySelectorAll('[role=status]')].find((e) => e.textContent.includes('est disponible'));
        const headline = notice.querySelector('span');
        return headline.scrollWidth <= headline.clientWidth;`);
      assert.equal(headlineWhole, true, "with the pad's notice gone, the headline is not cut");
    });

    test("on Paramètres the pad reaches Installer and Fermer, and the notice then reads whole", async () => {
      await showScreen("/settings", "return !!document.querySelector('select[aria-label=\"Langue\"]');");
      await session.execute("document.querySelector('select[aria-label=\"Langue\"]').focus();");
      // Down to the notice's nearest button, then along it to the other one.
      const reached = (await padUntil("navigation_down", ["Installer", "Fermer"])).at(-1);
      assert.equal(await session.execute("return !!document.activeElement.closest('[role=status]');"), true);
      const whole = () =>
        session.execute(
          "return document.querySelector('[data-update-whole]')?.innerText.replace(/\\s+/g, ' ').trim() ?? null;",
        );
      assert.equal(await whole(), `Korvane ${VERSION} est disponible. ${NOTES}`);
      await shot("notice-read-whole");
      if (reached === "Installer") await padUntil("navigation_right", "Fermer", 3);
      else await padUntil("navigation_left", "Installer", 3);
      assert.notEqual(await whole(), null);
      await padUntil(reached === "Installer" ? "navigation_left" : "navigation_right", reached, 3);
      // By keyboard: Tab and Shift+Tab go from one button to the other, and the notice still reads whole.
      key(reached === "Installer" ? "Tab" : "shift+Tab");
      await session.waitFor(
        "return document.activeElement !== null && !!document.activeElement.closest('[role=status]');",
      );
      assert.notEqual(await focused(), reached);
      assert.notEqual(await whole(), null);
    });

    test("the statistics scroll by pad and keyboard down to the last of the top ten", async () => {
      await showScreen("/stats", "return document.querySelectorAll('main li').length === 10;");
      const lastShown = () => session.execute(lastShownScript);
      await session.execute("document.querySelector('[aria-label=\"Retour\"]').focus();");
      const scrollTop = () => session.execute("return document.querySelector('main').scrollTop;");
      // A press is sent once the last one's scroll has come to rest, so that none is cut short by the next.
      const scrollAtRest = async () => {
        for (let read = 0, last = null; read < 40; read++) {
          const now = await scrollTop();
          if (now === last) return;
          last = now;
          await sleep(150);
        }
      };
      for (let press = 0; press < 20 && !(await lastShown()); press++) {
        const top = await scrollTop();
        await pad("navigation_down");
        await session
          .waitFor("return document.querySelector('main').scrollTop !== arguments[0];", [top], 3000)
          .catch(() => {});
        await scrollAtRest();
      }
      assert.equal(await lastShown(), true, "the pad brought the last line on screen");
      await shot("stats-scrolled-by-pad");
      await session.execute("document.querySelector('main').scrollTop = 0;");
      await session.execute("document.querySelector('[aria-label=\"Retour\"]').focus();");
      key("Tab");
      await session.waitFor("return document.activeElement === document.querySelector('main');");
      for (let press = 0; press < 6; press++) key("Next");
      await session.waitFor(lastShownScript);
    });

    test("the grid keeps the focus at its bottom edge, held presses too", async () => {
      await showScreen("/", "return document.querySelectorAll('main [role=\"button\"][data-game-id]').length > 0;");
      await session.execute("[...document.querySelectorAll('main [role=\"button\"][data-game-id]')].at(-1).focus();");
      const lastCard = await focused();
      for (let press = 0; press < 5; press++) await pad("navigation_down", "Stick_navigation_down");
      assert.equal(await focused(), lastCard);
      assert.equal(await session.execute("return !!document.activeElement.closest('[data-pad-start]');"), true);
    });

    test("in the join form a move from the address passes over game rows scrolled out of the list", async () => {
      await showScreen("/multiplayer", "return document.body.innerText.includes('Rejoindre une partie');");
      await session.execute(
        "[...document.querySelectorAll('button')].find((b) => b.innerText.includes('Rejoindre une partie')).click();",
      );
      await session.waitFor("return document.activeElement?.placeholder === '25.x.x.x';");
      await session.waitFor("return document.querySelectorAll('main ul button').length >= arguments[0];", [GAME_COUNT]);
      await session.execute("const list = document.querySelector('main ul'); list.scrollTop = list.scrollHeight;");
      await session.execute("document.querySelector('input[placeholder=\"25.x.x.x\"]').focus();");
      await pad("navigation_down");
      await session.waitFor("return document.activeElement?.placeholder !== '25.x.x.x';");
      assert.equal(await session.execute("return !!document.activeElement.closest('ul');"), false);
      assert.ok(["Rejoindre", "Port (avance)", "Rechercher..."].includes(await focused()), await focused());
      await shot("join-form-pad");
    });

    test("Escape ends the mapping editor's wait for a press, and the next Escape closes it", async () => {
      await showScreen("/settings/controllers", "return document.body.innerText.includes('Reconfigurer');");
      await session.execute(
        "[...document.querySelectorAll('button')].find((b) => b.innerText.trim() === 'Reconfigurer').click();",
      );
      await session.waitFor("return !!document.querySelector('[aria-label=\"Remapping manette\"]');");
      await session.execute(
        "[...document.querySelectorAll('[aria-label=\"Remapping manette\"] li button')][0].click();",
      );
      await session.waitFor("return document.body.innerText.includes('Appuie sur un bouton...');");
      // The pad goes away while the role waits.
      await emit("controller_disconnected", { guid: PAD.guid });
      key("Escape");
      await session.waitFor("return !document.body.innerText.includes('Appuie sur un bouton...');");
      assert.equal(
        await session.execute("return !!document.querySelector('[aria-label=\"Remapping manette\"]');"),
        true,
      );
      key("Escape");
      await session.waitFor("return !document.querySelector('[aria-label=\"Remapping manette\"]');");
    });
  });
}

const lastShownScript = `const last = [...document.querySelectorAll('main li')].at(-1).getBoundingClientRect();
  return last.bottom <= document.querySelector('main').getBoundingClientRect().bottom + 1;`;
