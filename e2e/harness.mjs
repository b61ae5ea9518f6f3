// End-to-end harness: the real program in its real window under Xvfb, driven through WebKitWebDriver.
import { execFileSync, spawn } from "node:child_process";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { connect, createServer } from "node:net";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const here = dirname(fileURLToPath(import.meta.url));
export const binary = resolve(process.env.KORVANE_BINARY ?? join(here, "..", "build", "dev", "korvane"));
export const screenshotFolder = join(here, "screenshots");

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// How long the program's connections wait for the library's lock, from its home in the back end.
export const busyTimeoutMs = Number(
  readFileSync(join(here, "..", "src", "library", "database.h"), "utf8").match(/database_busy_timeout_ms = (\d+);/)[1],
);
// The library file of a run's data folder.
export const libraryFile = (app) => join(app.dataHome, "Korvane", "db", "library.sqlite");
// The sqlite3 shell on a library file, waiting for its lock as the program's connections do (options such as
// "-json" come before the file); answers what it printed, trimmed.
export function sqlite3(file, statement, ...options) {
  return execFileSync("sqlite3", [...options, "-cmd", `.timeout ${busyTimeoutMs}`, file, statement])
    .toString()
    .trim();
}

// Waits until `check` answers a true value (checked every 100 ms); answers that value.
export async function waitFor(check, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// A TCP port of this machine that nothing listens on now.
export function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

function start(command, args, env, stdio = ["ignore", "pipe", "pipe"]) {
  const child = spawn(command, args, { env, stdio });
  const output = [];
  child.stdout.on("data", (chunk) => output.push(chunk));
  child.stderr.on("data", (chunk) => output.push(chunk));
  child.output = () => Buffer.concat(output).toString();
  return child;
}

function stop(child) {
  if (!child || hasEnded(child)) return Promise.resolve();
  return new Promise((done) => {
    const timer = setTimeout(() => child.kill("SIGKILL"), 3000);
    child.once("exit", () => {
      clearTimeout(timer);
      done();
    });
    child.kill("SIGTERM");
  });
}

// Whether the process has ended (a zombie holds nothing any more, its locks neither).
function processGone(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z ");
  } catch {
    return true;
  }
}

// The processes that `pid` has started and that still run (or have not been reaped).
function childPids(pid) {
  return readdirSync(`/proc/${pid}/task`).flatMap((task) =>
    readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").split(" ").filter(Boolean).map(Number),
  );
}

// How many Xvfb servers are started for one display before the harness gives up.
export const xvfbStarts = 4;

// Whether an X client can open display `number` on this machine: the connection setup through the display's
// socket is answered with success.
export function displayOpens(number, timeoutMs = 5000) {
  return new Promise((done) => {
    const socket = connect(`/tmp/.X11-unix/X${number}`);
    const finish = (opened) => {
      socket.destroy();
      done(opened);
    };
    socket.setTimeout(timeoutMs, () => finish(false));
    socket.once("error", () => finish(false));
    // Byte order 'l', protocol 11.0, no authorisation.
    socket.once("connect", () => socket.write(Buffer.from([0x6c, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0])));
    socket.once("data", (reply) => finish(reply[0] === 1));
  });
}

// The sockets that the process `pid` holds open, by inode.
function socketInodes(pid) {
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const target = readlinkSync(`/proc/${pid}/fd/${fd}`).match(/^socket:\[(\d+)\]$/);
      if (target) inodes.add(target[1]);
    } catch {
      // closed meanwhile
    }
  }
  return inodes;
}

// Whether the process `pid` serves display `number`: it listens on both of the display's sockets, the one in
// /tmp/.X11-unix and the abstract one that clients try first.
function servesDisplay(pid, number) {
  const wanted = [`/tmp/.X11-unix/X${number}`, `@/tmp/.X11-unix/X${number}`];
  let held;
  try {
    held = socketInodes(pid);
  } catch {
    return false;
  }
  const listening = readFileSync("/proc/net/unix", "utf8")
    .split("\n")
    .map((line) => line.trim().split(/\s+/))
    .filter((fields) => fields[3] === "00010000" && held.has(fields[6]))
    .map((fields) => fields[7]);
  return wanted.every((path) => listening.includes(path));
}

