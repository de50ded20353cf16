"use strict";
// The page gives tindrel's answers: for a table of inputs, every movie's
// JSON, the files' notes and main movie, each movie's download, the zip of
// "Save all" and the files "Save into a folder" writes, against what
// `tindrel --check --json -o DIR` says and writes for the same files.
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness.js");

// What the page's movies lack: where tindrel wrote them.
const NOT_ON_THE_PAGE = new Set(["output", "output_hex", "written", "not_written_because", "duplicate_of", "duplicate_of_hex"]);

let session, browser, server, opened, scratch, groups;

before(async () => {
  scratch = h.scratchFolder("tindrel-web-agree-");
  groups = h.makeInputs(path.join(scratch.folder, "in")).map((group, g) => ({
    ...group,
    reports: group.paths.map((file, i) => h.tindrelReport(file, group.maxVersion, path.join(scratch.folder, `out${g}-${i}`))),
  }));
  session = await h.startSession();
  ({ browser, server, opened } = session);
});

after(async () => {
  await h.endSession(session);
  if (scratch) scratch.remove();
});

// tindrel's bytes of a movie: the file it wrote, or, where its bound on
// output left a damaged one unwritten, the stored bytes it names.
function tindrelBytes(file, movie) {
  if (movie.written) return fs.readFileSync(movie.output);
  const data = fs.readFileSync(file);
  return data.subarray(movie.offset, movie.offset + movie.length);
}

// The zip's or the chosen folder's files for a group, with tindrel's bytes:
// STEM/00000001.swf, STEM being the folder tindrel wrote the file's movies
// to, or the file's whole name when two chosen files share that stem.
function expectedEntries(group) {
  const names = group.paths.map((file) => path.basename(file));
  const stems = h.stems(names);
  const entries = new Map();
  group.reports.forEach((report, i) => {
    for (const movie of report.movies) {
      if (stems[i] !== names[i]) assert.equal(stems[i], path.basename(path.dirname(movie.output)));
      entries.set(`${stems[i]}/${path.basename(movie.output)}`, tindrelBytes(group.paths[i], movie));
    }
  });
  return entries;
}

async function scanGroup(group) {
  const ends = await h.scan(opened.page, group.paths, { maxVersion: group.maxVersion });
  assert.equal(await opened.page.evaluate(() => document.body.dataset.state), "done");
  return ends;
}

test("every movie, note and main movie as tindrel gives them, and each download its bytes", async () => {
  for (const group of groups) {
    const ends = await scanGroup(group);
    const results = await h.readResults(opened.page);
    assert.deepEqual(results.map((r) => r.name), group.paths.map((p) => path.basename(p)));
    for (const [i, report] of group.reports.entries()) {
      const name = path.basename(group.paths[i]);
      const shown = results[i];
      // The module's summary of the file; a page may tell an empty file so
      // without asking the module.
      const end = ends.find((m) => m.type === "end" && m.index === i);
      assert.ok(end || report.size === 0, `${name}: no summary`);
      const facts = (file) => ({ found: file.found, error: file.error, notes: file.notes, main: file.main, main_by: file.main_by });
      if (end) assert.deepEqual(facts(end.summary), facts(report), name);
      assert.deepEqual(shown.notes, report.notes, name);
      assert.deepEqual(shown.rows.map((r) => r.number), report.movies.map((m) => m.number), name);
      for (const [n, movie] of report.movies.entries()) {
        const row = shown.rows[n];
        const expected = Object.fromEntries(Object.entries(movie).filter(([k]) => !NOT_ON_THE_PAGE.has(k)));
        expected.name = path.basename(movie.output);
        assert.deepEqual(row.movie, expected, `${name} movie ${movie.number}`);
        // The cells show the same movie; the offset as tindrel's "ofs=".
        assert.deepEqual([row.cells.number, row.cells.offset, row.cells.signature, row.cells.version],
          [String(movie.number), movie.offset.toString(16), movie.signature, String(movie.version)], `${name} movie ${movie.number}`);
        const saved = await h.download(opened.page,
          `#results section.file:nth-of-type(${i + 1}) tr.movie[data-number="${movie.number}"] button.download`);
        assert.equal(saved.name, expected.name);
        assert.ok(saved.bytes.equals(tindrelBytes(group.paths[i], movie)), `${name} movie ${movie.number}: downloaded bytes`);
      }
    }
  }
  assert.deepEqual(h.foreignRequests(opened), []);
});

test("Save all: one stored zip of STEM/00000001.swf entries with tindrel's bytes", async () => {
  for (const group of groups) {
    await scanGroup(group);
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
    const expected = expectedEntries(group);
    assert.deepEqual(entries.map(([name]) => name), [...expected.keys()]);
    for (const [name, method, digest] of entries) {
      assert.equal(method, 0, `${name} is stored`);
      assert.equal(digest, h.sha256(expected.get(name)), name);
    }
  }
  assert.deepEqual(h.foreignRequests(opened), []);
});

test("Save into a folder: every movie written, an existing file left as it is and named", async () => {
  const group = groups[0];
  await scanGroup(group);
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
