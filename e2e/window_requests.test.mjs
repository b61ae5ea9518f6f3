// Later starts' requests for the window, however many and whatever the first program is doing: a flood of local
// clients on its socket leaves the window and the page's calls answering; a stopped first program makes a second
// start end within its bound, and one killed while a second start waits is taken over by it. The socket is a
// runtime file, removed when the program ends (SIGTERM, as at logout, closes the window as the user does). The
// tests share one program run, in order.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readlinkSync, rmSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { Korvane, waitFor } from "./harness.mjs";
import { call } from "./page_calls.mjs";

let app;
let runtime;

// The program's socket: the only one in its runtime folder.
const sockets = () => readdirSync(runtime).filter((name) => name.endsWith(".sock"));
const socketPath = () => join(runtime, sockets()[0]);
const windows = () => {
  try {
    return app.pointerAndKeys("search", "--onlyvisible", "--name", "^Korvane$").trim().split("\n").filter(Boolean);
  } catch {
    return []; // xdotool finds none
  }
};
// Whether the process has a socket open (a second start that is asking).
const hasSocket = (pid) => {
  try {
    return readdirSync(`/proc/${pid}/fd`).some((fd) => readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith("socket:"));
  } catch {
    return false;
  }
};

function startAgain() {
  const child = spawn(app.program, [], { env: app.environment(), stdio: ["ignore", "pipe", "pipe"] });
  const output = [];
  child.stdout.on("data", (chunk) => output.push(chunk));
  child.stderr.on("data", (chunk) => output.push(chunk));
  child.ended = new Promise((done) => {
    child.once("exit", (code, signal) => done({ code, signal, output: Buffer.concat(output).toString() }));
  });
  return child;
}

// Clients that keep asking for the window until stopped.
function flood(clients) {
  let running = true;
  const asked = { count: 0 };
  const ask = () => {
    if (!running) return;
    const socket = connect(socketPath());
    socket.on("error", () => {});
    socket.on("close", () => {
      asked.count += 1;
      setImmediate(ask);
    });
    socket.on("data", () => socket.destroy());
  };
  for (let client = 0; client < clients; client += 1) ask();
  return {
    asked,
    stop: () => {
      running = false;
    },
  };
}

before(async () => {
  runtime = mkdtempSync(join(tmpdir(), "korvane-runtime-"));
  app = await Korvane.launch({ env: { XDG_RUNTIME_DIR: runtime } });
});

after(async () => {
  await app?.close();
  if (runtime) rmSync(runtime, { recursive: true, force: true });
});

test("the socket is a runtime file, and a flood of requests on it leaves the page's calls answering", async (t) => {
  assert.equal(sockets().length, 1);
  assert.deepEqual(
    readdirSync(join(app.dataHome, "Korvane")).filter((name) => name.endsWith(".sock")),
    [],
  );
  const requests = flood(12);
  const times = [];
  try {
    for (let round = 0; round < 20; round += 1) {
      const started = Date.now();
      assert.equal(await call(app.session, "get_launch_status"), "idle");
      times.push(Date.now() - started);
    }
  } finally {
    requests.stop();
  }
  t.diagnostic(`page calls during the flood: worst ${Math.max(...times)} ms; ${requests.asked.count} requests`);
  assert.ok(requests.asked.count > 0);
  assert.equal(windows().length, 1);
});

test("a stopped first program: a second start ends within its bound and says Korvane is open", async () => {
  const first = app.programPid();
  const [window] = windows();
  // Its queue of requests full, as the flood left it.
  const queue = Array.from({ length: 32 }, () => connect(socketPath()).on("error", () => {}));
  process.kill(first, "SIGSTOP");
  try {
    const second = startAgain();
    const message = await waitFor(() => windows().find((id) => id !== window), "the message window", 60000);
    app.pointerAndKeys("windowfocus", "--sync", message);
    app.pointerAndKeys("key", "Return");
    const { code, output } = await second.ended;
    assert.equal(code, 0, output);
    assert.match(output, /^Korvane est déjà ouvert\.$/m);
  } finally {
    process.kill(first, "SIGCONT");
    for (const socket of queue) socket.destroy();
  }
  assert.equal(await call(app.session, "get_launch_status"), "idle");
});

test("killed while a second start waits, the first program is taken over; SIGTERM ends the second, socket and all", async () => {
  const first = app.programPid();
  process.kill(first, "SIGSTOP");
  const second = startAgain();
  await waitFor(() => hasSocket(second.pid), "the second start to ask");
  await app.kill();
  await waitFor(() => windows().length === 1, "the second start's window", 60000);
  assert.equal(second.exitCode, null, "the second start ended");
  assert.equal(sockets().length, 1);
  second.kill("SIGTERM");
  const { code, signal, output } = await second.ended;
  assert.equal(signal, null, output);
  assert.equal(code, 0, output);
  assert.deepEqual(sockets(), []);
});
