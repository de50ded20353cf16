// Tindrel's page: reads the user's choices, hands the files to the worker
// (which runs the module: it alone decides what a movie is) and draws what
// comes back; saves movies by slicing the chosen files, never reading
// them whole. worker.js lists the messages; the ids and data- attributes
// drawn here are also what the browser tests read.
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
// movies, see keptMovie] (all of them), rows (how many of them have rows),
// showLeftOut (its damaged starts are shown), summary, failed, done,
// members}; members[k - 1] its k-th member (of an archive, at any depth)
// as a result of its own, with folder (that of its movies under the
// file's) and file (its bytes, kept by the worker).
const run = {
  worker: null,
  busy: "",        // "scan", "zip" (the worker works for the page) or "folder"
  files: [],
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
    case "file": return startFile(result);
    case "archive": return startArchive(file, message);
    case "member": return startMember(file, message);
    case "progress": return showProgress(message.index, message.done, message.pass);
    case "movies": return addMovies(result, message.movies);
    case "end": return endFile(result, message.summary);
    case "failure": return addFailure(result, message.message);
    case "done": return endWork("done");
    case "zip-progress": return showZipProgress(message.done, message.size);
    case "zip": return zipMade(message.blob);
    case "memory": return run.memoryAsked.splice(0).forEach((resolve) => resolve(message.bytes));
    case "versions": return void (byId("versions").textContent = message.text);
    case "error":
      if (run.busy === "zip") controls.rate.textContent = kZipName + " was not made.";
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
  run.files = files;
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
  member.folder = message.folder;
  member.status.textContent = "reading…";
  result.members.push(member);
}

// Each file's section's result, for the listener on #results (setUp).
const sectionResults = new WeakMap();

