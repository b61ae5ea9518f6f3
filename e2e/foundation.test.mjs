// The real program in its window: page origin, the page API, persistence and the navigation lock.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { afterEach, test } from "node:test";
import { join } from "node:path";

import { Korvane } from "./harness.mjs";

let app;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const invoke = (session, command, args = {}) =>
  session.executeAsync("return await window.__KORVANE__.invoke(arguments[0], arguments[1]);", [command, args]);

test("the page comes from korvane://localhost into a 1280x720 window, French and secure", async () => {
  app = await Korvane.launch();
  const session = app.session;
  assert.match(await session.url(), /^korvane:\/\/localhost\//);
  assert.deepEqual(await session.execute("return [window.isSecureContext, navigator.language, document.title];"),
    [true, "fr-FR", "Korvane"]);
  const rect = await session.command("GET", "/window/rect");
  assert.deepEqual([rect.width, rect.height], [1280, 720]);
  // A first start has no game folder: the page moves on to its setup screen.
  await session.waitFor("return location.pathname === '/onboarding' && document.getElementById('root').childElementCount > 0;");
  await session.screenshot("foundation-start.png");
});

test("get_settings answers the nine default settings", async () => {
  app = await Korvane.launch();
  const answer = await invoke(app.session, "get_settings");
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
    assert.deepEqual(await invoke(app.session, command, args), expected, command);

  const refused = [
    ["plugin:window|set_title", { title: "x" }],
    ["plugin:webview|create_webview", {}],
    ["plugin:shell|open", { path: "/etc" }],
    ["plugin:shell|open", { path: "file:///etc/passwd" }],
  ];
  for (const [command, args] of refused) {
    const answer = await invoke(app.session, command, args);
    assert.equal(answer.ok, false, command);
    assert.equal(typeof answer.error, "string", command);
  }
});

test("update_setting persists across a restart", async () => {
  app = await Korvane.launch();
  const updated = await invoke(app.session, "update_setting", { key: "theme", value: "light" });
  assert.equal(updated.ok, true, JSON.stringify(updated));
  const session = await app.restart();
  const answer = await invoke(session, "get_settings");
  assert.equal(answer.value.find(({ key }) => key === "theme").value, "light");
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
    const start = await session.url();
    await session.execute("window.location.href = arguments[0];", [outside]);
    await session.execute("window.open(arguments[0] + '?new', '_blank');", [outside]);
    await session.execute("const frame = document.createElement('iframe'); frame.src = arguments[0] + '?frame';" +
      "document.body.append(frame);", [outside]);
    await new Promise((done) => setTimeout(done, 1000));

    assert.equal(await session.url(), start);
    assert.deepEqual(requests, []);
    assert.equal((await session.command("GET", "/window/handles")).length, 1);
    // Inline scripts are refused by the page's content policy.
    assert.equal(await session.execute("const s = document.createElement('script');" +
      "s.textContent = 'window.__inline = 1'; document.head.append(s); return window.__inline ?? null;"), null);
  } finally {
    server.close();
  }
});

test("reloading on a route shows the page again on that route", async () => {
  app = await Korvane.launch();
  const session = app.session;
  await session.execute("history.pushState({}, '', '/settings'); location.reload();");
  await session.waitFor("return location.pathname === '/settings' && document.readyState === 'complete' && " +
    "!!window.__KORVANE__ && document.getElementById('root').childElementCount > 0;");
  assert.equal(await session.url(), "korvane://localhost/settings");
  await session.screenshot("foundation-settings-reload.png");
});
