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
// same import; every movie's and the summary's JSON text, in order.
function scanWith(module, file, maxVersion) {
  const fd = fs.openSync(file, "r");
  const texts = [];
  module.tindrelHost = {
    read(offset, count) {
      const bytes = Buffer.alloc(count);
      return bytes.subarray(0, fs.readSync(fd, bytes, 0, count, offset));
    },
    progress() {},
    movie(text) { texts.push(text); },
    fileEnd(text) { texts.push(text); },
  };
  const name = path.basename(file);
  const length = module.lengthBytesUTF8(name) + 1;
  const pointer = module._malloc(length);
  module.stringToUTF8(name, pointer, length);
  module._TindrelScan(pointer, fs.fstatSync(fd).size, maxVersion, 1);
  module._free(pointer);
  fs.closeSync(fd);
  return texts;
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
        for (const text of answers.slice(0, -1)) states.add(JSON.parse(text).state);
      }
    }
    // Every kind of movie is among them, chance starts too.
    assert.deepEqual([...states].sort(), ["complete", "damaged", "playable", "truncated"]);
  } finally {
    scratch.remove();
  }
});