// One Xvfb start: answers { xvfb, display } once that Xvfb owns its display, a client has opened it, and it still
// runs after that; otherwise { failure }, with that Xvfb ended. With -noreset the server stays as it is when its
// last client ends (the program, at a restart) instead of starting over.
async function startOneXvfb(command, frameBufferFolder, screenSize) {
  const xvfb = start(
    command,
    [
      "-displayfd",
      "3",
      "-noreset",
      "-screen",
      "0",
      `${screenSize}x24`,
      "-nolisten",
      "tcp",
      "-fbdir",
      frameBufferFolder,
    ],
    process.env,
    ["ignore", "pipe", "pipe", "pipe"],
  );
  let announced = "";
  xvfb.stdio[3].on("data", (chunk) => {
    announced += chunk;
  });
  const running = () => !hasEnded(xvfb);
  const announcedOrEnded = () => announced.includes("\n") || !running();
  const problem = await waitFor(announcedOrEnded, "Xvfb to announce its display").then(
    () => displayProblem(xvfb.pid, announced.trim()),
    () => "it announced no display in time",
  );
  if (!problem && running()) return { xvfb, display: `:${announced.trim()}` };
  const state = running() ? "still running" : describeEnd(xvfb);
  await stop(xvfb);
  return {
    failure: `${problem ?? "it ended once its display had opened"}; Xvfb ${state}:\n${lastLines(xvfb.output())}`,
  };
}

// What keeps the display that the Xvfb `pid` announced as `number` from being used, or null.
async function displayProblem(pid, number) {
  if (!/^\d+$/.test(number)) return `it announced no display number ("${number}")`;
  if (!servesDisplay(pid, number)) return `display :${number} is not its own`;
  if (!(await displayOpens(number))) return `display :${number} does not open`;
  return null;
}

// Xvfb keeps its screen in an XWD file in `frameBufferFolder`, which screenshots read. It picks a free display
// itself and writes its number on descriptor 3; a number that does not give a working display is not taken, and
// another Xvfb is started in its place, up to `xvfbStarts` in all. The screen is `screenSize` (width x height).
export async function startXvfb(frameBufferFolder, command = "Xvfb", screenSize = "1600x900") {
  const failures = [];
  for (let attempt = 1; attempt <= xvfbStarts; attempt++) {
    const started = await startOneXvfb(command, frameBufferFolder, screenSize);
    if (started.xvfb) return started;
    failures.push(`start ${attempt}: ${started.failure}`);
  }
  throw new Error(`Xvfb gave no working display in ${xvfbStarts} starts\n${failures.join("\n")}`);
}

// The last `count` lines of a process's output.
export function lastLines(output, count = 20) {
  return output.trimEnd().split("\n").slice(-count).join("\n");
}

const hasEnded = (child) => child.exitCode !== null || child.signalCode !== null;

function describeEnd(child) {
  return child.signalCode !== null ? `ended by ${child.signalCode}` : `ended with exit status ${child.exitCode}`;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// The pixels of the rectangle {x, y, width, height} of a 32-bit TrueColor XWD screen, cut to the screen:
// { width, height, at(x, y) → [r, g, b] }, x and y from the rectangle's corner.
function xwdPixels(xwd, rect) {
  const field = (i) => xwd.readUInt32BE(i * 4);
  const [headerSize, width, height, byteOrder, bytesPerLine, ncolors] = [0, 4, 5, 7, 12, 19].map(field);
  if (field(11) !== 32) throw new Error("screenshots need a 32-bit screen");
  const pixels = headerSize + ncolors * 12;
  const left = Math.max(0, Math.round(rect.x)),
    top = Math.max(0, Math.round(rect.y));
  const right = Math.min(width, Math.round(rect.x + rect.width)),
    bottom = Math.min(height, Math.round(rect.y + rect.height));
  const at = (x, y) => {
    const offset = pixels + (top + y) * bytesPerLine + (left + x) * 4;
    const pixel = byteOrder === 0 ? xwd.readUInt32LE(offset) : xwd.readUInt32BE(offset);
    return [(pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff];
  };
  return { width: Math.max(0, right - left), height: Math.max(0, bottom - top), at };
}

// An RGB PNG of the rectangle {x, y, width, height} of a 32-bit TrueColor XWD screen.
function xwdToPng(xwd, rect) {
  const { width, height, at } = xwdPixels(xwd, rect);
  const rowLength = width * 3 + 1;
  const raw = Buffer.alloc(rowLength * height);
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) raw.set(at(x, y), y * rowLength + 1 + x * 3);
  return rgbPng(width, height, raw);
}

// A PNG of `width` × `height` RGB pixels; `rows` holds each row's filter byte, then its pixels.
export function rgbPng(width, height, rows) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    pngChunk("IHDR", header),
    pngChunk("IDAT", deflateSync(rows)),
    pngChunk("IEND", Buffer.alloc(0)),
  ]);
}

