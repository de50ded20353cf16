"use strict";
// Archives and folders as tindrel reads them: each member of a zip, an ISO
// and a 7z (an archive inside it too) with `tindrel --archives`'s name,
// movies and Save all folders; a folder chosen and one dropped with
// `tindrel -r`'s files in its order; a member past the bound of unpacking
// told once, the members after it still read.
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness.js");

// What the page's movies lack: where tindrel wrote them.
const NOT_ON_THE_PAGE = new Set(["output", "output_hex", "written", "not_written_because", "duplicate_of", "duplicate_of_hex"]);

let session, scratch, made;

before(async () => {
  scratch = h.scratchFolder("tindrel-web-archives-");
  const result = spawnSync("python3", [path.join(__dirname, "make_archives.py"), path.join(scratch.folder, "in")],
    { encoding: "utf8", timeout: 600000 });
  if (result.status !== 0) throw new Error(`make_archives.py failed: ${result.stderr}`);
  made = JSON.parse(result.stdout);
  session = await h.startSession();
});

after(async () => {
  await h.endSession(session);
  if (scratch) scratch.remove();
});

// tindrel's report of its arguments, writing under a folder of its own:
// {files, failures (its failure lines), out}.
let runs = 0;
function tindrel(args) {
  const out = path.join(scratch.folder, `out${runs++}`);
  const result = spawnSync(h.TINDREL, ["--check", "--json", "-o", out, ...args], { encoding: "utf8", maxBuffer: 1 << 28 });
  if (result.status !== 0 && result.status !== 1) throw new Error(`tindrel failed: ${result.stderr}`);
  return { files: JSON.parse(result.stdout).files, failures: result.stderr.split("\n").filter(Boolean), out };
}

// The page's sections beside tindrel's files, in order: names, members,
// notes and every movie's JSON (but for the page's own fields). `named(file)` gives the section's
// data-name for one of tindrel's files.
function assertSameFiles(shown, report, named) {
  assert.deepEqual(shown.map((s) => s.name), report.files.map(named));
  for (const [i, file] of report.files.entries()) {
    const section = shown[i];
    assert.equal(section.member, file.member == null ? undefined : file.member, section.name);
    assert.deepEqual(section.notes, file.notes, section.name);
    const expected = file.movies.map((movie) => {
      const kept = Object.fromEntries(Object.entries(movie).filter(([k]) => !NOT_ON_THE_PAGE.has(k)));
      kept.file_name = path.basename(movie.output);
      return kept;
    });
    // The page's own: which of Save all's choices save it, as tindrel
    // wrote it by default.
    for (const [n, movie] of file.movies.entries()) {
      const row = section.rows[n];
      assert.equal(row && row.movie.saved_with.default, movie.written || !/^damaged:/.test(movie.not_written_because),
        `${section.name} movie ${movie.number}: saved by default`);
    }
    assert.deepEqual(section.rows.map(({ movie: { saved_with, source, source_offset, loads_brief, loads_among, ...rest } }) => rest), expected, section.name);
  }
}

// Save all's zip beside what tindrel wrote under out: the same paths (with
// `prefix` before tindrel's) and bytes.
async function assertSameSaved(page, report, prefix) {
  const zip = await h.download(page, "#save-zip");
  const zipPath = path.join(scratch.folder, "saved.zip");
  fs.writeFileSync(zipPath, zip.bytes);
  const read = spawnSync("python3", ["-c", `
import hashlib, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps([[i.filename, hashlib.sha256(z.read(i)).hexdigest()] for i in z.infolist()]))`, zipPath],
  { encoding: "utf8" });
  assert.equal(read.status, 0, read.stderr);
  const expected = report.files.flatMap((file) => file.movies.filter((m) => m.written).map((movie) =>
    [prefix + path.relative(report.out, movie.output), h.sha256(fs.readFileSync(movie.output))]));
  assert.deepEqual(JSON.parse(read.stdout), expected);
}

// The page's sections of files that are no archives' headings.
async function scanned(page) {
  assert.equal(await page.evaluate(() => document.body.dataset.state), "done");
  return h.readResults(page);
}

const ARCHIVES = [
  // [what, its path in made, how many members hold movies]
  ["a deflated zip of eight games", "zip", 8],
  ["an ISO with names in capitals", "iso", 3],
  ["a 7z holding a zip", "sevenZip", 3],
  ["a zip whose first member is broken", "broken", 2],
];

test("each member of a zip, an ISO and a 7z as tindrel --archives gives it, and Save all as ARCHIVE/MEMBER/", async () => {
  const page = session.opened.page;
  for (const [what, key, members] of ARCHIVES) {
    const file = made[key];
    const report = tindrel(["--archives", file]);
    assert.equal(report.files.filter((f) => f.found > 0).length, members, what);
    await h.scan(page, [file]);
    const shown = await scanned(page);
    const name = path.basename(file);
    assertSameFiles(shown, report, (f) => `${name} (${f.member})`);
    assert.ok(shown.every((s) => s.archive === name), what);
    assert.deepEqual(await page.$$eval("#results section.archive", (s) => s.map((x) => x.dataset.name)), [name], what);
    await assertSameSaved(page, report, "");
  }
  assert.deepEqual(h.foreignRequests(session.opened), []);
  assert.deepEqual(session.opened.errors, []);
});

