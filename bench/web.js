"use strict";
// The web page's benchmark (it prints figures; it is not a test), in
// headless chromium:
//   on the 1 GiB benchmark projector, and on its variant with every movie
//   stored as ZWS,
//   (a) the page: from choosing the file until body[data-state=done],
//   (b) the same browser only reading the file, in one run each way a
//       worker can: FileReaderSync on File.slice blocks of 4, 16 and 64 MiB
//       (each block freed once copied, as the page does), and Blob.stream()
//       with its own chunks and into one reused 16 MiB buffer (a BYOB
//       reader); (a)/(b) is against the fastest of them,
//   (c) the WebAssembly memory the page's module ended with,
//   with `tindrel -n` on the same file beside them;
//   and on sparse files of 600 MiB and 4 GiB (all zeros: read twice, as a
//   file without movies is), the renderer's peak resident memory while the
//   page scans: the kernel's high-water mark of its resident set (VmHWM in
//   /proc/PID/status) of the renderer process that holds the page and its
//   worker, in a browser of its own, beside that of the page idle.
// Usage: node bench/web.js [PAGE [TINDREL [ROUNDS]]]
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");

const root = path.resolve(__dirname, "..");
const tests = path.join(root, "tests", "web");
spawnSync(path.join(tests, "install.sh"), { stdio: "inherit" });
const h = require(path.join(tests, "harness.js"));

const pagePath = path.resolve(process.argv[2] || h.PAGE);
const tindrel = path.resolve(process.argv[3] || h.TINDREL);
const rounds = Number(process.argv[4] || 3);
const folder = path.join(root, "build", "bench");

function run(argv) {
  const result = spawnSync(argv[0], argv.slice(1), { stdio: ["ignore", "ignore", "inherit"] });
  if (result.status !== 0) throw new Error(`${argv.join(" ")} failed`);
}

// The projector as bench/run.py makes and keeps it, and its ZWS variant.
function projectors() {
  fs.mkdirSync(folder, { recursive: true });
  const projector = path.join(folder, "projector.exe");
  const endsWithTrailer = () => {
    const tail = Buffer.alloc(8);
    const fd = fs.openSync(projector, "r");
    fs.readSync(fd, tail, 0, 8, fs.fstatSync(fd).size - 8);
    fs.closeSync(fd);
    return tail.readUInt32LE(0) === 0xFA123456;
  };
  if (!fs.existsSync(projector) || fs.statSync(projector).size !== 2 ** 30 || !endsWithTrailer()) {
    run(["python3", path.join(__dirname, "make_projector.py"), projector, "1024"]);
  }
  const zws = path.join(folder, "projector-zws.exe");
  if (!fs.existsSync(zws) || fs.statSync(zws).mtimeMs < fs.statSync(projector).mtimeMs) {
    run(["python3", path.join(__dirname, "make_zws_projector.py"), tindrel, projector, zws]);
  }
  return [["projector.exe", projector], ["projector-zws.exe", zws]];
}

// Sparse files of zeros (no disk taken), made anew each run.
function sparseFiles() {
  fs.mkdirSync(folder, { recursive: true });
  return [["600 MiB", 600 * 2 ** 20], ["4 GiB", 4 * 2 ** 30]].map(([label, size]) => {
    const file = path.join(folder, `zeros-${size}.bin`);
    fs.rmSync(file, { force: true });
    fs.writeFileSync(file, "");
    fs.truncateSync(file, size);
    return [label, file];
  });
}

// In the page before its scripts: the time of the first `change` (the
// file chosen) and of body's data-state becoming "done".
function timer() {
  window.__chosenAt = null;
  window.__doneAt = null;
  document.addEventListener("change", () => { if (window.__chosenAt === null) window.__chosenAt = performance.now(); }, true);
  new MutationObserver(() => {
    if (document.body && document.body.dataset.state === "done" && window.__doneAt === null) window.__doneAt = performance.now();
  }).observe(document, { attributes: true, subtree: true, attributeFilter: ["data-state"] });
}