class WebDriverError extends Error {}

// WebDriver's default script time-out; how long the driver may take beyond a command's own work; how long the
// program may take to start and hand its view to a session.
const defaultScriptTimeoutMs = 30000;
const driverAnswerMs = 60000;
const sessionStartMs = 120000;

// The program runs under e2e/program_end.c, which records how it ended; built once per test process.
let programEndWrapper;
function programEndWrapperPath() {
  if (!programEndWrapper) {
    const folder = mkdtempSync(join(tmpdir(), "korvane-e2e-wrapper-"));
    programEndWrapper = join(folder, "program_end");
    process.once("exit", () => rmSync(folder, { recursive: true, force: true }));
    execFileSync("cc", ["-O1", "-Wall", "-Werror", "-o", programEndWrapper, join(here, "program_end.c")]);
  }
  return programEndWrapper;
}

class Session {
  constructor(base, id, frameBufferFolder, describeProgram) {
    this.base = base;
    this.id = id;
    this.frameBufferFolder = frameBufferFolder;
    this.describeProgram = describeProgram;
    this.scriptTimeoutMs = defaultScriptTimeoutMs;
  }

  // A command of the session, bounded: a script may run for the session's script time-out, anything else answers
  // at once; past that bound, or when the driver cannot be reached, the error says how the program stands.
  async command(method, path, body) {
    const boundMs = (path.startsWith("/execute") ? this.scriptTimeoutMs : 0) + driverAnswerMs;
    let response;
    try {
      response = await fetch(`${this.base}/session/${this.id}${path}`, {
        method,
        headers: { "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(boundMs),
      });
    } catch (error) {
      const what =
        error.name === "TimeoutError" ? `no answer within ${boundMs / 1000} s` : String(error.cause ?? error);
      throw new WebDriverError(`WebKitWebDriver, ${method} ${path}: ${what}\n${this.describeProgram()}`);
    }
    const answer = await response.json();
    if (!response.ok) throw new WebDriverError(`${answer.value?.error}: ${answer.value?.message}`);
    if (path === "/timeouts" && typeof body?.script === "number") this.scriptTimeoutMs = body.script;
    return answer.value;
  }

  // Runs `script` as the body of an async function in the page; its resolved value comes back.
  executeAsync(script, args = []) {
    const body = `const done = arguments[arguments.length - 1];
      (async () => { ${script} })().then(
        (value) => done({ ok: true, value }),
        (error) => done({ ok: false, error: error instanceof Error ? String(error) : error }));`;
    return this.command("POST", "/execute/async", { script: body, args });
  }

  execute(script, args = []) {
    return this.command("POST", "/execute/sync", { script, args });
  }

  url() {
    return this.command("GET", "/url");
  }

  navigate(url) {
    return this.command("POST", "/url", { url });
  }

  // The window (or `rect` of the screen) as it is on the screen, into e2e/screenshots/<name>; answers the path.
  async screenshot(name, rect) {
    rect ??= await this.command("GET", "/window/rect");
    const png = xwdToPng(readFileSync(join(this.frameBufferFolder, "Xvfb_screen0")), rect);
    mkdirSync(screenshotFolder, { recursive: true });
    const path = join(screenshotFolder, name);
    writeFileSync(path, png);
    return path;
  }

  // The pixels of `rect` of the screen as it is now (see xwdPixels).
  screenPixels(rect) {
    return xwdPixels(readFileSync(join(this.frameBufferFolder, "Xvfb_screen0")), rect);
  }

  // Waits until the screen shows what the page has laid out so far: a dot in the page's top left corner takes a
  // new colour, and the screen is read until it shows that colour. Answers where the page's viewport starts on
  // the screen, {x, y}.
  async painted() {
    this.paints = (this.paints ?? 0) + 1;
    const colour = [1 + (this.paints % 250), 251 - (this.paints % 250), 127];
    await this.execute(
      `let dot = document.getElementById('e2e-paint-dot');
       if (!dot) {
         dot = document.createElement('div');
         dot.id = 'e2e-paint-dot';
         dot.style.cssText = 'position:fixed;left:0;top:0;width:2px;height:2px;z-index:2147483647;pointer-events:none';
         document.documentElement.append(dot);
       }
       dot.style.background = 'rgb(' + arguments[0].join(',') + ')';`,
      [colour],
    );
    const window = await this.command("GET", "/window/rect");
    const corner = {
      x: window.x,
      y: window.y,
      width: Math.min(window.width, 200),
      height: Math.min(window.height, 200),
    };
    return waitFor(() => {
      const { width, height, at } = this.screenPixels(corner);
      for (let y = 0; y < height; y++)
        for (let x = 0; x < width; x++)
          if (at(x, y).every((value, index) => value === colour[index])) return { x: corner.x + x, y: corner.y + y };
      return null;
    }, "the window to paint");
  }

  // Waits until no transition or animation that ends is running, then until the screen shows the page as it is.
  async settled() {
    await this.waitFor(`return document.getAnimations().every((animation) =>
      animation.playState !== 'running' || animation.effect?.getComputedTiming().endTime === Infinity);`);
    return this.painted();
  }

  // Waits until the synchronous `script` answers a true value.
  waitFor(script, args = [], timeoutMs = 15000) {
    return waitFor(() => this.execute(script, args), script, timeoutMs);
  }

  // Waits until the page has loaded and, unless `pageApi` is false (a page of another program), the page API is
  // there.
  async ready(pageApi = true) {
    await waitFor(async () => {
      try {
        return await this.execute(
          "return document.readyState === 'complete' && (!arguments[0] || !!window.__KORVANE__);",
          [pageApi],
        );
      } catch {
        return false;
      }
    }, "the page");
  }
}

// Every run not closed yet: when the test process ends, however its tests ended, what they started ends with it.
const openRuns = new Set();
process.once("exit", () => {
  for (const run of openRuns) run.endAtOnce();
});

function killIfRunning(pid) {
  try {
    process.kill(pid, "SIGKILL");
  } catch {
    // already gone
  }
}

// One program run: Xvfb, WebKitWebDriver, a session on the program with --automation, a private data folder.
// `program` replaces the program itself (the harness's own tests give it a stand-in, a bench a bare web view whose
// page has no page API: `pageApi` false); `screenSize` is the screen's, which bounds the window's.
export class Korvane {
  static async launch({
    env = {},
    program = binary,
    pageApi = true,
    screenSize = "1600x900",
    sessionWaitMs = sessionStartMs,
  } = {}) {
    const app = new Korvane();
    openRuns.add(app);
    app.program = program;
    app.pageApi = pageApi;
    app.sessionWaitMs = sessionWaitMs;
    app.dataHome = mkdtempSync(join(tmpdir(), "korvane-e2e-"));
    app.extraEnv = env;
    app.frameBufferFolder = join(app.dataHome, ".screen");
    mkdirSync(app.frameBufferFolder);
    Object.assign(app, await startXvfb(app.frameBufferFolder, "Xvfb", screenSize));
    try {
      await app.startDriver();
      await app.openSession();
    } catch (error) {
      await app.close();
      throw error;
    }
    return app;
  }

