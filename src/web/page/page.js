// Tindrel's page: reads the user's choices, hands the files to the worker
// (which runs the module: it alone decides what a movie is) and draws what
// comes back; saves movies by slicing the chosen files (or the bytes the
// worker kept of an archive's member), never reading them whole. worker.js lists the messages; the ids and data- attributes
// drawn here are also what the browser tests read. Its scripts, in the
// order they load: this one (the controls, the worker, a scan and its
// files), page_movies.js (a movie's row, a file's end), page_saving.js
// (where movies are saved) and page_choosing.js (choosing files, and the
// page's start).
"use strict";

const kZipName = "tindrel-movies.zip";
const kRateInterval = 1000;  // milliseconds between updates of the read-out text
const kListedAtMost = 20;    // files named one by one in a message, then a count
const kRowInterval = 250;    // milliseconds between additions of rows to the tables
// Rows in all the tables, at most: a disk image can hold a hundred thousand
// chance starts, whose rows would take the page's memory and make it crawl.
// Movies past them are counted, and saved with the others.
const kRowsAtMost = 2000;

const byId = (id) => document.getElementById(id);
const controls = {
  files: byId("files"),
  folder: byId("folder"),
  drop: byId("drop"),
  maxVersion: byId("max-version"),
  check: byId("check"),
  cancel: byId("cancel"),
  progress: byId("progress"),
  rate: byId("rate"),
  messages: byId("messages"),
  results: byId("results"),
  saveZip: byId("save-zip"),
  saveFolder: byId("save-folder"),
  saveCompleteOnly: byId("save-complete-only"),
  saveDamaged: byId("save-damaged"),
  saveUnique: byId("save-unique"),
  saveSummary: byId("save-summary"),
};

// What the page knows of the current run. results[i] is the i-th chosen
// file: {file, name (its path under a folder chosen or dropped, or its
// name), section, tbody, list, unlisted, game, tools, movies: [saved
// movies, see keptMovie] (all of them, those inside others after the one
// that holds them), rows (how many of them have rows),
// showLeftOut (its damaged starts are shown), summary, failed, done,
// members}; members[k - 1] its k-th member (of an archive, at any depth)
// as a result of its own, with folder (that of its movies under the
// file's) and file (its bytes, kept by the worker).
const run = {
  worker: null,
  busy: "",        // "scan", "zip" (the worker works for the page) or "folder"
  zipName: "",     // the zip being made: Save all's, or a bundle
  results: [],
  totalBytes: 0,
  started: 0,
  lastRateText: 0,
  scanned: 0,      // bytes read, as last told
  memoryAsked: [], // resolvers of tindrelWasmMemoryBytes()
  pendingRows: [], // [result, row] not yet in their tables
  rowsListed: 0,   // rows made in this run, up to kRowsAtMost
  rowTimer: 0,
};