// The ways of reading the file the benchmark's own page times: [name,
// mode, block size].
const READS = [
  ["sync 4 MiB", "sync", 4 << 20],
  ["sync 16 MiB", "sync", 16 << 20],
  ["sync 64 MiB", "sync", 64 << 20],
  ["stream", "stream", 0],
  ["BYOB 16 MiB", "byob", 16 << 20],
];

// The benchmark's own page: a worker that reads the chosen file one way
// (mode, block) and copies it into one reused buffer, and nothing else.
const READ_WORKER = `onmessage = async (event) => {
  const { file, mode, block } = event.data;
  const buffer = new Uint8Array(Math.max(block, 1 << 20));
  let sum = 0;
  if (mode === "sync") {
    const reader = new FileReaderSync(), discard = new MessageChannel();
    discard.port2.close();
    for (let at = 0; at < file.size; at += block) {
      const bytes = reader.readAsArrayBuffer(file.slice(at, Math.min(at + block, file.size)));
      buffer.set(new Uint8Array(bytes));
      sum = (sum + buffer[0]) | 0;
      discard.port1.postMessage(null, [bytes]);
    }
  } else if (mode === "stream") {
    const reader = file.stream().getReader();
    for (let at = 0; ;) {
      const { done, value } = await reader.read();
      if (done) break;
      for (let i = 0; i < value.length;) {
        const n = Math.min(value.length - i, buffer.length - at);
        buffer.set(value.subarray(i, i + n), at);
        i += n;
        at = (at + n) % buffer.length;
      }
      sum = (sum + buffer[0]) | 0;
    }
  } else {
    const reader = file.stream().getReader({ mode: "byob" });
    let space = new ArrayBuffer(block);
    for (let done = false; !done;) {
      let filled = 0;
      while (filled < block) {
        const got = await reader.read(new Uint8Array(space, filled, block - filled));
        space = got.value.buffer;
        if (got.done) { done = true; break; }
        filled += got.value.length;
      }
      buffer.set(new Uint8Array(space, 0, filled));
      sum = (sum + buffer[0]) | 0;
    }
  }
  postMessage(sum);
};`;
const READ_ONLY_PAGE = `<!doctype html><meta charset="utf-8"><title>read only</title><input type="file" id="files">
<script>
const worker = new Worker(URL.createObjectURL(new Blob([${JSON.stringify(READ_WORKER)}])));
window.__read = (mode, block) => new Promise((resolve) => {
  const started = performance.now();
  worker.onmessage = () => resolve((performance.now() - started) / 1000);
  worker.postMessage({ file: document.querySelector("#files").files[0], mode, block });
});
</script>`;

// The renderer processes of the browsers this benchmark launched.
function renderers() {
  const children = new Map();
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(name));
    } catch {
      // gone since it was listed
    }
  }
  const found = [], todo = [process.pid];
  while (todo.length) {
    for (const child of children.get(todo.pop()) || []) {
      todo.push(child);
      try {
        if (fs.readFileSync(`/proc/${child}/cmdline`, "utf8").includes("--type=renderer")) found.push(child);
      } catch {
        // gone
      }
    }
  }
  return found;
}

// The highest peak resident set, in MiB, among the renderers: the page's,
// which holds its worker, is the one that grows.
function rendererPeak() {
  let peak = 0;
  for (const pid of renderers()) {
    try {
      const kib = Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
      peak = Math.max(peak, kib / 1024);
    } catch {
      // gone
    }
  }
  return peak;
}

// The page scanning file in a browser of its own: the renderer's peak
// with the page idle, and at the scan's end.
async function memoryRun(file) {
  const browser = await h.launch();
  const context = await browser.newContext();
  await context.addInitScript(timer);
  const page = await context.newPage();
  await page.goto(h.fileUrl(pagePath));
  await page.waitForFunction(() => document.body.dataset.state === "idle");
  const idle = rendererPeak();
  await page.setInputFiles("#files", file);
  await page.waitForFunction(() => window.__doneAt !== null, null, { timeout: 900000, polling: 100 });
  const scanning = rendererPeak();
  const seconds = await page.evaluate(() => (window.__doneAt - window.__chosenAt) / 1000);
  await browser.close();
  return { idle, scanning, seconds };
}