  environment() {
    return {
      ...process.env,
      DISPLAY: this.display,
      XDG_DATA_HOME: this.dataHome,
      XDG_CACHE_HOME: join(this.dataHome, ".cache"),
      XDG_CONFIG_HOME: join(this.dataHome, ".config"),
      WEBKIT_DISABLE_DMABUF_RENDERER: "1",
      NO_AT_BRIDGE: "1",
      NO_COLOR: "1",
      // The update check and the enrichment services reach no outside host: a test that wants them names its own
      // server.
      KORVANE_UPDATE_URL: "https://updates.korvane.invalid/updates/latest.json",
      KORVANE_THUMBNAILS_URL: "https://thumbnails.korvane.invalid",
      KORVANE_SCREENSCRAPER_URL: "https://screenscraper.korvane.invalid",
      KORVANE_RAWG_URL: "https://rawg.korvane.invalid",
      ...this.extraEnv,
    };
  }

  async startDriver() {
    const port = await freePort();
    this.base = `http://127.0.0.1:${port}`;
    this.driver = start("WebKitWebDriver", [`--port=${port}`], this.environment());
    await waitFor(async () => {
      if (this.driver.exitCode !== null) throw new Error(`WebKitWebDriver failed: ${this.driver.output()}`);
      try {
        return (await fetch(`${this.base}/status`, { signal: AbortSignal.timeout(driverAnswerMs) })).ok;
      } catch {
        return false;
      }
    }, "WebKitWebDriver");
  }