// ---- Small helpers ----

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Bytes in MB (10^6, as tindrel's progress line), or kB below 0.1 MB.
function megabytes(bytes) {
  return bytes < 1e5 ? (bytes / 1e3).toFixed(1) + " kB" : (bytes / 1e6).toFixed(1) + " MB";
}

// 279478 as "279,478", whatever the browser's language: the page's words
// are English.
function grouped(count) {
  return count.toLocaleString("en-US");
}

// "1 movie", "4 movies": the one word for them everywhere.
function moviesText(count) {
  return count + (count === 1 ? " movie" : " movies");
}

function sizeText(bytes) {
  const exact = bytes === 1 ? "1 byte" : bytes + " bytes";
  return bytes >= 1e6 ? exact + " (" + megabytes(bytes) + ")" : exact;
}

// A file's name in running text, isolated from the text around it: a
// name holding right-to-left marks or overrides cannot reorder the words
// that follow it.
function named(name) {
  return element("bdi", "", name);
}

// parts: a text, or texts and nodes (named names) in order.
function showMessage(parts, isError) {
  const paragraph = element("p", isError ? "error" : "");
  paragraph.append(...[].concat(parts));
  controls.messages.append(paragraph);
}

// "a, b and 3 more": a long list of names kept to a readable message, as
// parts of it.
function someNames(names) {
  const parts = [];
  names.slice(0, kListedAtMost).forEach((name, i) => parts.push(i ? ", " : "", named(name)));
  if (names.length > kListedAtMost) parts.push(" and " + (names.length - kListedAtMost) + " more");
  return parts;
}

// Why a chosen file could not be read. The browser refuses to read a file
// that changed after it was chosen, in words about permissions.
function readProblem(error) {
  const said = error.name + ": " + error.message;
  if (error.name !== "NotReadableError" && error.name !== "NotFoundError") return said;
  return "it changed, moved or went away after it was chosen (choose it again to read it as it is now); the browser says " + said;
}

function setState(state) {
  document.body.dataset.state = state;
}

// Controls follow what the page is doing: Cancel only while the worker
// works (writes into a folder cannot be taken back halfway), saving only
// when the page is free and there is something to save.
function updateControls() {
  const movies = chosenMovies().chosen.length > 0;
  controls.cancel.disabled = run.busy !== "scan" && run.busy !== "zip";
  controls.saveZip.disabled = run.busy !== "" || !movies;
  controls.saveFolder.disabled = run.busy !== "" || !movies;
}

function downloadBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = element("a");
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  // The download reads the URL after this returns; a minute is ample, and
  // the Blob holds slices of the chosen files, not copies (but for the
  // small movies of a zip, within a bound).
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// ---- The worker ----

// The smallest module that uses WebAssembly SIMD (one function that
// returns i8x16.splat(0)): valid where the browser has SIMD.
const kSimdProbe = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,  // "\0asm", version 1
  0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b,        // types: () -> v128
  0x03, 0x02, 0x01, 0x00,                          // functions: one of type 0
  0x0a, 0x08, 0x01, 0x06, 0x00, 0x41, 0x00, 0xfd, 0x0f, 0x0b,  // code: i32.const 0, i8x16.splat, end
]);

// The worker's source: the module's glue (the SIMD one where the browser
// can run it, else the plain one), then worker.js, both held in the page
// as text, so that it works from disk (file://) too, where a worker
// cannot be loaded by URL. Null without WebAssembly.
function makeWorkerUrl() {
  if (typeof WebAssembly !== "object") return null;
  const module = byId(WebAssembly.validate(kSimdProbe) ? "module-simd" : "module-plain").textContent;
  const source = new Blob([module, "\n", byId("worker-source").textContent], { type: "text/javascript" });
  return URL.createObjectURL(source);
}

const workerUrl = makeWorkerUrl();

function startWorker() {
  const worker = new Worker(workerUrl);
  run.worker = worker;
  // A message that an ended worker had sent already is not this run's.
  worker.onmessage = (event) => {
    if (worker === run.worker) onWorkerMessage(event.data);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    if (worker !== run.worker) return;
    showMessage("The scanner stopped: " + (event.message || "an error in its worker"), true);
    endWork(run.busy === "scan" ? "done" : null);
  };
}

// Ends the worker at once and starts a fresh one (Cancel, or a new choice
// during a scan).
function restartWorker() {
  run.worker.terminate();
  run.memoryAsked.splice(0).forEach((resolve) => resolve(null));
  startWorker();
}

function onWorkerMessage(message) {
  const file = run.results[message.index];
  const result = file && message.input > 0 ? file.members[message.input - 1] : file;
  switch (message.type) {
    case "file":
      if (message.index > 0) releaseUnneededMembers(run.results[message.index - 1]);
      return startFile(result);
    case "archive": return startArchive(file, message);
    case "member": return startMember(file, message);
    case "progress": return showProgress(message.index, message.done, message.pass);
    case "movies": return addMovies(result, message.movies, message.sources);
    case "end": return endFile(result, message.summary);
    case "failure": return addFailure(result, message.message);
    case "done": return endWork("done");
    case "zip-progress": return showZipProgress(message.done, message.size);
    case "zip": return zipMade(message.blob, message.name);
    case "memory": return run.memoryAsked.splice(0).forEach((resolve) => resolve(message.bytes));
    case "versions": return void (byId("versions").textContent = message.text);
    case "error":
      if (run.busy === "zip") controls.rate.textContent = run.zipName + " was not made.";
      showMessage(message.message, true);
      if (run.busy === "zip") endWork(null);
      return;
  }
}

// ---- Scanning ----

// The settings, or null (and a message) when the highest version is not
// one the module takes.
function readSettings() {
  const maxVersion = Number(controls.maxVersion.value);
  if (!Number.isInteger(maxVersion) || maxVersion < 1 || maxVersion > 255) {
    showMessage("The highest SWF version must be a whole number from 1 to 255.", true);
    controls.maxVersion.focus();
    return null;
  }
  return { maxVersion, check: controls.check.checked };
}

