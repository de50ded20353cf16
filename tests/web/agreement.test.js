"use strict";
// The page gives tindrel's answers: for a table of inputs, every movie's
// JSON, the files' notes and main movie, each movie's download, the zip of
// "Save all" and the files "Save into a folder" writes, against what
// `tindrel --check --json -o DIR` says and writes for the same files. An
// AIR package's members are files of tindrel's report and sections of the
// page's, in the same order.
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness.js");

// What the page's movies lack: where tindrel wrote them.
const NOT_ON_THE_PAGE = new Set(["output", "output_hex", "written", "not_written_because", "duplicate_of", "duplicate_of_hex"]);
// And the page's own, beside tindrel's: where it cuts a movie's bytes from
// (its downloads show them right), which of Save all's choices save it,
// and its line's words for what it loads and where it looked.
const PAGE_ONLY = ["source", "source_offset", "saved_with", "loads_brief", "loads_among"];

let session, browser, server, opened, scratch, groups, inputs;

before(async () => {
  scratch = h.scratchFolder("tindrel-web-agree-");
  inputs = path.join(scratch.folder, "in");
  groups = h.makeInputs(inputs).map((group, g) => ({
    ...group,
    reports: group.paths.flatMap((file, i) => h.tindrelReport(file, group.maxVersion, path.join(scratch.folder, `out${g}-${i}`))),
  }));
  session = await h.startSession();
  ({ browser, server, opened } = session);
});

after(async () => {
  await h.endSession(session);
  if (scratch) scratch.remove();
});

// The name of the page's section for one of tindrel's files: the file's,
// or, for a member, the file's and the member's.
function sectionName(report) {
  return path.basename(report.path) + (report.member === null ? "" : ` (${report.member})`);
}

// The selector of the n-th (from 0) section.file of the results, then `inside` it.
function inSection(n, inside) {
  return `#results section.file >> nth=${n} >> ${inside}`;
}

// tindrel's bytes of a movie: the file it wrote, or, where its bound on
// output or its choice left a damaged or encrypted one unwritten, the
// stored bytes it names (a movie
// inside a compressed one has none in the file: tindrel writes those it
// finds whole, and the inputs hold no other).
function tindrelBytes(file, movie) {
  if (movie.written) return fs.readFileSync(movie.output);
  assert.notEqual(movie.offset, null, `movie ${movie.id} of ${file} was not written`);
  const data = fs.readFileSync(file);
  return data.subarray(movie.offset, movie.offset + movie.length);
}

// The zip's or the chosen folder's files for a group, with the bytes
// `tindrel -o DIR` with `options` writes for the group's files together:
// STEM/00000001.swf, STEM being the folder tindrel writes the file's
// movies to, or the file's whole name when two chosen files share that
// stem (where tindrel finds the second file's movie there already). The
// page has no bound on output: what tindrel leaves out for its options
// alone is left out.
let runs = 0;
// A member's movies go to STEM/MEMBER/, as tindrel writes them.
function expectedEntries(group, options = []) {
  const names = group.paths.map((file) => path.basename(file));
  const stems = h.stems(names);
  const entries = new Map();
  const out = path.join(scratch.folder, `run${++runs}`);
  for (const report of h.tindrelRun(group.paths, group.maxVersion, out, options)) {
    const i = group.paths.indexOf(report.path);
    for (const movie of report.movies) {
      if (!movie.written && /^(damaged:|encrypted:|not complete|the same as)/.test(movie.not_written_because)) continue;
      const under = path.relative(out, movie.output).split(path.sep).slice(1).join("/");
      entries.set(`${stems[i]}/${under}`, tindrelBytes(group.paths[i], movie));
    }
  }
  return entries;
}

async function scanGroup(group) {
  const ends = await h.scan(opened.page, group.paths, { maxVersion: group.maxVersion });
  assert.equal(await opened.page.evaluate(() => document.body.dataset.state), "done");
  await h.showDamagedStarts(opened.page);
  return ends;
}

