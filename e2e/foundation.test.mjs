// The real program in its window: page origin, the page API, persistence and the navigation lock.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { afterEach, test } from "node:test";
import { join } from "node:path";

import { Korvane } from "./harness.mjs";
import { attempt } from "./page_calls.mjs";

let app;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

test("the page comes from korvane://localhost into a 1280x720 window, French and secure", async () => {
  app = await Korvane.launch();
  const session = app.session;
  assert.match(await session.url(), /^korvane:\/\/localhost\//);
  assert.deepEqual(await session.execute("return [window.isSecureContext, navigator.language, document.title];"), [
    true,
    "fr-FR",
    "Korvane",
  ]);
  const rect = await session.command("GET", "/window/rect");
  assert.deepEqual([rect.width, rect.height], [1280, 720]);
  assert.deepEqual([rect.x, rect.y], [(1600 - 1280) / 2, (900 - 720) / 2]); // centred on the 1600x900 screen
  assert.match(app.pointerAndKeys("search", "--onlyvisible", "--name", "^Korvane$"), /^\d+\s*$/); // the window's title
  // A first start has no game folder: the page moves on to its setup screen.
  await session.waitFor(
    "return location.pathname === '/onboarding' && document.getElementById('root').childElementCount > 0;",
  );
  await session.screenshot("foundation-start.png");
});

test("get_settings answers the nine default settings", async () => {
  app = await Korvane.launch();
  const answer = await attempt(app.session, "get_settings");
  assert.equal(answer.ok, true, JSON.stringify(answer));
  const settings = Object.fromEntries(answer.value.map(({ key, value }) => [key, value]));
  assert.deepEqual(settings, {
    bios_folder: "",
    default_shader: "none",
    fullscreen: "false",
    language: "fr",
    rawg_api_key: "",
    roms_folder: "",
    saves_folder: join(app.dataHome, "Korvane", "saves"),
    startup_with_windows: "false",
    theme: "dark",
  });
});

test("calls are answered or rejected with their texts", async () => {
  app = await Korvane.launch({ env: { KORVANE_E2E_DIALOG_ANSWER: JSON.stringify(["/roms/a.sfc", "/roms/b.gba"]) } });
  const cases = [
    ["nope", {}, { ok: false, error: "Command nope not found" }],
    ["plugin:dialog|open", { options: { multiple: true } }, { ok: true, value: ["/roms/a.sfc", "/roms/b.gba"] }],
    ["plugin:event|unlisten", { event: "scan_progress", eventId: 1 }, { ok: true, value: null }],
  ];
  for (const [command, args, expected] of cases)
    assert.deepEqual(await attempt(app.session, command, args), expected, command);

  const refused = [
    ["plugin:window|set_title", { title: "x" }],
    ["plugin:webview|create_webview", {}],
    ["plugin:shell|open", { path: "/etc" }],
    ["plugin:shell|open", { path: "file:///etc/passwd" }],
  ];
  for (const [command, args] of refused) {
    const answer = await attempt(app.session, command, args);
    assert.equal(answer.ok, false, command);
    assert.equal(typeof answer.error, "string", command);
  }

  // Messages that do not come from the page script are dropped.
  await app.session.execute(`const channel = window.webkit.messageHandlers.korvane;
    const call = { id: "forged", cmd: "update_setting", args: { key: "theme", value: "forged" } };
    channel.postMessage(JSON.stringify(call));
    channel.postMessage(JSON.stringify({ ...call, token: "guess" }));
    channel.postMessage(call);`);
  const settings = await attempt(app.session, "get_settings");
  assert.equal(settings.value.find(({ key }) => key === "theme").value, "dark");
});

test("update_setting and the page's own storage persist across a restart", async () => {
  app = await Korvane.launch();
  const updated = await attempt(app.session, "update_setting", { key: "theme", value: "light" });
  assert.equal(updated.ok, true, JSON.stringify(updated));
  await app.session.execute("localStorage.setItem('korvane-e2e', 'kept');");
  const session = await app.restart();
  const answer = await attempt(session, "get_settings");
  assert.equal(answer.value.find(({ key }) => key === "theme").value, "light");
  assert.equal(await session.execute("return localStorage.getItem('korvane-e2e');"), "kept");
});

test("the window cannot be made smaller than 1024x600", async () => {
  app = await Korvane.launch();
  const session = app.session;
  await session.command("POST", "/window/rect", { width: 800, height: 500 });
  await new Promise((done) => setTimeout(done, 300));
  const small = await session.command("GET", "/window/rect");
  assert.deepEqual([small.width, small.height], [1024, 600]);
  await session.command("POST", "/window/rect", { width: 1500, height: 850 });
  await new Promise((done) => setTimeout(done, 300));
  const large = await session.command("GET", "/window/rect");
  assert.deepEqual([large.width, large.height], [1500, 850]);
});

test("other origins are never loaded, in place or in a new window", async () => {
  const requests = [];
  const server = createServer((request, response) => {
    requests.push(request.url);
    response.end("<html><body>outside</body></html>");
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const outside = `http://127.0.0.1:${server.address().port}/page`;
  try {
    app = await Korvane.launch();
    const session = app.session;
    await session.execute("window.location.href = arguments[0];", [outside]);
    await session.execute("window.open(arguments[0] + '?new', '_blank');", [outside]);
    await session.execute(
      "const frame = document.createElement('iframe'); frame.src = arguments[0] + '?frame';" +
        "document.body.append(frame);",
      [outside],
    );
    await new Promise((done) => setTimeout(done, 1000));

    // The first-run redirect may have moved the page to another of its own routes meanwhile.
    assert.match(await session.url(), /^korvane:\/\/localhost\//);
    assert.deepEqual(requests, []);
    assert.equal((await session.command("GET", "/window/handles")).length, 1);
    // Inline scripts are refused by the page's content policy.
    assert.equal(
      await session.execute(
        "const s = document.createElement('script');" +
          "s.textContent = 'window.__inline = 1'; document.head.append(s); return window.__inline ?? null;",
      ),
      null,
    );
  } finally {
    server.close();
  }
});

test("reloading on a route shows the page again on that route", async () => {
  app = await Korvane.launch();
  const session = app.session;
  await session.execute("history.pushState({}, '', '/settings'); location.reload();");
  await session.waitFor(
    "return location.pathname === '/settings' && document.readyState === 'complete' && " +
      "!!window.__KORVANE__ && document.getElementById('root').childElementCount > 0;",
  );
  assert.equal(await session.url(), "korvane://localhost/settings");
  await session.screenshot("foundation-settings-reload.png");
});

test("files dragged onto the window reach the page with their full paths", async () => {
  app = await Korvane.launch();
  const session = app.session;
  await session.execute(
    "window.__drags = []; window.__KORVANE__.onDragDropEvent((event) => window.__drags.push(event));",
  );
  const files = ["/roms/Super Mario World.sfc", "/roms/été/zelda.gba"];
  const rect = await session.command("GET", "/window/rect");

  // Over the window and out again: enter, over, leave.
  await app.dragFiles(files, [
    [rect.x + 300, rect.y + 200],
    [rect.x + 320, rect.y + 210],
    [60, 60],
  ]);
  const passing = await session.execute("return window.__drags.splice(0);");
  assert.deepEqual(
    passing.map(({ type }) => type).filter((type, i, all) => type !== all[i - 1]),
    ["enter", "over", "leave"],
  );
  assert.deepEqual(passing[0].paths, files);

  // Released over the window: enter, over, drop with the paths and the position, no leave.
  await app.dragFiles(files, [
    [rect.x + 300, rect.y + 200],
    [rect.x + 640, rect.y + 360],
  ]);
  const dropped = await session.execute("return window.__drags.splice(0);");
  assert.deepEqual(
    dropped.map(({ type }) => type).filter((type, i, all) => type !== all[i - 1]),
    ["enter", "over", "drop"],
  );
  const drop = dropped.at(-1);
  assert.deepEqual(drop.paths, files);
  assert.deepEqual(drop.position, { x: 640, y: 360 });

  // Dragged text is no file drop: the page hears nothing.
  await app.dragFiles(
    ["--text", "/roms/zelda.gba"],
    [
      [rect.x + 300, rect.y + 200],
      [rect.x + 640, rect.y + 360],
    ],
  );
  assert.deepEqual(await session.execute("return window.__drags.splice(0);"), []);
});

test("zoom keys and Ctrl+wheel leave the page at its own size", async () => {
  app = await Korvane.launch();
  const session = app.session;
  const size = "return [window.devicePixelRatio, window.innerWidth, window.visualViewport.scale];";
  const before = await session.execute(size);
  app.pointerAndKeys("mousemove", "800", "450");
  app.pointerAndKeys(
    "search",
    "--onlyvisible",
    "--name",
    "^Korvane$",
    "windowfocus",
    "--sync",
    "key",
    "ctrl+plus",
    "ctrl+equal",
    "ctrl+KP_Add",
    "ctrl+minus",
  );
  app.pointerAndKeys("keydown", "ctrl", "click", "4", "click", "4", "keyup", "ctrl");
  await new Promise((done) => setTimeout(done, 500));
  assert.deepEqual(await session.execute(size), before);
  assert.deepEqual(before, [1, 1280, 1]);
});
