"use strict";
// The page's two modules, under Node: the one for browsers without
// WebAssembly SIMD holds no SIMD instruction (one would keep it from
// loading at all), the other does (its vector search is in), and both give
// the same answers, byte for byte, on every input of the page's tests.
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { test } = require("node:test");
const h = require("./harness");

// The WebAssembly inside a module's glue (built as one file).
function wasmOf(kind) {
  const glue = fs.readFileSync(path.join(h.MODULES, `tindrel-${kind}.js`), "utf8");
  const found = /data:application\/octet-stream;base64,([A-Za-z0-9+/=]+)/.exec(glue);
  assert.ok(found, `no WebAssembly in tindrel-${kind}.js`);
  return Buffer.from(found[1], "base64");
}

// Scans one file with the module as the worker does, reading through the
// same imports (an archive's members kept in memory); every input's,
// archive's, movie's and summary's JSON text, in order. Reads of the file
// from readableTo on fail, as those of a file gone since it was chosen.
// With later, every other read of the file is answered by a promise, as
// the worker answers those of the slice it is reading, and the scan runs
// as the worker runs it (ccall's async form): a promise of the texts.
function scanWith(module, file, maxVersion, readableTo = Infinity, later = false) {
  const fd = fs.openSync(file, "r");
  const texts = [];
  const kept = new Map();
  let reads = 0;
  module.tindrelHost = {
    read(source, offset, count) {
      if (source !== 0) return Buffer.concat(kept.get(source)).subarray(offset, offset + count);
      if (offset >= readableTo) return new Uint8Array(0);
      const bytes = Buffer.alloc(count);
      const got = bytes.subarray(0, fs.readSync(fd, bytes, 0, count, offset));
      return later && reads++ % 2 ? Promise.resolve(got) : got;
    },
    progress() {},
    input(text) { texts.push(text); },
    archive(text) { texts.push(text); },
    movie(text) { texts.push(text); },
    fileEnd(text) { texts.push(text); },
    keepBegin() { kept.set(kept.size + 1, []); return kept.size; },
    keepAppend(source, bytes) { kept.get(source).push(Buffer.from(bytes)); return true; },
    keepEnd() {},
    keepRelease() {},
  };
  const name = path.basename(file);
  const length = module.lengthBytesUTF8(name) + 1;
  const pointer = module._malloc(length);
  module.stringToUTF8(name, pointer, length);
  const size = fs.fstatSync(fd).size;
  const end = () => {
    module._free(pointer);
    fs.closeSync(fd);
    return texts;
  };
  if (later) return module.ccall("TindrelScan", "number", ["number", "number", "number", "number"], [pointer, size, maxVersion, 1], { async: true }).then(end);
  module._TindrelScan(pointer, size, maxVersion, 1);
  return end();
}

test("the plain module holds no SIMD instruction, the SIMD one does", () => {
  const scratch = h.scratchFolder("tindrel-modules-");
  try {
    const validUnderMvp = {};
    for (const kind of ["plain", "simd"]) {
      const file = path.join(scratch.folder, `${kind}.wasm`);
      fs.writeFileSync(file, wasmOf(kind));
      validUnderMvp[kind] = spawnSync("wasm-opt", ["--mvp-features", file, "-o", "/dev/null"]).status === 0;
    }
    assert.deepEqual(validUnderMvp, { plain: true, simd: false });
  } finally {
    scratch.remove();
  }
});

test("both modules give the same movies and summaries", async () => {
  const scratch = h.scratchFolder("tindrel-modules-");
  try {
    const plain = await require(path.join(h.MODULES, "tindrel-plain.js"))();
    const simd = await require(path.join(h.MODULES, "tindrel-simd.js"))();
    const states = new Set();
    for (const group of h.makeInputs(scratch.folder)) {
      for (const file of group.paths) {
        const answers = scanWith(simd, file, group.maxVersion);
        assert.deepEqual(scanWith(plain, file, group.maxVersion), answers, path.basename(file));
        for (const text of answers) if ("state" in JSON.parse(text)) states.add(JSON.parse(text).state);
      }
    }
    // Every kind of movie is among them, chance starts and an encrypted movie too.
    assert.deepEqual([...states].sort(), ["complete", "damaged", "encrypted", "playable", "truncated"]);
  } finally {
    scratch.remove();
  }
});

// The worker's reads of the slice it is reading come later: the module
// sleeps for them, through the scan, the checks and libarchive's reading
// of an archive, and wakes to the same answers.
test("reads answered later give the same answers as reads answered at once", async () => {
  const scratch = h.scratchFolder("tindrel-modules-");
  try {
    const module = await require(path.join(h.MODULES, "tindrel-simd.js"))();
    const made = spawnSync("python3", [path.join(__dirname, "make_archives.py"), path.join(scratch.folder, "archives")], { encoding: "utf8" });
    assert.equal(made.status, 0, made.stderr);
    const archives = Object.values(JSON.parse(made.stdout)).filter((file) => fs.statSync(file).isFile());
    for (const group of [...h.makeInputs(scratch.folder), { paths: archives, maxVersion: 60 }]) {
      for (const file of group.paths) {
        const answers = scanWith(module, file, group.maxVersion);
        assert.deepEqual(await scanWith(module, file, group.maxVersion, Infinity, true), answers, path.basename(file));
      }
    }
  } finally {
    scratch.remove();
  }
});

test("a read that fails later ends the scan with its error, as one that throws at once", async () => {
  const module = await require(path.join(h.MODULES, "tindrel-plain.js"))();
  const failure = new RangeError("no memory for the slice");
  module.tindrelHost = { read: () => Promise.reject(failure), progress() {}, input() {}, movie() {}, fileEnd() {} };
  const name = module._malloc(2);
  module.stringToUTF8("x", name, 2);
  await assert.rejects(module.ccall("TindrelScan", "number", ["number", "number", "number", "number"], [name, 1 << 20, 60, 1], { async: true }),
    (error) => error === failure);
});

test("a file that goes away during its scan is told once, not once for each movie after it", async () => {
  const scratch = h.scratchFolder("tindrel-modules-");
  try {
    const module = await require(path.join(h.MODULES, "tindrel-plain.js"))();
    const movie = Buffer.alloc(15);  // "FWS", version 1, its length, an empty stage, no frames, the end tag
    movie.write("FWS");
    movie[3] = 1;
    movie.writeUInt32LE(movie.length, 4);
    const file = path.join(scratch.folder, "gone.bin");
    fs.writeFileSync(file, Buffer.concat([Buffer.alloc(2 << 20), Buffer.concat(Array(50).fill(movie))]));
    const [input, ...texts] = scanWith(module, file, 60, (2 << 20) + 10 * movie.length);
    assert.equal(JSON.parse(input).member, null);
    const summary = JSON.parse(texts.pop());
    assert.equal(texts.length, 50);
    assert.equal(summary.failures.length, 1, JSON.stringify(summary.failures));
    assert.match(summary.failures[0], /could not be read/);
  } finally {
    scratch.remove();
  }
});