test("every movie, note and main movie as tindrel gives them, and each download its bytes", async () => {
  // The loaders' movies inside movies are among them: read in place, and
  // decoded, where they have no offset in the file.
  const inner = groups.flatMap((group) => group.reports.flatMap((report) => report.movies.filter((m) => m.inside !== null)));
  assert.deepEqual([inner.length, inner.filter((m) => m.offset === null).length], [5, 4]);
  for (const group of groups) {
    const ends = await scanGroup(group);
    const results = await h.readResults(opened.page);
    assert.deepEqual(results.map((r) => r.name), group.reports.map(sectionName));
    for (const [i, report] of group.reports.entries()) {
      const name = sectionName(report);
      const shown = results[i];
      // The module's summary of the file or member; a page may tell an
      // empty file so without asking the module.
      const fileIndex = group.paths.indexOf(report.path);
      const input = report.member === null ? 0 : group.reports.filter((r, j) => j <= i && r.path === report.path).length;
      const end = ends.find((m) => m.type === "end" && m.index === fileIndex && m.input === input);
      assert.ok(end || report.size === 0, `${name}: no summary`);
      const facts = (file) => ({ found: file.found, error: file.error, notes: file.notes, main: file.main, main_by: file.main_by });
      if (end) assert.deepEqual(facts(end.summary), facts(report), name);
      assert.deepEqual(shown.notes, report.notes, name);
      assert.deepEqual(shown.rows.map((r) => r.number), report.movies.map((m) => m.number), name);
      // A movie inside another comes after it, as tindrel tells it, and
      // its row says which it is and which it is in.
      assert.deepEqual(shown.rows.map((r) => [r.id, r.inside]), report.movies.map((m) => [m.id, m.inside === null ? undefined : m.inside]), name);
      // The main movie is marked however it was chosen, by its trailer or
      // header or as the largest whole one, and no other.
      assert.deepEqual(shown.rows.filter((r) => r.cells.main !== "").map((r) => r.id), report.main === null ? [] : [String(report.main)],
        `${name}: main by ${report.main_by}`);
      for (const [n, movie] of report.movies.entries()) {
        const row = shown.rows[n];
        const expected = Object.fromEntries(Object.entries(movie).filter(([k]) => !NOT_ON_THE_PAGE.has(k)));
        expected.file_name = path.basename(movie.output);
        // The page's own: which of Save all's choices save it, as tindrel
        // wrote it by default.
        assert.equal(row.movie.saved_with.default, movie.written || !/^(damaged|encrypted):/.test(movie.not_written_because),
          `${name} movie ${movie.id}: saved by default`);
        for (const key of PAGE_ONLY) delete row.movie[key];
        assert.deepEqual(row.movie, expected, `${name} movie ${movie.id}`);
        // The cells show the same movie; the offset as tindrel's "ofs=",
        // and an inner one's outer movie and place as its " in 1 at=".
        assert.deepEqual([row.cells.number, row.cells.offset, row.cells.signature, row.cells.version, row.cells.inside, row.cells.name],
          [movie.id, movie.offset === null ? "" : movie.offset.toString(16), movie.signature, String(movie.version),
            movie.inside === null ? "" : `${movie.inside} at ${movie.inner_offset.toString(16)}`, movie.name || ""],
          `${name} movie ${movie.id}`);
        const saved = await h.download(opened.page, inSection(i, `tr.movie[data-id="${movie.id}"] button.download`));
        assert.equal(saved.name, expected.file_name);
        assert.ok(saved.bytes.equals(tindrelBytes(report.path, movie)), `${name} movie ${movie.id}: downloaded bytes`);
      }
    }
  }
  assert.deepEqual(h.foreignRequests(opened), []);
});

// In an AIR package, only the member its descriptor names has a game.
test("Save the game: each file's main movie as NAME.swf, as tindrel --main writes it", async () => {
  let games = 0;
  for (const group of groups) {
    await scanGroup(group);
    let i = 0;
    for (const file of group.paths) {
      const out = path.join(scratch.folder, `main${++runs}`);
      for (const report of h.tindrelRun([file], group.maxVersion, out, ["--main"])) {
        const name = sectionName(report);
        const button = inSection(i, "button.save-game");
        assert.equal(await opened.page.locator(button).count(), report.main_written ? 1 : 0, name);
        i++;
        if (!report.main_written) continue;
        const saved = await h.download(opened.page, button);
        assert.equal(saved.name, path.basename(report.main_output), name);
        assert.ok(saved.bytes.equals(fs.readFileSync(report.main_output)), `${name}, ${saved.name}: its bytes`);
        assert.equal(await opened.page.textContent(inSection(i - 1, ".game button")), "Save the game");
        games++;
      }
    }
  }
  assert.ok(games >= 10, `only ${games} games`);
});

// Save all's options, as tindrel's.
const kSaveOptions = [[], ["--keep-damaged"], ["--complete-only"], ["--unique"], ["--unique", "--keep-damaged"]];

test("Save all: one stored zip of STEM/00000001.swf entries with tindrel's bytes, by tindrel's default and by its options", async () => {
  for (const [group, options] of groups.flatMap((group) => kSaveOptions.map((options) => [group, options]))) {
    await scanGroup(group);
    await h.setSaveOptions(opened.page, options);
    const zip = await h.download(opened.page, "#save-zip");
    assert.equal(zip.name, "tindrel-movies.zip");
    const zipPath = path.join(scratch.folder, "saved.zip");
    fs.writeFileSync(zipPath, zip.bytes);
    // Python's zipfile reads it: entries, how each is stored, its bytes'
    // SHA-256, and testzip's CRC check of every entry.
    const read = spawnSync("python3", ["-c", `
import hashlib, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps({"bad": z.testzip(), "entries": [
        [i.filename, i.compress_type, hashlib.sha256(z.read(i)).hexdigest()] for i in z.infolist()]}))`, zipPath],
    { encoding: "utf8" });
    assert.equal(read.status, 0, read.stderr);
    const { bad, entries } = JSON.parse(read.stdout);
    assert.equal(bad, null);
    const expected = expectedEntries(group, options);
    assert.deepEqual(entries.map(([name]) => name), [...expected.keys()], options.join(" "));
    for (const [name, method, digest] of entries) {
      assert.equal(method, 0, `${name} is stored`);
      assert.equal(digest, h.sha256(expected.get(name)), name);
    }
  }
  await h.setSaveOptions(opened.page, []);
  assert.deepEqual(h.foreignRequests(opened), []);
});