  // Starts the program and opens a session on it. The request is bounded, and fails at once, with how the
  // program ended and its last lines, when the program or the driver ends before the session exists.
  async openSession() {
    this.starts = (this.starts ?? 0) + 1;
    // Outside the data folder, which the record may outlive.
    this.endRecord = join(dirname(programEndWrapperPath()), `${basename(this.dataHome)}-end-${this.starts}`);
    const request = new AbortController();
    // Watches the program until the request has settled; then the watch ends quietly.
    const ended = waitFor(
      () => request.signal.aborted || this.programEnd(),
      "the program's session",
      this.sessionWaitMs,
    ).then(
      (end) => {
        if (request.signal.aborted) return new Promise(() => {});
        throw new Error(`the program ended before its session began: ${end}`);
      },
      () => {
        throw new Error(`no session within ${this.sessionWaitMs / 1000} s: ${this.describeProgram()}`);
      },
    );
    const options = { binary: programEndWrapperPath(), args: [this.endRecord, this.program, "--automation"] };
    const answered = fetch(`${this.base}/session`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ capabilities: { alwaysMatch: { "webkitgtk:browserOptions": options } } }),
      signal: request.signal,
    })
      .then((response) => response.json().then((answer) => ({ response, answer })))
      .catch((error) => {
        throw new Error(`no session: ${error.cause ?? error}\n${this.describeProgram()}`);
      });
    let response, answer;
    try {
      ({ response, answer } = await Promise.race([answered, ended]));
    } finally {
      request.abort();
      ended.catch(() => {});
      answered.catch(() => {});
    }
    if (!response.ok) throw new Error(`no session: ${JSON.stringify(answer.value)}\n${this.describeProgram()}`);
    this.session = new Session(this.base, answer.value.sessionId, this.frameBufferFolder, () => this.describeProgram());
    await this.session.ready(this.pageApi);
    return this.session;
  }

  // How the program of the current start ended ("exit status 1", "signal 9 (Killed)"), and the driver or Xvfb if
  // they have, with the last lines of their output; null while all three run.
  programEnd() {
    const ends = [];
    if (existsSync(this.endRecord)) ends.push(readFileSync(this.endRecord, "utf8").trim());
    if (hasEnded(this.driver)) ends.push(`WebKitWebDriver ${describeEnd(this.driver)}`);
    if (hasEnded(this.xvfb)) ends.push(`Xvfb ${describeEnd(this.xvfb)}:\n${lastLines(this.xvfb.output())}`);
    return ends.length > 0 ? `${ends.join("; ")}\n${lastLines(this.driver.output())}` : null;
  }

  describeProgram() {
    const end = this.programEnd();
    return end
      ? `the program has ended: ${end}`
      : `the program still runs; its last lines:\n${lastLines(this.driver.output())}`;
  }

  // Ends the session and waits until its program has ended: a start on a data folder that another program holds
  // ends at once.
  async closeSession() {
    if (!this.session) return;
    const pid = this.runningProgramPid();
    const session = this.session;
    this.session = undefined;
    await session.command("DELETE", "").catch(() => {});
    if (pid) await waitFor(() => processGone(pid), "the program to end");
  }

  // Ends the program and starts it again on the same data folder.
  async restart() {
    await this.closeSession();
    return this.openSession();
  }

  // Ends the program and the driver, then starts both again on the same data folder with `env` added to the
  // environment (a dialog answer of its own for the next start).
  async restartWith(env) {
    await this.closeSession();
    await stop(this.driver);
    this.extraEnv = { ...this.extraEnv, ...env };
    await this.startDriver();
    return this.openSession();
  }

  // Ends the session as closeSession does, then waits until the program's child processes (its web view's
  // helpers, which end after it) have ended too.
  async closeSessionAndHelpers() {
    let helpers = [];
    try {
      helpers = childPids(this.programPid());
    } catch {
      // not running
    }
    await this.closeSession();
    await waitFor(() => helpers.every(processGone), "the program's helper processes to end");
  }

  // The program's process: WebKitWebDriver started it under the wrapper that records its end.
  programPid() {
    const program = resolve(this.program);
    for (const wrapper of childPids(this.driver.pid)) {
      try {
        for (const pid of childPids(wrapper)) if (readlinkSync(`/proc/${pid}/exe`) === program) return pid;
      } catch {
        // gone meanwhile
      }
    }
    throw new Error("the program is not running");
  }

  runningProgramPid() {
    try {
      return this.programPid();
    } catch {
      return null;
    }
  }

  // Ends the program at once with SIGKILL, as a crash or a power cut would; restart() starts it again.
  async kill() {
    const pid = this.programPid();
    process.kill(pid, "SIGKILL");
    await waitFor(() => processGone(pid), "the killed program to end");
    await this.closeSession();
  }

  // Runs xdotool on the program's screen.
  pointerAndKeys(...args) {
    return execFileSync("xdotool", args, { env: this.environment() }).toString();
  }

  // A real pointer click at the screen point {x, y}.
  clickOnScreen({ x, y }) {
    this.pointerAndKeys("mousemove", String(Math.round(x)), String(Math.round(y)), "click", "1");
  }

  // Drags `paths` (or with "--text" first, a text) from a small source window at the screen's top left along
  // `points` (screen coordinates) with the pointer, then releases the button.
  async dragFiles(paths, points) {
    const helper = join(this.dataHome, "drag_source");
    execFileSync("sh", [
      "-c",
      `cc -o "${helper}" "${join(here, "drag_source.c")}" $(pkg-config --cflags --libs gtk+-3.0)`,
    ]);
    const source = start(helper, paths, this.environment());
    try {
      await waitFor(() => source.output().includes("ready"), "the drag source");
      const pointer = (...args) => this.pointerAndKeys(...args);
      pointer("mousemove", "60", "60");
      pointer("mousedown", "1");
      for (const [x, y] of [[70, 70], [90, 90], [120, 120], ...points]) {
        pointer("mousemove", String(x), String(y));
        await sleep(150);
      }
      pointer("mouseup", "1");
      await sleep(500);
    } finally {
      await stop(source);
    }
  }

  // The processes of the program's starts that still run, found through the ids their wrapper wrote (the program
  // may have been handed to another parent when the driver ended).
  programsStillRunning() {
    const ownData = `XDG_DATA_HOME=${this.dataHome}`;
    const running = [];
    for (let start = 1; start <= (this.starts ?? 0); start += 1) {
      const record = join(dirname(programEndWrapperPath()), `${basename(this.dataHome)}-end-${start}.pid`);
      try {
        const pid = Number(readFileSync(record, "utf8"));
        // A process of this run, not another that took the id since.
        const environment = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
        if (!processGone(pid) && environment.includes(ownData)) running.push(pid);
      } catch {
        // never started, or gone
      }
    }
    return running;
  }

  // Synchronously, for the test process's end: the program, the driver and Xvfb are killed.
  endAtOnce() {
    for (const pid of this.programsStillRunning()) killIfRunning(pid);
    for (const child of [this.driver, this.xvfb]) if (child && !hasEnded(child)) killIfRunning(child.pid);
    try {
      if (this.dataHome) rmSync(this.dataHome, { recursive: true, force: true });
    } catch {
      // still being written by a process that is ending
    }
  }

  // Whatever happens on the way (a session that cannot be closed, a program that does not end), the program,
  // the driver and Xvfb are ended; the first failure is then thrown.
  async close() {
    let failure;
    try {
      await this.closeSession();
    } catch (error) {
      failure = error;
    }
    for (const pid of this.programsStillRunning()) {
      killIfRunning(pid);
      await waitFor(() => processGone(pid), "the program to be killed").catch(() => {});
    }
    await stop(this.driver);
    await stop(this.xvfb);
    openRuns.delete(this);
    // The program's helper processes may still be ending and writing their caches.
    if (this.dataHome) rmSync(this.dataHome, { recursive: true, force: true, maxRetries: 10 });
    if (failure) throw failure;
  }
}
