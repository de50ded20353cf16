"use strict";
// What the web page's tests share: the paths they are given, Debian's
// chromium, a tiny static server on 127.0.0.1, the page opened one of its
// two ways with what it requests recorded, a scan of chosen files, and
// tindrel's own answers for the same files.
const { chromium } = require("playwright-core");
const { spawnSync } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");

const ROOT = path.resolve(__dirname, "..", "..");
const PAGE = path.resolve(process.env.TINDREL_PAGE || path.join(ROOT, "build/web/page/index.html"));
const TINDREL = path.resolve(process.env.TINDREL || path.join(ROOT, "build/native/tindrel"));
// The two modules the page holds, as the build leaves them beside it.
const MODULES = path.resolve(process.env.TINDREL_MODULES || path.join(path.dirname(PAGE), "..", "src", "web"));
// A guard against hangs only: generous for a 2-core machine.
const SCAN_TIMEOUT_MS = 120000;

function launch() {
  const root = typeof process.getuid === "function" && process.getuid() === 0;
  return chromium.launch({ executablePath: "/usr/bin/chromium", args: root ? ["--no-sandbox"] : [] });
}

// Serves `file` at "/" and "/index.html" and nothing else; `seen` lists
// every path asked for.
function serve(file) {
  const seen = [];
  const server = http.createServer((request, response) => {
    seen.push(request.url);
    if (request.url === "/" || request.url === "/index.html") {
      response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      response.end(fs.readFileSync(file));
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({
    url: `http://127.0.0.1:${server.address().port}/`,
    seen,
    close: () => new Promise((done) => server.close(done)),
  })));
}

// Runs in the page before its own scripts: records every value body's
// data-state takes, and the file summaries and failures the worker posts
// (the worker is wrapped, not changed: the page gets every message as before).
function recorder() {
  window.__states = [];
  window.__messages = [];
  new MutationObserver(() => {
    const state = document.body && document.body.dataset.state;
    if (state && state !== window.__states[window.__states.length - 1]) window.__states.push(state);
  }).observe(document, { attributes: true, subtree: true, attributeFilter: ["data-state"] });
  const NativeWorker = window.Worker;
  window.Worker = function Worker(...args) {
    const worker = new NativeWorker(...args);
    worker.addEventListener("message", (event) => {
      const data = event.data;
      if (data && (data.type === "end" || data.type === "failure")) {
        const summary = typeof data.summary === "string" ? JSON.parse(data.summary) : data.summary;
        window.__messages.push({ type: data.type, index: data.index, input: data.input, summary, message: data.message });
      }
    });
    return worker;
  };
  window.Worker.prototype = NativeWorker.prototype;
}

// A new page in its own context, opened from `url` ("file://…" or the
// server's); `requests` gathers the URL of every request it makes, and
// `choosers` every file chooser it opens (with `options.fileChooser`:
// asked for before the page loads, as Playwright takes the browser's
// choosers only some time after it is asked).
async function openPage(browser, url, options = {}) {
  const context = await browser.newContext({ acceptDownloads: true, viewport: options.viewport || { width: 1280, height: 900 } });
  await context.addInitScript(recorder);
  const page = await context.newPage();
  const choosers = [];
  if (options.fileChooser) page.on("filechooser", (chooser) => choosers.push(chooser));
  const requests = [];
  page.on("request", (request) => requests.push(request.url()));
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.state === "idle");
  return { page, context, requests, errors, url, choosers };
}