// The columns of a movie's row, what matters to a player first: [data-key,
// heading, the heading's words in full where it is shortened]. On a
// narrow screen each row is a card of its first cells (see style.css).
const kColumns = [
  ["download", "File"], ["number", "#", "Number"], ["state", "State"], ["main", "Main", "Main movie"],
  ["width", "Width"], ["height", "Height"], ["frame_rate", "fps", "Frame rate"], ["frame_count", "Frames"],
  ["actionscript3", "AS3", "ActionScript 3"], ["length", "Length", "Length in bytes"], ["offset", "Offset", "Offset (hexadecimal)"],
  ["signature", "Sig.", "Signature"], ["version", "Ver.", "SWF version"],
  ["background_color", "Colour", "Background colour"], ["sha256", "SHA-256"],
  ["state_detail", "Detail", "Why it is not complete"], ["metadata", "Metadata"],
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
const kStates = ["complete", "playable", "truncated", "unchecked", "damaged"];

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

// ---- A movie's row ----

function addCell(row, key, content) {
  const cell = element("td");
  cell.dataset.key = key;
  cell.dataset.label = kColumnNames.get(key);  // a card's words for it
  if (content instanceof Node) cell.append(content);
  else if (content !== null && content !== undefined) cell.textContent = String(content);
  row.append(cell);
  return cell;
}

function yesNo(value) {
  return value === null ? null : value ? "yes" : "no";
}

function colourCell(colour) {
  if (colour === null || !/^#[0-9a-fA-F]{6}$/.test(colour)) return colour;
  const both = element("span", "colour");
  const swatch = element("span", "swatch");
  swatch.style.backgroundColor = colour;  // through the CSSOM, which the policy allows
  both.append(swatch, colour);
  return both;
}

// The hash's first characters, opened by a click, a touch or the keyboard
// to the whole of it, which can be selected or copied.
function hashCell(sha256) {
  if (!sha256) return null;
  const details = element("details", "hash");
  const summary = element("summary");
  summary.append(element("code", "", sha256.slice(0, 8) + "…"));
  summary.setAttribute("aria-label", "SHA-256 " + sha256.slice(0, 8) + ", show it whole");
  const copy = element("button", "copy", "Copy");
  copy.type = "button";
  copy.setAttribute("aria-label", "Copy the SHA-256");
  details.append(summary, element("code", "hash-full", sha256), " ", copy);
  return details;
}

function copyHash(button) {
  const full = button.parentElement.querySelector(".hash-full");
  // Where the browser gives no clipboard (or refuses), the hash is
  // selected, for the system's own copy.
  const select = () => {
    window.getSelection().selectAllChildren(full);
    button.textContent = "Selected";
  };
  if (!navigator.clipboard) return select();
  navigator.clipboard.writeText(full.textContent).then(() => (button.textContent = "Copied"), select);
}

function metadataCell(metadata) {
  if (metadata === null) return null;
  const details = element("details");
  details.append(element("summary", "", "metadata"), element("pre", "", metadata));
  return details;
}

// "279,478 of 836,232 bytes": how much of a cut movie is there. A
// compressed one's header gives the length it unpacks to, not the stored.
function cutAmount(movie) {
  if (movie.signature === "FWS") return grouped(movie.length) + " of " + grouped(movie.declared_length) + " bytes";
  return grouped(movie.length) + " bytes, of a movie that unpacks to " + grouped(movie.declared_length);
}

// The state's cell: the check's word and, for a cut movie, how much is there.
function stateCell(movie) {
  const words = element("span", "", movie.state === null ? "unchecked" : movie.state);
  if (movie.state !== "truncated") return words;
  const both = document.createDocumentFragment();
  both.append(words, element("span", "amount", cutAmount(movie)));
  return both;
}

// Each row's movie, for its download button: one listener on #results
// serves every row (setUp), rather than one per row.
const rowMovies = new WeakMap();

function downloadButton(movie) {
  const button = element("button", "download", movie.name);
  button.type = "button";
  button.setAttribute("aria-label", "Save " + movie.name);
  return button;
}

// Saves length bytes of result's file at offset as name.
function saveBytes(result, offset, length, name) {
  const bytes = result.file.slice(offset, offset + length);
  // A file changed or gone since it was chosen would give a download that
  // fails in the browser's list without a word here: its first byte is
  // read first, which the browser refuses as it would the whole.
  bytes.slice(0, 1).arrayBuffer().then(() => downloadBlob(bytes, name),
    (error) => showMessage([named(result.name), ": " + name + " cannot be saved: " + readProblem(error)], true));
}

function onResultsClick(event) {
  const button = event.target.closest("button");
  if (!button) return;
  if (button.classList.contains("copy")) return copyHash(button);
  if (button.classList.contains("more")) return toggleCard(button);
  if (button.classList.contains("save-game")) return saveGame(sectionResults.get(button.closest("section.file")));
  const found = button.classList.contains("download") && rowMovies.get(button.closest("tr"));
  if (found) saveBytes(found.result, found.movie.offset, found.movie.length, found.movie.name);
}

// A card shows its movie's first facts; the rest on demand.
function toggleCard(button) {
  const open = button.closest("tr").classList.toggle("open");
  button.setAttribute("aria-expanded", String(open));
  button.textContent = open ? "Less" : "More";
}

// What the page keeps of a movie, for saving it and choosing what to
// save: all of it for a whole one or one its projector names (one of
// which may be the game), less for the rest (a disk image holds thousands
// of chance starts).
function keptMovie(movie) {
  const whole = movie.state === "complete" || movie.state === "playable";
  return { number: movie.number, offset: movie.offset, length: movie.length, name: movie.name, sha256: movie.sha256,
    savedWith: movie.saved_with, facts: whole || movie.main ? movie : null, row: null };
}

// movies: [{movie, json}] as the worker sends them. Each is kept with
// what saving it needs; the first kRowsAtMost of the run get rows.
function addMovies(result, movies) {
  for (const { movie, json } of movies) {
    const saved = keptMovie(movie);
    result.movies.push(saved);
    if (run.rowsListed >= kRowsAtMost) continue;
    run.rowsListed++;
    result.rows++;
    saved.row = movieRow(result, saved, movie, json);
    run.pendingRows.push([result, saved.row]);
  }
  if (!result.done) result.status.textContent = "reading… " + moviesText(result.movies.length);
  showUnlisted(result);
  if (!run.rowTimer) run.rowTimer = setTimeout(addPendingRows, kRowInterval);
}

function movieRow(result, saved, movie, json) {
  const row = element("tr", "movie");
  row.dataset.number = movie.number;
  row.dataset.json = json;
  row.dataset.state = movie.state === null ? "unchecked" : movie.state;
  row.dataset.length = movie.length;
  if (!movie.saved_with.default) row.classList.add("left-out");
  rowMovies.set(row, { result, movie: saved });
  addCell(row, "download", downloadButton(movie));
  addCell(row, "number", movie.number);
  addCell(row, "state", stateCell(movie)).classList.add("state-" + movie.state);
  addCell(row, "main", "");
  addCell(row, "width", movie.width);
  addCell(row, "height", movie.height);
  addCell(row, "frame_rate", movie.frame_rate);
  addCell(row, "frame_count", movie.frame_count);
  addCell(row, "actionscript3", yesNo(movie.actionscript3));
  addCell(row, "length", movie.length);
  addCell(row, "offset", movie.offset.toString(16));
  addCell(row, "signature", movie.signature);
  addCell(row, "version", movie.version);
  addCell(row, "background_color", colourCell(movie.background_color));
  addCell(row, "sha256", hashCell(movie.sha256));
  addCell(row, "state_detail", movie.state_detail);
  addCell(row, "metadata", metadataCell(movie.metadata));
  // A card's stage size, in one piece (the table has its two columns).
  row.append(element("td", "stage-cell", movie.width === null ? undefined : "Stage " + movie.width + " × " + movie.height));
  const more = element("button", "more", "More");
  more.type = "button";
  more.setAttribute("aria-expanded", "false");
  more.setAttribute("aria-label", "More about " + movie.name);
  row.append(element("td", "more-cell"));
  row.lastChild.append(more);
  if (movie.main) markMain(row, mainWords("trailer"));
  return row;
}

// Marks a row as the main movie's, with why it is.
function markMain(row, why) {
  row.classList.add("main");
  const cell = row.querySelector("td[data-key='main']");
  cell.textContent = "the game";
  cell.title = why;
}

// Says how many of a file's movies have no row, once there are any.
function showUnlisted(result) {
  const count = result.movies.length - result.rows;
  if (count === 0) return;
  result.unlisted.hidden = false;
  result.unlisted.textContent = count + (count === 1 ? " more movie is" : " more movies are") +
    " not listed, to keep the page quick (it lists " + kRowsAtMost + " in all); Save all saves them with the others.";
}

// Rows join their tables a few times a second rather than one by one:
// each addition makes the browser lay out the whole table again, which
// for thousands of movies (chance starts in a disk image) would cost far
// more than the scan.
function addPendingRows() {
  clearTimeout(run.rowTimer);
  run.rowTimer = 0;
  const batches = new Map();  // result: a fragment of its new rows
  for (const [result, row] of run.pendingRows) {
    if (!batches.has(result)) batches.set(result, document.createDocumentFragment());
    batches.get(result).append(row);
  }
  run.pendingRows = [];
  for (const [result, rows] of batches) {
    result.tbody.append(rows);
    result.tools.box.hidden = false;
    arrangeRows(result);
  }
}

// Shows the rows the file's tools ask for, in their order: by default
// every one but the damaged starts that Save all leaves out, which are
// counted.
function arrangeRows(result) {
  const { filter, order, leftOut, leftOutText, leftOutButton } = result.tools;
  const rows = [...result.tbody.rows];
  if (order.value !== "file" || order.dataset.last !== order.value) {
    const key = {
      file: (row) => [0, Number(row.dataset.number)],
      state: (row) => [kStates.indexOf(row.dataset.state), Number(row.dataset.number)],
      size: (row) => [-Number(row.dataset.length), Number(row.dataset.number)],
    }[order.value];
    const sorted = rows.map((row) => [key(row), row]).sort(([a], [b]) => a[0] - b[0] || a[1] - b[1]).map(([, row]) => row);
    result.tbody.append(...sorted);
    order.dataset.last = order.value;
  }
  let shownRows = 0, hidden = 0, damagedStarts = 0;
  for (const row of rows) {
    const isLeftOut = row.classList.contains("left-out");
    if (isLeftOut) damagedStarts++;
    const shown = filter.value ? row.dataset.state === filter.value : !isLeftOut || result.showLeftOut;
    row.hidden = !shown;
    if (shown) shownRows++;
    else if (isLeftOut) hidden++;
  }
  result.scroller.hidden = shownRows === 0;  // no table of headings alone
  leftOut.hidden = damagedStarts === 0 || filter.value !== "";
  const starts = damagedStarts === 1 ? " damaged start " : " damaged starts ";
  leftOutText.textContent = damagedStarts + starts + (hidden ? "hidden" : "shown") +
    " (bytes that only begin like a movie; Save all leaves them out)";
  leftOutButton.textContent = hidden ? "Show them" : "Hide them";
}

// ---- A file's end ----

function addListItem(result, className, text) {
  result.list.append(element("li", className, text));
}

function addFailure(result, text) {
  result.failed = true;
  if (!result.done) result.status.textContent = "stopped" + (result.movies.length ? " (the movies found so far are listed)" : "");
  addListItem(result, "failure", text);
  showMessage([named(result.name), ": " + text], true);
}

// Why the main movie is the game, in a player's words, by the module's
// main_by.
function mainWords(by) {
  if (by === "size") return "the largest whole movie";
  if (by === "app") return "the one this app plays";
  return "the one this projector plays";
}

// Above the table: the game, its facts, and a button that saves it as
// NAME.swf, as tindrel --main does.
function showGame(result, main) {
  const summary = result.summary;
  const facts = main.facts || {};
  result.game.replaceChildren();
  const heading = element("h3", "", summary.main_by === "size" ? "Most likely the game" : "The game");
  const why = element("p", "game-why", main.name + ", " + mainWords(summary.main_by) + ".");
  const list = element("dl", "game-facts");
  const fact = (term, value) => {
    if (value === null || value === undefined) return;
    const pair = element("div");
    pair.append(element("dt", "", term), element("dd", "", String(value)));
    list.append(pair);
  };
  if (facts.width !== null && facts.width !== undefined) fact("Stage", facts.width + " × " + facts.height);
  fact("Frame rate", facts.frame_rate === null || facts.frame_rate === undefined ? null : facts.frame_rate + " fps");
  fact("Frames", facts.frame_count);
  fact("ActionScript", facts.actionscript3 === null || facts.actionscript3 === undefined ? null : facts.actionscript3 ? "3" : "1 or 2");
  fact("SWF version", facts.version);
  const state = facts.state === undefined || facts.state === null ? "not checked" :
    facts.state === "truncated" ? "cut short: " + cutAmount(facts) : facts.state === "complete" ? "whole" : facts.state;
  fact("State", state);
  const name = summary.game_name;
  const button = element("button", "save-game", "Save the game");
  button.type = "button";
  const saveLine = element("p", "game-save");
  saveLine.append(button, " ", element("span", "game-name", "as "), named(name));
  result.game.dataset.number = main.number;
  result.game.append(heading, why, list, saveLine);
  result.game.hidden = false;
}

function saveGame(result) {
  const main = result.movies.find((movie) => movie.number === result.summary.main);
  saveBytes(result, main.offset, main.length, result.summary.game_name);
}

function endFile(result, summary) {
  addPendingRows();
  result.summary = summary;
  result.done = true;
  for (const note of summary.notes) addListItem(result, "note", note);
  // A failed read was told already, with the browser's reason: the
  // module's shorter words for it are not repeated.
  const readTold = result.failed;
  for (const failure of summary.failures) if (!(readTold && failure === summary.error)) addFailure(result, failure);
  if (summary.error && !readTold && !summary.failures.includes(summary.error)) addFailure(result, summary.error);
  let status = "found " + moviesText(summary.found);
  const main = summary.main === null ? null : result.movies.find((movie) => movie.number === summary.main);
  if (main) {
    status += (summary.main_by === "size" ? "; most likely the game: " : "; the game: ") + main.name + ", " + mainWords(summary.main_by);
    if (main.row) markMain(main.row, mainWords(summary.main_by));
    showGame(result, main);
  }
  let nothing = null;
  if (summary.error) nothing = "cannot be read";
  else if (result.file.size === 0) nothing = "empty: 0 bytes";
  else if (summary.found === 0 && !summary.error) nothing = "no movie found";
  if (nothing) status = nothing;
  if (nothing && !summary.error) showMessage([named(result.name), ": " + nothing], false);
  result.status.textContent = status;
  showSaveSummary();
  // A member's bytes are kept only for its movies.
  if (result.folder !== undefined && result.movies.length === 0) result.file = { name: result.file.name, size: result.file.size };
  updateControls();
}

// state: the body's new state, or null to leave it (a zip ended).
function endWork(state) {
  addPendingRows();
  const scanned = run.busy === "scan";
  run.busy = "";
  if (scanned && state === "done") {
    const seconds = (performance.now() - run.started) / 1000;
    const movies = allResults().reduce((sum, result) => sum + result.movies.length, 0);
    controls.progress.value = 1;
    controls.rate.textContent = "Done: " + moviesText(movies) + " in " + megabytes(run.totalBytes) +
      ", " + seconds.toFixed(1) + " s (" + (seconds > 0 ? run.totalBytes / seconds / 1e6 : 0).toFixed(1) + " MB/s)";
  }
  if (state) setState(state);
  updateControls();
}

function cancel() {
  if (!run.busy) return;
  const was = run.busy;
  restartWorker();
  addPendingRows();
  if (was === "zip") {
    controls.rate.textContent = "";
    showMessage("Cancelled: no zip was made.", false);
    return endWork(null);
  }
  for (const result of allResults()) {
    if (!result.done) result.status.textContent = "cancelled" + (result.movies.length ? " (the movies found so far are listed)" : "");
  }
  // Said once, in the messages, with how far the scan got.
  const movies = allResults().reduce((sum, result) => sum + result.movies.length, 0);
  controls.rate.textContent = "";
  showMessage("Cancelled after reading " + megabytes(run.scanned) + " of " + megabytes(run.totalBytes) + "; " +
    moviesText(movies) + " found so far.", false);
  endWork("cancelled");
}

// ---- Where movies are saved ----

// The folder of each file's movies, by index: its stem, or its whole
// name when another chosen file of the same folder (one chosen or
// dropped) has the same stem, or another file or subfolder has that stem
// as its name (as tindrel -r does), so that no two files share a folder
// unless they have the same name (or names that differ only where the
// module makes them portable: see PortableName in
// src/core/output_paths.h). A file under a folder has its movies under
// the same folders, made portable too. A file whose scan stopped without
// a summary (or an archive without its message) has no portable name from
// the module: its movies go to a folder named by its place among the
// chosen.
function movieFolders() {
  const parentOf = (name) => name.slice(0, name.lastIndexOf("/") + 1);
  const stems = run.results.map((result) => parentOf(result.name) +
    (result.summary ? result.summary.stem : result.stem || result.name.slice(parentOf(result.name).length)));
  const count = new Map();
  for (const stem of stems) count.set(stem, (count.get(stem) || 0) + 1);
  // The names taken: every file's, and every folder's on the way to one.
  const names = new Set(run.results.map((result) => result.name));
  for (const result of run.results) {
    for (let slash = result.name.indexOf("/"); slash > 0; slash = result.name.indexOf("/", slash + 1)) names.add(result.name.slice(0, slash));
  }
  return run.results.map((result, i) => {
    if (!result.summary && !result.names) return "file " + (i + 1);
    const stem = stems[i];
    const shared = count.get(stem) > 1 || (names.has(stem) && stem !== result.name);
    const portable = result.summary || result.names;
    return portable.portable_folder + (shared ? portable.portable_name : portable.portable_stem);
  });
}

// Which movies Save all saves, as the options say: the key of each
// movie's saved_with (the module's answer), and whether copies are
// skipped.
function saveChoice() {
  const key = controls.saveCompleteOnly.checked ? "complete_only" : controls.saveDamaged.checked ? "keep_damaged" : "default";
  return { key, unique: controls.saveUnique.checked };
}

// The movies the options save: [{result, fileIndex, movie}], and how many
// they leave out, and how many of those are copies. With unique, a movie
// of the same SHA-256 as one before it in the files' order is left out,
// as tindrel --unique leaves it (a movie without a SHA-256 is no copy).
function chosenMovies() {
  const { key, unique } = saveChoice();
  const chosen = [], hashes = new Set();
  let leftOut = 0, copies = 0;
  run.results.forEach((file, fileIndex) => {
    for (const result of [file, ...file.members]) {
      for (const movie of result.movies) {
        if (!movie.savedWith[key]) {
          leftOut++;
          continue;
        }
        if (unique && movie.sha256) {
          if (hashes.has(movie.sha256)) {
            copies++;
            continue;
          }
          hashes.add(movie.sha256);
        }
        chosen.push({ result, fileIndex, movie });
      }
    }
  });
  return { chosen, leftOut, copies };
}

// Every movie to save: [{result, fileIndex, movie, path}], a member's
// under its archive's folder as ARCHIVE/MEMBER/ (the module names MEMBER
// as tindrel does, made portable). A path met twice (two files of the
// same name) keeps its first movie; the others are named in a message, as
// tindrel leaves an existing file alone.
function moviesToSave() {
  const folders = movieFolders();
  const seen = new Set(), saved = [], twice = [];
  for (const { result, fileIndex, movie } of chosenMovies().chosen) {
    const folder = result.folder === undefined ? folders[fileIndex] : folders[fileIndex] + "/" + result.folder;
    const path = folder + "/" + movie.name;
    if (seen.has(path)) twice.push(path);
    else saved.push({ result, fileIndex, movie, path });
    seen.add(path);
  }
  if (twice.length) showMessage(["Not saved, as two chosen files have the same folder name: ", ...someNames(twice)], true);
  return saved;
}

// Beside Save all: what it will save, as the options stand.
function showSaveSummary() {
  const { chosen, leftOut, copies } = chosenMovies();
  if (chosen.length + leftOut + copies === 0) return void (controls.saveSummary.textContent = "");
  const text = "Save all saves " + moviesText(chosen.length);
  const others = [];
  const what = saveChoice().key === "complete_only" ? " not whole" : leftOut === 1 ? " damaged start" : " damaged starts";
  if (leftOut) others.push(leftOut + what + " left out");
  if (copies) others.push(copies + (copies === 1 ? " copy" : " copies") + " skipped");
  controls.saveSummary.textContent = text + (others.length ? " (" + others.join(", ") + ")." : ".");
}

function saveZip() {
  if (run.busy) return;
  const movies = moviesToSave();
  if (movies.length === 0) return;
  run.busy = "zip";
  updateControls();
  controls.rate.textContent = "Making " + kZipName + "…";
  // Each file, or member's kept bytes, once.
  const files = [], fileIndexes = new Map();
  for (const { result } of movies) {
    if (!fileIndexes.has(result.file)) fileIndexes.set(result.file, files.push(result.file) - 1);
  }
  run.worker.postMessage({
    type: "zip",
    files,
    entries: movies.map(({ result, movie, path }) => ({ fileIndex: fileIndexes.get(result.file), offset: movie.offset, length: movie.length, path })),
  });
}

function showZipProgress(done, size) {
  controls.progress.value = size > 0 ? done / size : 1;
  controls.rate.textContent = "Making " + kZipName + ": " + megabytes(done) + " of " + megabytes(size);
}

function zipMade(blob) {
  downloadBlob(blob, kZipName);
  controls.progress.value = 1;
  controls.rate.textContent = kZipName + ": " + sizeText(blob.size);
  endWork(null);
}

// 1 when name exists in folder (a file or a folder), 0 when not; throws
// what else the browser says.
async function entryExists(folder, name) {
  try {
    await folder.getFileHandle(name);
    return 1;
  } catch (error) {
    if (error.name === "NotFoundError") return 0;
    if (error.name === "TypeMismatchError") return 1;  // a folder of that name
    throw error;
  }
}

// Writes movie's bytes as name in folder. The writable writes to a side
// file that takes the name's place only on close, so a failed write
// leaves no partial movie, only the empty file made here, removed again.
async function writeMovie(folder, name, result, movie) {
  const handle = await folder.getFileHandle(name, { create: true });
  let writable = null;
  try {
    writable = await handle.createWritable();
    await writable.write(result.file.slice(movie.offset, movie.offset + movie.length));
    await writable.close();
  } catch (error) {
    if (writable) await writable.abort().catch(() => {});
    await folder.removeEntry(name).catch(() => {});
    throw error;
  }
}

// The folder at path ("a/b/c") under directory, made where it is missing;
// folders keeps those made so far by path.
async function folderHandle(directory, path, folders) {
  if (folders.has(path)) return folders.get(path);
  const slash = path.lastIndexOf("/");
  const parent = slash < 0 ? directory : await folderHandle(directory, path.slice(0, slash), folders);
  const folder = await parent.getDirectoryHandle(path.slice(slash + 1), { create: true });
  folders.set(path, folder);
  return folder;
}

// Saves every movie as FOLDER/00000001.swf in directory, never over an
// existing file. Resolves when done (tests call it as tindrelSaveInto).
async function saveInto(directory) {
  const movies = moviesToSave();
  const folders = new Map(), existing = [];
  let written = 0, failed = 0;
  for (const { result, movie, path } of movies) {
    const folderName = path.slice(0, path.lastIndexOf("/"));
    try {
      const folder = await folderHandle(directory, folderName, folders);
      if (await entryExists(folder, movie.name)) {
        existing.push(path);
        continue;
      }
      await writeMovie(folder, movie.name, result, movie);
      written++;
    } catch (error) {
      failed++;
      showMessage([named(path), ": not saved: " + error.name + ": " + error.message], true);
    }
  }
  if (existing.length) showMessage(["Left as they are, as they exist already: ", ...someNames(existing)], true);
  const where = directory.name ? named(directory.name + "/") : "the folder";
  showMessage(["Saved " + written + (written === 1 ? " movie" : " movies") + " into ", where,
    (failed ? "; " + failed + " failed" : "") + "."], false);
}

// saveInto, once the page is free; the page stays busy meanwhile.
async function saveIntoWhenFree(directory) {
  if (run.busy) return showMessage("Save once the work in progress is done.", true);
  run.busy = "folder";
  updateControls();
  try {
    await saveInto(directory);
  } finally {
    run.busy = "";
    updateControls();
  }
}

async function saveFolder() {
  if (run.busy) return;
  let directory;
  try {
    directory = await window.showDirectoryPicker({ id: "tindrel", mode: "readwrite" });
  } catch (error) {
    if (error.name !== "AbortError") showMessage("No folder: " + error.message, true);
    return;
  }
  await saveIntoWhenFree(directory);
}

// ---- Choosing files ----

// Paths in the order tindrel -r walks them: sorted byte by byte in UTF-8
// (as `find | LC_ALL=C sort`), not by JavaScript's UTF-16 units, which
// put characters past U+FFFF before U+E000 to U+FFFF.
function byteOrder(a, b) {
  const encoder = new TextEncoder();
  const x = encoder.encode(a), y = encoder.encode(b);
  for (let i = 0; i < x.length && i < y.length; i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}

// Scans [{file, name}] with each file named by its path, in tindrel -r's order
// within what one folder gave.
function scanInOrder(found) {
  startScan(found.map((f) => f.file), found.map((f) => f.name));
}

function sortedByPath(found) {
  return found.sort((a, b) => byteOrder(a.name, b.name));
}

// The files of a folder chosen with #folder, by their paths under it
// (its own name first, as "games/sub/x.exe").
function chosenFolderFiles(fileList) {
  return sortedByPath(Array.from(fileList, (file) => ({ file, name: file.webkitRelativePath || file.name })));
}

// Every file under a dropped folder's entry (a FileSystemDirectoryEntry),
// with its path from the folder's own name, sorted as tindrel -r walks;
// what cannot be read is told and left out.
async function droppedFolderFiles(folder) {
  const found = [];
  const entriesOf = (reader) => new Promise((resolve, reject) => reader.readEntries(resolve, reject));
  const fileOf = (entry) => new Promise((resolve, reject) => entry.file(resolve, reject));
  async function walk(directory) {
    const reader = directory.createReader();
    // Chromium gives a folder's entries a hundred at a time, then none.
    for (let batch = await entriesOf(reader); batch.length; batch = await entriesOf(reader)) {
      for (const entry of batch) {
        const name = entry.fullPath.replace(/^\//, "");
        try {
          if (entry.isDirectory) await walk(entry);
          else if (entry.isFile) found.push({ file: await fileOf(entry), name });
        } catch (error) {
          showMessage([named(name), ": cannot be read: " + readProblem(error)], true);
        }
      }
    }
  }
  await walk(folder);
  return sortedByPath(found);
}

// A drop: its files as they come, each folder among them walked in place.
// A drop of files alone is scanned at once, as the browser gives it.
async function scanDrop(dataTransfer) {
  const entries = Array.from(dataTransfer.items || [], (item) => (item.kind === "file" && item.webkitGetAsEntry ? item.webkitGetAsEntry() : null));
  if (!entries.some((entry) => entry && entry.isDirectory)) return startScan(dataTransfer.files);
  const files = Array.from(dataTransfer.files);
  const found = [];
  for (const [i, entry] of entries.entries()) {
    if (entry && entry.isDirectory) found.push(...(await droppedFolderFiles(entry)));
    else if (files[i]) found.push({ file: files[i], name: files[i].name });
  }
  if (found.length === 0) return showMessage("The dropped folder holds no file.", false);
  scanInOrder(found);
}

function setUpChoosing() {
  controls.files.addEventListener("change", () => {
    startScan(controls.files.files);
    controls.files.value = "";  // so that choosing the same files again scans again
  });
  controls.folder.addEventListener("change", () => {
    const found = chosenFolderFiles(controls.folder.files);
    controls.folder.value = "";
    if (found.length === 0) return showMessage("The chosen folder holds no file.", false);
    scanInOrder(found);
  });
  byId("choose-folder").addEventListener("keydown", (event) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    controls.folder.click();
  });
  // The drop area is a label of the file input, so a click opens the
  // chooser; a label does not answer keys, so Enter and Space do it here.
  controls.drop.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    controls.files.click();
  });
  // A drop anywhere on the page scans the files; without this, a file
  // dropped beside the area would make the browser open it, leaving the page.
  document.addEventListener("dragover", (event) => {
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
    controls.drop.classList.add("dragging");
  });
  document.addEventListener("dragleave", (event) => {
    if (event.relatedTarget === null) controls.drop.classList.remove("dragging");
  });
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    controls.drop.classList.remove("dragging");
    // The entries must be taken before the handler returns: the browser
    // empties the DataTransfer after.
    scanDrop(event.dataTransfer);
  });
}

