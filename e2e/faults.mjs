// Makes the real program's commands fail from outside, through the files it works on: a database table whose
// pages cannot be read, the database's write lock held by another process, a folder mounted read-only.
import { execFileSync, spawn } from "node:child_process";
import { closeSync, mkdirSync, openSync, readSync, writeSync } from "node:fs";
import { join } from "node:path";
import { libraryFile, sqlite3 as sqlite } from "./harness.mjs";

export const databaseFile = libraryFile;
export const coverFolder = (app) => join(app.dataHome, "Korvane", "cache", "artwork");

// A committed change of the header: the program's connection drops the pages it keeps in memory and reads the
// file again at its next statement.
function touchHeader(file) {
  const version = Number(sqlite(file, "PRAGMA user_version;"));
  sqlite(file, `PRAGMA user_version = ${version + 1};`);
}

function writePage(file, offset, bytes) {
  const fd = openSync(file, "r+");
  try {
    writeSync(fd, bytes, 0, bytes.length, offset);
  } finally {
    closeSync(fd);
  }
}

function readPage(file, offset, size) {
  const bytes = Buffer.alloc(size);
  const fd = openSync(file, "r");
  try {
    readSync(fd, bytes, 0, size, offset);
  } finally {
    closeSync(fd);
  }
  return bytes;
}

// Overwrites the first page of `table` and of each of its indexes in the database file, as a damaged disk would:
// every statement that reads the table fails with "database disk image is malformed". Answers the repair, which
// puts the pages back.
export function damageTable(app, table) {
  const file = databaseFile(app);
  // Every committed page goes back into the database file first, so that the table is read from there.
  const [busy] = sqlite(file, "PRAGMA wal_checkpoint(TRUNCATE);").split("|");
  if (busy !== "0") throw new Error("the database is in use: no checkpoint");
  const pageSize = Number(sqlite(file, "PRAGMA page_size;"));
  const roots = sqlite(file, `SELECT rootpage FROM sqlite_master WHERE tbl_name = '${table}' AND rootpage > 0;`)
    .split("\n")
    .map(Number);
  const originals = roots.map((root) => [(root - 1) * pageSize, readPage(file, (root - 1) * pageSize, pageSize)]);
  for (const [offset] of originals) writePage(file, offset, Buffer.alloc(pageSize, 0xff));
  touchHeader(file);
  return () => {
    for (const [offset, bytes] of originals) writePage(file, offset, bytes);
    touchHeader(file);
  };
}

// Another process takes the database's write lock and keeps it, as a second program writing to the library
// would: the program's writes wait their 5 s, then fail with "database is locked". Answers the release.
export async function lockDatabase(app) {
  const holder = spawn("sqlite3", [databaseFile(app)], { stdio: ["pipe", "pipe", "pipe"] });
  let output = "";
  holder.stdout.on("data", (chunk) => (output += chunk));
  holder.stderr.on("data", (chunk) => (output += chunk));
  const ended = new Promise((done) => holder.once("exit", done));
  holder.stdin.write(".bail on\n.timeout 10000\nBEGIN IMMEDIATE;\nSELECT 'locked';\n");
  const locked = await Promise.race([
    new Promise((done) => {
      const check = setInterval(() => {
        if (output.includes("locked")) {
          clearInterval(check);
          done(true);
        }
      }, 20);
      ended.then(() => clearInterval(check));
    }),
    ended.then(() => false),
  ]);
  if (!locked) throw new Error(`no write lock: ${output}`);
  return async () => {
    holder.stdin.end("ROLLBACK;\n");
    await ended;
  };
}

// A fresh file system on `folder` (made when missing), writable until `readOnly()` and again after `writable()`;
// `unmount()` takes it away.
export function mountScratch(folder) {
  mkdirSync(folder, { recursive: true });
  execFileSync("mount", ["-t", "tmpfs", "-o", "size=16m,mode=0700", "tmpfs", folder]);
  let mounted = true;
  return {
    readOnly: () => execFileSync("mount", ["-o", "remount,ro", folder]),
    writable: () => execFileSync("mount", ["-o", "remount,rw", folder]),
    unmount: () => {
      if (!mounted) return;
      mounted = false;
      try {
        execFileSync("umount", [folder]);
      } catch {
        execFileSync("umount", ["-l", folder]);
      }
    },
  };
}