// files: those chosen; names: each one's path under a folder chosen or
// dropped, where it is in one (else its name).
function startScan(fileList, names) {
  const files = Array.from(fileList);
  if (files.length === 0) return;
  names = names || files.map((file) => file.name);
  if (run.busy === "folder") return showMessage("The movies are being saved; choose files again once that is done.", true);
  const settings = readSettings();
  if (!settings) return;
  if (run.busy) restartWorker();  // the new choice replaces the one being scanned
  controls.messages.replaceChildren();
  controls.results.replaceChildren();
  run.pendingRows = [];
  run.rowsListed = 0;
  run.results = files.map((file, i) => makeFileSection(file, names[i]));
  run.totalBytes = files.reduce((sum, file) => sum + file.size, 0);
  run.started = performance.now();
  run.lastRateText = 0;
  run.scanned = 0;
  run.busy = "scan";
  controls.progress.value = 0;
  controls.rate.replaceChildren("Reading ", files.length === 1 ? named(files[0].name) : files.length + " files", "…");
  setState("scanning");
  updateControls();
  run.worker.postMessage({ type: "scan", files, names, maxVersion: settings.maxVersion, check: settings.check });
}

// The section of one chosen file (or member, whose section comes after
// the one before it), made at once so the results keep the order of the
// files; filled as the worker reports.
function makeFileSection(file, name, after) {
  const section = element("section", "file");
  section.dataset.name = name;
  const heading = element("h2");
  heading.append(element("bdi", "file-name", name), " ", element("span", "file-size", sizeText(file.size)));
  const status = element("p", "file-status", "waiting");
  const list = element("ul", "file-notes");
  const game = element("div", "game");
  game.hidden = true;
  const unlisted = element("p", "file-unlisted");
  unlisted.hidden = true;
  const table = makeMovieTable(name);
  const scroller = element("div", "table-scroll");
  scroller.tabIndex = 0;  // so that a keyboard can scroll a wide table
  scroller.setAttribute("role", "region");
  scroller.setAttribute("aria-label", "Movies of " + name);
  scroller.hidden = true;
  scroller.append(table);
  const result = { file, name, section, status, list, game, scroller, unlisted, tbody: table.tBodies[0], movies: [], rows: 0,
    showLeftOut: false, summary: null, failed: false, done: false, members: [] };
  result.tools = makeMovieTools(result);
  section.append(heading, status, list, game, result.tools.box, scroller, unlisted);
  if (after) after.after(section);
  else controls.results.append(section);
  sectionResults.set(section, result);
  return result;
}

// Every result: each file's, then its members'.
function allResults() {
  return run.results.flatMap((result) => [result, ...result.members]);
}

// The file is an archive (message: format, stem, and names: its portable
// names, as a summary gives them); its members follow.
function startArchive(result, message) {
  result.archive = message.format;
  result.stem = message.stem;
  result.names = message.names;
}

// The next member of the file's archive begins: its section goes after
// the one before it. The file's own section, unless its own bytes were
// scanned (a self-extractor), becomes its archive's heading.
function startMember(result, message) {
  if (!result.done && !result.summary) {
    result.section.className = "archive";
    result.status.textContent = "an archive (" + result.archive + "); its members follow";
    result.done = true;
  }
  const last = result.members.length ? result.members[result.members.length - 1].section : result.section;
  const name = result.name + " (" + message.member + ")";
  const member = makeFileSection(message.file || { name, size: message.size || 0 }, name, last);
  member.section.dataset.archive = result.name;
  member.section.dataset.member = message.member;
  member.memberPath = message.member;
  member.folder = message.folder;
  member.status.textContent = "reading…";
  result.members.push(member);
}

// Each file's section's result, for the listener on #results (setUp).
const sectionResults = new WeakMap();

