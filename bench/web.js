"use strict";
// The web page's benchmark (it prints figures; it is not a test): on the
// 1 GiB benchmark projector, and on its variant with every movie stored as
// ZWS, in headless chromium,
//   (a) the page: from choosing the file until body[data-state=done],
//   (b) the same browser only reading the file in the same 1 MiB File.slice
//       blocks with FileReaderSync in a worker (a page of the benchmark's own),
//   (c) the WebAssembly memory the page's module ended with,
// with (a)/(b) and `tindrel -n` on the same file beside them.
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

// The benchmark's own page: a worker that reads the chosen file in 1 MiB
// File.slice blocks with FileReaderSync into one reused buffer, and nothing else.
const READ_ONLY_PAGE = `<!doctype html><meta charset="utf-8"><title>read only</title><input type="file" id="files">
<script>
const source = \`onmessage = (event) => {
  const file = event.data, reader = new FileReaderSync(), block = 1 << 20, buffer = new Uint8Array(block);
  let sum = 0;
  for (let at = 0; at < file.size; at += block) {
    const bytes = new Uint8Array(reader.readAsArrayBuffer(file.slice(at, Math.min(at + block, file.size))));
    buffer.set(bytes);
    sum = (sum + buffer[0]) | 0;
  }
  postMessage(sum);
};\`;
const worker = new Worker(URL.createObjectURL(new Blob([source])));
document.querySelector("#files").addEventListener("change", (event) => {
  window.__chosenAt = performance.now();
  worker.onmessage = () => { window.__doneAt = performance.now(); };
  worker.postMessage(event.target.files[0]);
});
</script>`;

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

async function readOnlyRun(browser, file) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.setContent(READ_ONLY_PAGE);
  await page.evaluate(() => { window.__doneAt = null; });
  await page.setInputFiles("#files", file);
  await page.waitForFunction(() => window.__doneAt !== null, null, { timeout: 600000, polling: 20 });
  const seconds = await page.evaluate(() => (window.__doneAt - window.__chosenAt) / 1000);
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
  console.log("file               (a) page     (b) read only  (a)/(b)    (c) wasm memory  tindrel -n   movies page/tindrel");
  for (const [name, file] of projectors()) {
    const a = [], b = [], ratio = [], memory = [], native = [];
    let found = null, nativeFound = null;
    for (let i = 0; i < rounds; i++) {
      const scanned = await pageRun(browser, file);
      const read = await readOnlyRun(browser, file);
      a.push(scanned.seconds);
      b.push(read);
      ratio.push(scanned.seconds / read);
      if (scanned.memory !== null) memory.push(scanned.memory);
      found = scanned.found;
      const cli = tindrelRun(file);
      native.push(cli.seconds);
      nativeFound = cli.found;
    }
    const mib = memory.length ? `${span(memory.map((m) => m / 2 ** 20), 1)} MiB` : "n/a";
    console.log(`${name.padEnd(18)} ${span(a).padEnd(12)} ${span(b).padEnd(14)} ${span(ratio).padEnd(10)} ${mib.padEnd(16)} ` +
      `${span(native, 3).padEnd(12)} ${found}/${nativeFound}`);
  }
  console.log("(both at the page's defaults: version 60, which includes ZWS, and the check on; tindrel -n likewise)");
  await browser.close();
}

main().catch((error) => { console.error(error); process.exit(1); });
