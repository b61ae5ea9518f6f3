// Library screen with 20,000 games in the real window: time to the first cards after navigating
// to "/", and frame times while scrolling the virtualised grid to its end. Prints; asserts nothing.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Korvane } from "./harness.mjs";

const GAME_COUNT = 20000;
const extensions = ["sfc", "gba", "md", "nes", "gb", "n64"];

// One small file per game, each with its own content so that no fingerprint repeats.
function writeRoms(folder) {
  mkdirSync(folder);
  for (let index = 0; index < GAME_COUNT; index++) {
    const name = `Game ${String(index).padStart(5, "0")}.${extensions[index % extensions.length]}`;
    writeFileSync(join(folder, name), `rom ${index}\n`);
  }
}

const app = await Korvane.launch();
try {
  const { session } = app;
  const invoke = async (command, args = {}) => {
    const answer = await session.executeAsync(
      "return await window.__KORVANE__.invoke(arguments[0], arguments[1]);", [command, args]);
    if (!answer.ok) throw new Error(`${command}: ${JSON.stringify(answer.error)}`);
    return answer.value;
  };
  await session.command("POST", "/timeouts", { script: 600000 });
  const romsFolder = join(app.dataHome, "roms");
  writeRoms(romsFolder);
  await invoke("update_setting", { key: "roms_folder", value: romsFolder });
  const scan = await invoke("scan_folder", { path: romsFolder });
  if (scan.newly_added !== GAME_COUNT) throw new Error(`scan added ${scan.newly_added} games`);

  await session.navigate("korvane://localhost/");
  const firstCardsMs = await session.executeAsync(`
    const card = () => document.querySelector('main [role="button"][aria-label^="Jouer à "]');
    while (!card()) await new Promise((frame) => requestAnimationFrame(frame));
    await new Promise((frame) => requestAnimationFrame(frame));
    return performance.now();`);

  const scroll = await session.executeAsync(`
    const grid = document.querySelector('[data-testid="grid-area"]').firstElementChild;
    const frames = [];
    let last = performance.now();
    while (grid.scrollTop + grid.clientHeight < grid.scrollHeight - 1) {
      grid.scrollTop += grid.clientHeight / 2;
      await new Promise((frame) => requestAnimationFrame(frame));
      const now = performance.now();
      frames.push(now - last);
      last = now;
    }
    frames.sort((a, b) => a - b);
    return { frames: frames.length, worst: frames.at(-1), median: frames[frames.length >> 1],
             p99: frames[Math.floor(frames.length * 0.99)] };`);

  const round = (ms) => Math.round(ms * 10) / 10;
  console.log(`games: ${GAME_COUNT}`);
  console.log(`first cards after navigation: ${round(firstCardsMs.value)} ms (target 500 ms)`);
  const { frames, worst, median, p99 } = scroll.value;
  console.log(`scroll to the end: ${frames} frames, median ${round(median)} ms, p99 ${round(p99)} ms, worst ${round(worst)} ms (target: none above 50 ms)`);
} finally {
  await app.close();
}