test("Save into a folder: every movie written, an existing file left as it is and named", async () => {
  const group = groups[0];
  await scanGroup(group);
  await h.setSaveOptions(opened.page, []);
  const expected = expectedEntries(group);
  const [taken] = expected.keys();
  const [folder, file] = taken.split("/");
  const theirs = await opened.page.evaluate(async ([folder, file]) => {
    const root = await navigator.storage.getDirectory();
    for await (const name of root.keys()) await root.removeEntry(name, { recursive: true });
    const handle = await (await root.getDirectoryHandle(folder, { create: true })).getFileHandle(file, { create: true });
    const writable = await handle.createWritable();
    await writable.write("the user's own file");
    await writable.close();
    await window.tindrelSaveInto(root);
    // Every file now under the folder, with its bytes' SHA-256.
    const found = {};
    async function walk(directory, prefix) {
      for await (const [name, entry] of directory.entries()) {
        if (entry.kind === "directory") await walk(entry, `${prefix}${name}/`);
        else found[prefix + name] = [...new Uint8Array(await crypto.subtle.digest("SHA-256", await (await entry.getFile()).arrayBuffer()))]
          .map((b) => b.toString(16).padStart(2, "0")).join("");
      }
    }
    await walk(root, "");
    return found;
  }, [folder, file]);
  assert.deepEqual(Object.keys(theirs).sort(), [...expected.keys()].sort());
  for (const [name, bytes] of expected) {
    assert.equal(theirs[name], name === taken ? h.sha256(Buffer.from("the user's own file")) : h.sha256(bytes), name);
  }
  const shown = await h.messages(opened.page);
  assert.ok(shown.some((m) => m.text.includes(taken)), JSON.stringify(shown));
});

// A zip's members in order, each with its bytes' SHA-256, as Python's
// zipfile reads them.
function zipMembers(bytes) {
  const zipPath = path.join(scratch.folder, "members.zip");
  fs.writeFileSync(zipPath, bytes);
  const read = spawnSync("python3", ["-c", `
import hashlib, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps([[i.filename, hashlib.sha256(z.read(i)).hexdigest()] for i in z.infolist()]))`, zipPath],
  { encoding: "utf8" });
  assert.equal(read.status, 0, read.stderr);
  return JSON.parse(read.stdout);
}

test("a folder chosen: what each movie loads, found beside it, as tindrel -r gives it; Save as bundle holds tindrel --bundle's members", async () => {
  // tindrel walks the folder as the page names its files: from its parent.
  const out = path.join(scratch.folder, "bundles");
  const run = spawnSync(h.TINDREL, ["--check", "--json", "--bundle", "-o", out, "-r", "loads"],
    { cwd: inputs, encoding: "utf8", maxBuffer: 1 << 28 });
  assert.equal(run.status, 0, run.stderr);
  const report = JSON.parse(run.stdout).files;
  const since = await h.startScan(opened.page, () => opened.page.setInputFiles("#folder", path.join(inputs, "loads")));
  await h.waitForEnd(opened.page, since);
  const shown = await h.readResults(opened.page);
  assert.deepEqual(shown.map((s) => s.name), report.map((f) => f.path));
  for (const [i, file] of report.entries()) {
    for (const [n, movie] of file.movies.entries()) {
      const row = shown[i].rows[n];
      const expected = Object.fromEntries(Object.entries(movie).filter(([k]) => !NOT_ON_THE_PAGE.has(k)));
      expected.file_name = path.basename(movie.output);
      for (const key of PAGE_ONLY) delete row.movie[key];
      assert.deepEqual(row.movie, expected, `${file.path} movie ${movie.id}`);
    }
  }
  const game = report.find((f) => f.path === "loads/game.exe").movies[0];
  assert.deepEqual(game.loads.map((l) => [l.name, l.found]),
    [["level2.swf", "loads/level2.swf"], ["data/config.xml", "loads/data/config.xml"]]);
  const row = shown.find((s) => s.name === "loads/game.exe").rows[0];
  assert.equal(row.cells.loads, "loads 2 files");
  const bundle = await h.download(opened.page, `#results section.file[data-name="loads/game.exe"] button.save-bundle`);
  assert.equal(bundle.name, "game.ruf");
  assert.deepEqual(zipMembers(bundle.bytes), zipMembers(fs.readFileSync(path.join(out, "game.ruf"))));
  assert.deepEqual(h.foreignRequests(opened), []);
});