// The columns of a movie's row, what matters to a player first: [data-key,
// heading, the heading's words in full where it is shortened]. On a
// narrow screen each row is a card of its first cells (see style.css). A
// movie inside another has its row under that one's, indented, saying
// which it is in and what that one names it; a Director file's Flash
// member says which member it is, and a cached movie where it came from.
const kColumns = [
  ["download", "File"], ["number", "#", "Number"], ["state", "State"], ["main", "Main", "Main movie"],
  ["inside", "In", "Inside the movie, at (hexadecimal)"], ["name", "Name", "Its name in that movie"],
  ["loads", "Loads", "What it loads"],
  ["member", "Member", "The Director file's cast member it is"], ["source_url", "From", "The address it was cached from"],
  ["width", "Width"], ["height", "Height"], ["frame_rate", "fps", "Frame rate"], ["frame_count", "Frames"],
  ["actionscript3", "AS3", "ActionScript 3"], ["length", "Length", "Length in bytes"], ["offset", "Offset", "Offset (hexadecimal)"],
  ["signature", "Sig.", "Signature"], ["version", "Ver.", "SWF version"],
  ["background_color", "Colour", "Background colour"], ["sha256", "SHA-256"],
  ["state_detail", "Detail", "Why it is not complete"],
  ["load_names", "Names", "The files it loads, and where they are"], ["metadata", "Metadata"],
];
const kColumnNames = new Map(kColumns.map(([key, heading, full]) => [key, full || heading]));

function makeMovieTable(name) {
  const table = element("table", "movies");
  table.append(element("caption", "visually-hidden", "Movies found in " + name));
  const row = element("tr");
  for (const [key, heading, full] of kColumns) {
    const cell = element("th");
    if (full) {
      const abbreviation = element("abbr", "", heading);
      abbreviation.title = full;
      cell.append(abbreviation);
      cell.setAttribute("aria-label", full);
    } else {
      cell.textContent = heading;
    }
    cell.scope = "col";
    cell.dataset.key = key;
    row.append(cell);
  }
  table.createTHead().append(row);
  table.createTBody();
  return table;
}

// The states in the order "by state" sorts them, the whole ones first.
const kStates = ["complete", "playable", "truncated", "unchecked", "damaged", "encrypted"];

// Above a file's table: which movies it shows and in what order, and how
// many damaged starts it hides (with a control to show them).
function makeMovieTools(result) {
  const box = element("div", "movie-tools");
  box.hidden = true;
  const filter = element("select", "filter");
  filter.append(new Option("every state", ""), ...kStates.map((state) => new Option(state, state)));
  const order = element("select", "order");
  order.append(new Option("as in the file", "file"), new Option("by state, whole first", "state"),
    new Option("largest first", "size"));
  const filterLabel = element("label", "", "Show ");
  filterLabel.append(filter);
  const orderLabel = element("label", "", "Order ");
  orderLabel.append(order);
  const leftOut = element("p", "left-out");
  leftOut.hidden = true;
  const leftOutText = element("span");
  const leftOutButton = element("button", "show-left-out", "Show them");
  leftOutButton.type = "button";
  leftOut.append(leftOutText, " ", leftOutButton);
  box.append(filterLabel, orderLabel, leftOut);
  filter.addEventListener("change", () => arrangeRows(result));
  order.addEventListener("change", () => arrangeRows(result));
  leftOutButton.addEventListener("click", () => {
    result.showLeftOut = !result.showLeftOut;
    arrangeRows(result);
  });
  return { box, filter, order, leftOut, leftOutText, leftOutButton };
}

function startFile(result) {
  result.status.textContent = "reading…";
}

// pass 2 is the second reading of a file without whole movies, which looks
// for what else it is: the bar goes over the file again.
function showProgress(index, done, pass) {
  const file = run.results[index];
  const reading = file.members.length ? file.members[file.members.length - 1] : file;
  if (pass === 2 && !reading.done) reading.status.textContent = "no whole movie; looking for what else it is…";
  const before = run.results.slice(0, index).reduce((sum, result) => sum + result.file.size, 0);
  const all = before + done;
  run.scanned = all;
  controls.progress.value = run.totalBytes > 0 ? all / run.totalBytes : 1;
  const now = performance.now();
  // The text is read out (aria-live), so it changes less often than the bar.
  if (now - run.lastRateText < kRateInterval && all < run.totalBytes) return;
  run.lastRateText = now;
  const seconds = (now - run.started) / 1000;
  const rate = seconds > 0 ? all / seconds / 1e6 : 0;
  let text = rate.toFixed(1) + " MB/s, " + megabytes(all) + " of " + megabytes(run.totalBytes);
  if (pass === 2) text += ", reading it again";
  if (run.results.length > 1) text += " (file " + (index + 1) + " of " + run.results.length + ")";
  controls.rate.textContent = text;
}
