// The harness itself: it takes a display only from an Xvfb that serves it, and a program that ends before its
// session fails the launch at once, saying how it ended.
import assert from "node:assert/strict";
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import { displayOpens, Korvane, startXvfb, xvfbStarts } from "./harness.mjs";

const folder = mkdtempSync(join(tmpdir(), "korvane-harness-"));
after(() => rmSync(folder, { recursive: true, force: true }));

// A shell script standing in for a program; answers its path.
function standIn(name, body) {
  const path = join(folder, name);
  writeFileSync(path, `#!/bin/sh\n${body}\n`);
  chmodSync(path, 0o755);
  return path;
}

const startsOf = (log) => readFileSync(log, "utf8").split("\n").filter(Boolean).length;

test("a display is taken only from an Xvfb that serves it, after a few starts that do not", async () => {
  const real = await startXvfb(mkdtempSync(join(folder, "screen-")));
  try {
    assert.ok(await displayOpens(real.display.slice(1)), "the real Xvfb's display opens");

    const gone = join(folder, "gone.log");
    const announcesAndEnds = standIn(
      "announces-and-ends",
      `echo start >> ${gone}\necho 97 >&3\necho "stand-in: server already running" >&2\nexit 1`,
    );
    await assert.rejects(startXvfb(folder, announcesAndEnds), (error) => {
      assert.match(error.message, new RegExp(`no working display in ${xvfbStarts} starts`));
      assert.match(error.message, /stand-in: server already running/);
      return true;
    });
    assert.equal(startsOf(gone), xvfbStarts);

    // A display that opens but belongs to another server is not taken either.
    const other = join(folder, "other.log");
    const announcesAnother = standIn(
      "announces-another",
      `echo start >> ${other}\necho ${real.display.slice(1)} >&3\nexec sleep 60`,
    );
    await assert.rejects(startXvfb(folder, announcesAnother), /is not its own/);
    assert.equal(startsOf(other), xvfbStarts);
  } finally {
    real.xvfb.kill("SIGKILL");
  }
});

test(
  "a program that ends before its session fails the launch at once with its status and last lines",
  { timeout: 60000 },
  async () => {
    const program = standIn(
      "ends-at-once",
      `echo "Erreur lors du lancement de l'application: cannot open the display" >&2\nexit 3`,
    );
    await assert.rejects(Korvane.launch({ program }), (error) => {
      assert.match(error.message, /ended before its session began: exit status 3/);
      assert.match(error.message, /cannot open the display/);
      return true;
    });
  },
);

// Whatever way a launch fails, what it started is ended: here a program that never gives its view to a session.
test("a launch with no session in time ends the program, the driver and Xvfb", { timeout: 120000 }, async () => {
  const ids = join(folder, "ids");
  // Its own id and its wrapper's parent (the driver), then its display.
  const program = standIn(
    "never-answers",
    `echo $$ > ${ids}\nps -o ppid= -p $PPID >> ${ids}\necho \${DISPLAY#:} >> ${ids}\nexec sleep 600`,
  );
  await assert.rejects(Korvane.launch({ program, sessionWaitMs: 5000 }), /no session within 5 s/);
  const [programPid, driverPid, display] = readFileSync(ids, "utf8").split(/\s+/).filter(Boolean);
  const running = [programPid, driverPid].filter((pid) => {
    try {
      return !readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z ");
    } catch {
      return false;
    }
  });
  assert.deepEqual(running, []);
  assert.equal(await displayOpens(display, 1000), false, `display :${display} still served`);
});