test("members named as Windows cannot hold and one larger than the page's reads: tindrel's movies, portable ARCHIVE/MEMBER/ folders, each member's game", async () => {
  const page = session.opened.page;
  const report = tindrel(["--archives", made.odd]);
  await h.scan(page, [made.odd]);
  const shown = await scanned(page);
  assertSameFiles(shown, report, (f) => `odd.zip (${f.member})`);
  assert.deepEqual(shown.find((s) => s.member === "large.img").rows.map((r) => r.movie.state), ["complete", "complete"]);
  // The folders tindrel writes on Linux, each part made portable.
  const zip = await h.download(page, "#save-zip");
  const zipPath = path.join(scratch.folder, "odd-saved.zip");
  fs.writeFileSync(zipPath, zip.bytes);
  const read = spawnSync("python3", ["-c", "import sys, zipfile; print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))", zipPath],
    { encoding: "utf8" });
  assert.equal(read.status, 0, read.stderr);
  const folders = [...new Set(read.stdout.trim().split("\n").map((name) => path.dirname(name)))];
  assert.deepEqual(folders, ["odd/CON_", "odd/Disc 1_/game_", "odd/large"]);
  // Save the game names a member's game as tindrel --main does, portable.
  const games = await page.$$eval("#results section.file .game:not([hidden])", (g) =>
    g.map((x) => [x.closest("section").dataset.member, x.querySelector(".game-save").textContent.trim()]));
  assert.deepEqual(games, [["CON.exe", "Save the game as CON_.swf"], ["Disc 1:/game?.exe", "Save the game as game_.swf"],
    ["large.img", "Save the game as large.swf"]]);
  assert.deepEqual(session.opened.errors, []);
});

test("opened from disk, an archive's members are read as from a server", async () => {
  const mine = await h.openPage(session.browser, h.fileUrl(h.PAGE));
  try {
    const report = tindrel(["--archives", made.iso]);
    await h.scan(mine.page, [made.iso]);
    assertSameFiles(await scanned(mine.page), report, (f) => `lessons.iso (${f.member})`);
    assert.ok((await h.readResults(mine.page)).some((s) => s.member === "LESSON1.SWF"));
    assert.deepEqual(h.foreignRequests(mine), []);
  } finally {
    await mine.context.close();
  }
});

test("a member that would unpack past the bound: one failure, no bytes kept, the members after it read", async () => {
  const page = session.opened.page;
  const report = tindrel(["--archives", made.bomb]);
  await h.scan(page, [made.bomb]);
  const shown = await scanned(page);
  assertSameFiles(shown, report, (f) => `bomb.zip (${f.member})`);
  const reason = report.files[1].error;
  assert.match(reason, /^larger than what is left of the bound of unpacking: \d+ bytes$/);
  assert.deepEqual(report.failures, [`tindrel: ${made.bomb} (2-zeros.bin): ${reason}`]);
  assert.deepEqual(shown.map((s) => s.failures), [[], [reason], []]);
  // The module's memory stays small: the member was passed over, not unpacked.
  assert.ok(await page.evaluate(() => window.tindrelWasmMemoryBytes()) <= 32 << 20);
});

// tindrel -r's files of the folder, named as the page names them: by their
// path from the folder's own name.
function walkedName(root) {
  const parent = path.dirname(root);
  return (f) => path.relative(parent, f.path) + (f.member == null ? "" : ` (${f.member})`);
}

test("a folder chosen: its files in tindrel -r's order (by UTF-8 bytes), archives in it read, saved under FOLDER/", async () => {
  const page = session.opened.page;
  const report = tindrel(["-r", made.folder]);
  const since = await h.startScan(page, () => page.setInputFiles("#folder", made.folder));
  await h.waitForEnd(page, since);
  const shown = await scanned(page);
  assertSameFiles(shown, report, walkedName(made.folder));
  assert.ok(shown.findIndex((s) => s.name === "games/\uFB01le.exe") < shown.findIndex((s) => s.name === "games/\u{1F3AE}.exe"));
  await assertSameSaved(page, report, "games/");
});

test("a folder dropped: walked from its entries as the one chosen", async () => {
  const page = session.opened.page;
  const report = tindrel(["-r", made.folder]);
  const box = await page.locator("#drop").boundingBox();
  const cdp = await page.context().newCDPSession(page);
  const since = await h.startScan(page, async () => {
    // The browser's own drag of the folder's path: it gives the drop a
    // folder entry, as a drag from a file manager does.
    const data = { items: [], files: [made.folder], dragOperationsMask: 1 };
    for (const type of ["dragEnter", "dragOver", "drop"]) {
      await cdp.send("Input.dispatchDragEvent", { type, x: box.x + box.width / 2, y: box.y + box.height / 2, data });
    }
  });
  await h.waitForEnd(page, since);
  assertSameFiles(await scanned(page), report, walkedName(made.folder));
});
