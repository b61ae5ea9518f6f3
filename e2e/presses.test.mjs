// Presses and focus in the real window at the smallest and a large screen size, by real pointer clicks, real key
// presses and pad actions handed to the page through the shell's event entry point: a double click on "Jouer"
// plays, focus stays where the user is, and Escape or the pad's back closes one layer at a time.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { Korvane } from "./harness.mjs";
import {
  call,
  clickWithPointer,
  emitEvent,
  scanGameFolder,
  sizeWindow,
  smallAndLargeWindows,
  untilLaunchIdle,
} from "./page_calls.mjs";

const LONG_COLLECTION = "Jeux de plateforme des années quatre-vingt-dix à finir avant l'été";

for (const [width, height] of smallAndLargeWindows) {
  const screenSize = `${width}x${height}`;
  describe(`at ${screenSize}`, () => {
    let app;
    let session;

    const emit = (event, payload) => emitEvent(session, event, payload);
    const pad = (action) => emit("controller_input", { action, button: "South", value: 1 });
    const key = (name) => app.pointerAndKeys("key", name);
    const focused = () =>
      session.execute(
        "const a = document.activeElement; return a === document.body ? null : (a.getAttribute('aria-label') ?? a.innerText.trim());",
      );
    const untilFocused = (name) =>
      session
        .waitFor(
          "const a = document.activeElement; return a !== document.body && (a.getAttribute('aria-label') ?? a.innerText.trim()) === arguments[0];",
          [name],
        )
        .catch(async (error) => {
          throw new Error(`focus on ${name}: the focus is on ${await focused()}`, { cause: error });
        });
    const shot = async (name) => {
      await session.settled();
      await session.screenshot(`presses-${screenSize}-${name}.png`);
    };
    const sessionsOf = (name) =>
      JSON.parse(
        execFileSync("sqlite3", [
          "-json",
          join(app.dataHome, "Korvane", "db", "library.sqlite"),
          `SELECT s.duration FROM sessions s JOIN games g ON g.id = s.game_id WHERE g.name = '${name}'`,
        ]).toString() || "[]",
      );

    // The page hears pad actions once its listening is confirmed and while the window has focus.
    async function padReady() {
      app.pointerAndKeys("search", "--onlyvisible", "--name", "^Korvane$", "windowfocus", "--sync");
      await session.waitFor("return document.hasFocus();");
    }

    async function openPanel(name) {
      await clickWithPointer(app, `Jouer à ${name}`);
      await session.waitFor("return !!document.querySelector(arguments[0]);", [
        `aside[aria-label="Détails de ${name}"]`,
      ]);
      await untilFocused(`Jouer à ${name}`);
    }

    before(async () => {
      app = await Korvane.launch({ screenSize: "1920x1080" });
      session = app.session;
      await sizeWindow(session, width, height);
      const emulator = join(app.dataHome, "fake-emulator.sh");
      writeFileSync(emulator, "#!/bin/sh\nsleep 3\n");
      chmodSync(emulator, 0o755);
      await call(session, "set_emulator_override", { consoleId: "snes", emulatorPath: emulator, extraArgs: "" });
      await call(session, "create_collection", { name: LONG_COLLECTION, icon: "🎮" });
      await scanGameFolder(app, {
        "Alpha Quest.sfc": Buffer.alloc(4096, 1),
        "Beta Run.sfc": Buffer.alloc(4096, 2),
        "Gamma.sfc": Buffer.alloc(4096, 3),
      });
      await session.navigate("korvane://localhost/");
      await session.ready();
      await session.waitFor("return document.querySelectorAll('main [role=\"button\"][data-game-id]').length === 3;");
      await padReady();
    });

    after(async () => {
      await app?.close();
    });

    test("a double click on Jouer plays the game, and the play button keeps the focus to the end", async () => {
      await openPanel("Alpha Quest");
      await session.execute(
        "window.__focusDrops = 0; document.addEventListener('focusout', (e) => { if (!e.relatedTarget) window.__focusDrops++; });",
      );
      const box =
        await session.execute(`const b = document.querySelector('aside [data-primary-action]').getBoundingClientRect();
        return { x: b.left + b.width / 2, y: b.top + b.height / 2 };`);
      const viewport = await session.settled();
      app.pointerAndKeys(
        "mousemove",
        String(Math.round(viewport.x + box.x)),
        String(Math.round(viewport.y + box.y)),
        "click",
        "--repeat",
        "2",
        "--delay",
        "130",
        "1",
      );
      await untilFocused("Arrêter le jeu");
      await shot("running");
      await untilLaunchIdle(session);
      await untilFocused("Jouer à Alpha Quest");
      const [played] = sessionsOf("Alpha Quest");
      assert.ok(played.duration >= 2, `the game played ${played.duration} s, not stopped by the second click`);

      // The pad's confirm: launching, running and the end, the focus on the same button all along.
      await pad("action_confirm");
      await untilFocused("Arrêter le jeu");
      await untilLaunchIdle(session);
      await untilFocused("Jouer à Alpha Quest");
      assert.equal(await session.execute("return window.__focusDrops;"), 0);
      assert.equal(sessionsOf("Alpha Quest").length, 2);

      // Enter held down from the launch on: its repeats reach the stop button and stop nothing.
      await session.execute(
        "window.__repeats = 0; document.addEventListener('keydown', (e) => { if (e.repeat) window.__repeats++; }, true);",
      );
      app.pointerAndKeys("keydown", "Return");
      await untilFocused("Arrêter le jeu");
      await session.waitFor("return window.__repeats >= 5;");
      app.pointerAndKeys("keyup", "Return");
      await untilLaunchIdle(session);
      const held = sessionsOf("Alpha Quest");
      assert.equal(held.length, 3);
      assert.ok(held[2].duration >= 2, `the game played ${held[2].duration} s, not stopped by the held key`);
    });

    test("the delete question takes the focus and gives it back; Escape and back close one layer at a time", async () => {
      await session.execute(
        "[...document.querySelectorAll('aside button')].find((b) => b.innerText.trim() === 'Supprimer').focus();",
      );
      await pad("action_confirm");
      await session.waitFor(
        "const q = document.querySelector('aside [role=\"alertdialog\"]'); return q && document.getElementById(q.getAttribute('aria-labelledby'))?.innerText === 'Supprimer ce jeu ?';",
      );
      await untilFocused("Annuler");
      await shot("delete-question");
      key("Escape");
      await untilFocused("Supprimer");
      assert.equal(await session.execute("return !!document.querySelector('aside');"), true, "the panel stays");

      await clickWithPointer(app, "Ajouter à une collection");
      await session.waitFor("return !!document.querySelector('aside [role=\"menu\"]');");
      const entry = await session.execute(
        "const e = document.querySelector('aside [role=\"menuitemcheckbox\"] span:nth-child(2)'); return { shown: e.innerText, whole: e.scrollWidth <= e.clientWidth && e.scrollHeight <= e.clientHeight };",
      );
      assert.deepEqual(entry, { shown: LONG_COLLECTION, whole: true });
      await shot("collections-menu");
      key("Escape");
      await session.waitFor("return !document.querySelector('aside [role=\"menu\"]');");
      assert.equal(await session.execute("return !!document.querySelector('aside');"), true, "the panel stays");
      await pad("action_back");
      await session.waitFor("return !document.querySelector('aside');");
      await untilFocused("Jouer à Alpha Quest");
    });

    test("a toast closed with the pad hands the focus to the next one, then back to the card", async () => {
      // Toasts of the test's own, told apart from any the program shows meanwhile (a cover search that finds no
      // service); the close presses go on until no toast is left.
      const ours =
        "[...document.querySelectorAll('[data-toast]')].filter((t) => t.innerText.includes('Essai de fermeture'))";
      const toastCount = () => session.execute("return document.querySelectorAll('[data-toast-close]').length;");
      for (const n of [1, 2])
        await emit("roms_not_recorded", { count: n, paths: [], error: `Essai de fermeture ${n}` });
      await session.waitFor(`return ${ours}.length === 2;`);
      await session.execute(`${ours}[0].querySelector('[data-toast-close]').focus();`);
      for (let left = await toastCount(); left > 0; left = await toastCount()) {
        await untilFocused("Fermer la notification");
        await pad("action_confirm");
        await session.waitFor("return document.querySelectorAll('[data-toast-close]').length < arguments[0];", [left]);
      }
      await untilFocused("Jouer à Alpha Quest");
    });

    test("deleting the only game found hands the focus to the search field", async () => {
      await session.execute("document.querySelector('input[aria-label=\"Rechercher un jeu\"]').focus();");
      app.pointerAndKeys("type", "--delay", "30", "gamma");
      await session.waitFor("return document.querySelectorAll('main [role=\"button\"][data-game-id]').length === 1;");
      await openPanel("Gamma");
      await session.execute(
        "[...document.querySelectorAll('aside button')].find((b) => b.innerText.trim() === 'Supprimer').focus();",
      );
      await pad("action_confirm");
      await untilFocused("Annuler");
      key("shift+Tab");
      await untilFocused("+ Fichier ROM");
      key("shift+Tab");
      await untilFocused("De la liste");
      await pad("action_confirm");
      await session.waitFor("return !document.querySelector('aside');");
      await untilFocused("Rechercher un jeu");
      await shot("search-emptied");
    });
  });
}