async function pageRun(browser, file) {
  const context = await browser.newContext();
  await context.addInitScript(timer);
  const page = await context.newPage();
  await page.goto(h.fileUrl(pagePath));
  await page.waitForFunction(() => document.body.dataset.state === "idle");
  await page.setInputFiles("#files", file);
  await page.waitForFunction(() => window.__doneAt !== null, null, { timeout: 600000, polling: 20 });
  const seconds = await page.evaluate(() => (window.__doneAt - window.__chosenAt) / 1000);
  const memory = await page.evaluate(() => (typeof window.tindrelWasmMemoryBytes === "function" ? window.tindrelWasmMemoryBytes() : null));
  const found = await page.$$eval("#results tr.movie", (rows) => rows.length);
  await context.close();
  return { seconds, memory, found };
}

// Each way of READS once, in one page: seconds by name.
async function readOnlyRun(browser, file) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.setContent(READ_ONLY_PAGE);
  await page.setInputFiles("#files", file);
  const seconds = {};
  for (const [name, mode, block] of READS) seconds[name] = await page.evaluate(([m, b]) => window.__read(m, b), [mode, block]);
  await context.close();
  return seconds;
}

function tindrelRun(file) {
  const start = process.hrtime.bigint();
  const result = spawnSync(tindrel, ["-n", file], { encoding: "utf8", maxBuffer: 1 << 26 });
  if (result.status !== 0) throw new Error(`tindrel -n ${file}: ${result.stderr}`);
  return { seconds: Number(process.hrtime.bigint() - start) / 1e9, found: Number(/found (\d+) SWF/.exec(result.stdout)[1]) };
}

const span = (values, digits = 2) => `${Math.min(...values).toFixed(digits)}-${Math.max(...values).toFixed(digits)}`;

async function main() {
  const browser = await h.launch();
  console.log(`page ${pagePath}, ${rounds} rounds, seconds min-max`);
  for (const [name, file] of projectors()) {
    const a = [], reads = {}, best = [], ratio = [], memory = [], native = [];
    let found = null, nativeFound = null;
    for (let i = 0; i < rounds; i++) {
      const scanned = await pageRun(browser, file);
      const read = await readOnlyRun(browser, file);
      a.push(scanned.seconds);
      for (const [way, seconds] of Object.entries(read)) (reads[way] = reads[way] || []).push(seconds);
      const fastest = Math.min(...Object.values(read));
      best.push(fastest);
      ratio.push(scanned.seconds / fastest);
      if (scanned.memory !== null) memory.push(scanned.memory);
      found = scanned.found;
      const cli = tindrelRun(file);
      native.push(cli.seconds);
      nativeFound = cli.found;
    }
    console.log(`${name}:`);
    console.log(`  (a) page ${span(a)}, (b) fastest read ${span(best)}, (a)/(b) ${span(ratio)}`);
    console.log(`  (b) reads: ${Object.entries(reads).map(([way, s]) => `${way} ${span(s)}`).join(", ")}`);
    const mib = memory.length ? `${span(memory.map((m) => m / 2 ** 20), 1)} MiB` : "n/a";
    console.log(`  (c) wasm memory ${mib}; tindrel -n ${span(native, 3)}; movies page/tindrel ${found}/${nativeFound}`);
  }
  console.log("(the page at its defaults: version 60, which includes ZWS, and the check on; tindrel -n likewise)");
  await browser.close();
  const sparse = sparseFiles();
  try {
    for (const [label, file] of sparse) {
      const idle = [], peak = [], seconds = [];
      for (let i = 0; i < rounds; i++) {
        const measured = await memoryRun(file);
        idle.push(measured.idle);
        peak.push(measured.scanning);
        seconds.push(measured.seconds);
      }
      console.log(`zeros, ${label}: renderer peak resident ${span(peak, 0)} MiB (idle page ${span(idle, 0)} MiB), page ${span(seconds)} s`);
    }
  } finally {
    for (const [, file] of sparse) fs.rmSync(file, { force: true });
  }
  console.log("(peak resident: VmHWM of the page's renderer process, which runs its worker)");
}

main().catch((error) => { console.error(error); process.exit(1); });