// The options of Save all: tindrel's --complete-only, --keep-damaged and
// --unique. Only whole movies leaves no damaged one to add.
function setUpSaveOptions() {
  const changed = () => {
    controls.saveDamaged.disabled = controls.saveCompleteOnly.checked;
    showSaveSummary();
    updateControls();
  };
  for (const option of [controls.saveCompleteOnly, controls.saveDamaged, controls.saveUnique]) option.addEventListener("change", changed);
  changed();
}

function setUp() {
  if (!workerUrl) {
    showMessage("This browser cannot run WebAssembly, which Tindrel's scanner needs.", true);
    controls.files.disabled = true;
    controls.folder.disabled = true;
    return;
  }
  startWorker();
  setUpChoosing();
  controls.cancel.addEventListener("click", cancel);
  controls.results.addEventListener("click", onResultsClick);
  controls.saveZip.addEventListener("click", saveZip);
  setUpSaveOptions();
  if (typeof window.showDirectoryPicker === "function") {
    controls.saveFolder.hidden = false;
    controls.saveFolder.addEventListener("click", saveFolder);
  }
  // For tests: save into a folder handle they give (the origin-private
  // file system stands in for a chosen folder), and the module's memory.
  window.tindrelSaveInto = saveIntoWhenFree;
  window.tindrelWasmMemoryBytes = () =>
    new Promise((resolve) => {
      run.memoryAsked.push(resolve);
      run.worker.postMessage({ type: "memory" });
    });
  updateControls();
}

setUp();