// The requests that were for anything but the page itself, blob: and data:.
function foreignRequests(opened) {
  const own = opened.url.replace(/#.*/, "");
  return opened.requests.filter((url) => url.replace(/#.*/, "") !== own && !/^(blob|data):/.test(url));
}

function fileUrl(file) {
  return new URL(`file://${path.resolve(file)}`).href;
}

// Sets the controls, chooses `paths` in #files and waits for the scan to end
// (state "done" or "cancelled"); the page's summaries of this scan, by file.
async function scan(page, paths, { maxVersion = 60, check = true } = {}) {
  await page.fill("#max-version", String(maxVersion));
  await page.setChecked("#check", check);
  const since = await startScan(page, () => page.setInputFiles("#files", paths));
  return waitForEnd(page, since);
}

// Forgets the messages of earlier scans, then does `choose`; how many
// states had been seen before it.
async function startScan(page, choose) {
  const since = await page.evaluate(() => { window.__messages = []; return window.__states.length; });
  await choose();
  return since;
}

async function waitForEnd(page, since) {
  await page.waitForFunction((n) => window.__states.slice(n).some((s) => s === "done" || s === "cancelled") &&
    ["done", "cancelled"].includes(document.body.dataset.state), since, { timeout: SCAN_TIMEOUT_MS, polling: 50 });
  return page.evaluate(() => window.__messages);
}

// Each file's section as the page shows it: name, notes, failures, and its
// rows with their cells, the movie's JSON, its id and the id of the movie
// it is inside (undefined for a file's own).
function readResults(page) {
  return page.$$eval("#results section.file", (sections) => sections.map((section) => ({
    name: section.dataset.name,
    archive: section.dataset.archive,
    member: section.dataset.member,
    notes: [...section.querySelectorAll("li.note")].map((li) => li.textContent.trim()),
    failures: [...section.querySelectorAll("li.failure")].map((li) => li.textContent.trim()),
    rows: [...section.querySelectorAll("tr.movie")].map((row) => ({
      number: Number(row.dataset.number),
      id: row.dataset.id,
      inside: row.dataset.inside,
      movie: JSON.parse(row.dataset.json),
      cells: Object.fromEntries([...row.querySelectorAll("td[data-key]")].map((td) => [td.dataset.key, td.textContent.trim()])),
    })),
  })));
}

function messages(page) {
  return page.$$eval("#messages p", (ps) => ps.map((p) => ({ text: p.textContent.trim(), error: p.classList.contains("error") })));
}

// Clicks the button `selector` and gives the downloaded file's name and
// bytes. Chromium drops a page's 11th download within a second, as a
// person never clicks; the clicks here wait for that.
const recentDownloads = new WeakMap();
async function download(page, selector) {
  const times = recentDownloads.get(page) || [];
  recentDownloads.set(page, times);
  if (times.length >= 10) {
    const wait = times[times.length - 10] + 1100 - Date.now();
    if (wait > 0) await page.waitForTimeout(wait);
  }
  times.push(Date.now());
  const [file] = await Promise.all([page.waitForEvent("download"), page.click(selector)]);
  const saved = await file.path();
  return { name: file.suggestedFilename(), bytes: fs.readFileSync(saved) };
}

// tindrel --check --json on one file, writing its movies under `out`: the
// report's files, one for the file or one for each member of its AIR
// package (which tindrel reads as one without --archives).
function tindrelReport(file, maxVersion, out) {
  const result = spawnSync(TINDREL, ["--check", "--json", `--max-version=${maxVersion}`, "-o", out, file],
    { encoding: "utf8", maxBuffer: 1 << 28, timeout: SCAN_TIMEOUT_MS });
  if (result.status !== 0 && result.status !== 1) throw new Error(`tindrel failed on ${file}: ${result.stderr}`);
  return JSON.parse(result.stdout).files;
}

// tindrel --check --json with `options` on `files` together, writing under
// `out`; the report's files.
function tindrelRun(files, maxVersion, out, options = []) {
  const result = spawnSync(TINDREL, ["--check", "--json", `--max-version=${maxVersion}`, "-o", out, ...options, ...files],
    { encoding: "utf8", maxBuffer: 1 << 28, timeout: SCAN_TIMEOUT_MS });
  if (result.status !== 0 && result.status !== 1) throw new Error(`tindrel failed on ${files}: ${result.stderr}`);
  return JSON.parse(result.stdout).files;
}

// Shows every file's damaged starts, which the page hides by default.
function showDamagedStarts(page) {
  return page.$$eval("#results button.show-left-out", (buttons) => buttons.forEach((b) => {
    if (b.offsetParent !== null && b.textContent === "Show them") b.click();
  }));
}

// Sets Save all's options, as tindrel's: --complete-only, --keep-damaged, --unique.
async function setSaveOptions(page, options = []) {
  await page.setChecked("#save-complete-only", false);  // which leaves the next enabled
  await page.setChecked("#save-damaged", options.includes("--keep-damaged"));
  await page.setChecked("#save-complete-only", options.includes("--complete-only"));
  await page.setChecked("#save-unique", options.includes("--unique"));
}

// The inputs made by make_inputs.py in `folder`: groups of paths with the
// version to scan them at.
function makeInputs(folder) {
  const result = spawnSync("python3", [path.join(__dirname, "make_inputs.py"), folder], { encoding: "utf8", timeout: 600000 });
  if (result.status !== 0) throw new Error(`make_inputs.py failed: ${result.stderr}`);
  return JSON.parse(result.stdout);
}

// The page served from 127.0.0.1 in a browser of its own: {server,
// browser, opened}, and its end.
async function startSession() {
  const server = await serve(PAGE);
  const browser = await launch();
  return { server, browser, opened: await openPage(browser, server.url) };
}

async function endSession(session) {
  if (!session) return;
  await session.browser.close();
  await session.server.close();
}

function scratchFolder(prefix) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  return { folder, remove: () => fs.rmSync(folder, { recursive: true, force: true }) };
}

function sha256(bytes) {
  return crypto.createHash("sha256").update(bytes).digest("hex");
}

// The folder a file's movies go to: its name without its last extension,
// or its whole name when another chosen file has the same stem.
function stems(names) {
  const stem = (name) => (name.lastIndexOf(".") > 0 ? name.slice(0, name.lastIndexOf(".")) : name);
  return names.map((name) => (names.filter((other) => stem(other) === stem(name)).length > 1 ? name : stem(name)));
}

module.exports = {
  PAGE, TINDREL, MODULES, ROOT, launch, serve, openPage, foreignRequests, fileUrl, scan, startScan, waitForEnd,
  readResults, messages, download, tindrelReport, tindrelRun, showDamagedStarts, setSaveOptions, makeInputs, startSession, endSession, scratchFolder, sha256, stems,
};
