// The page: a movie's row in its file's table, and what is drawn at a
// file's end (its game, its notes and failures). See page.js.
"use strict";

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

// What the movie loads: each name it gives, and the file or member that
// holds it, or that it is missing; where the page saw only the files
// chosen with it, a word on how to look beside it.
function loadNamesCell(movie) {
  if (!movie.loads || movie.loads.length === 0) return null;
  const details = element("details", "load-names");
  const count = movie.loads.length;
  details.append(element("summary", "", count === 1 ? "1 name" : count + " names"));
  const list = element("ul");
  for (const load of movie.loads) {
    const item = element("li", load.found === null ? "missing" : "found");
    item.append(named(load.name), load.found === null ? ": missing" : ": ");
    if (load.found !== null) item.append(named(load.found));
    list.append(item);
  }
  if (movie.loads_cut) list.append(element("li", "", "and more, not listed"));
  details.append(list);
  if (movie.loads_among === "chosen" && movie.loads.some((load) => load.found === null)) {
    details.append(element("p", "load-where", "Looked for among the files chosen with it alone: choose or drop its folder to look beside it."));
  }
  return details;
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
  const button = element("button", "download", movie.file_name);
  button.type = "button";
  button.setAttribute("aria-label", "Save " + movie.file_name);
  return button;
}

// The saved movie's bytes: a slice of what they are cut from, its
// result's file, or the decoded bytes of the movie it is inside.
function movieBytes(result, movie) {
  return (movie.source || result.file).slice(movie.sourceOffset, movie.sourceOffset + movie.length);
}

// Saves the saved movie of result as name.
function saveMovie(result, movie, name) {
  const bytes = movieBytes(result, movie);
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
  if (button.classList.contains("save-bundle")) return saveBundle(sectionResults.get(button.closest("section.file")));
  const found = button.classList.contains("download") && rowMovies.get(button.closest("tr"));
  if (found) saveMovie(found.result, found.movie, found.movie.fileName);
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
// of chance starts). Its bytes are cut from source (the File of the bytes
// it is cut from, the worker's sources say) or, where that is null, from
// its result's file, at sourceOffset.
function keptMovie(movie, sources) {
  const whole = movie.state === "complete" || movie.state === "playable";
  return { number: movie.number, id: movie.id, sourceOffset: movie.source_offset, source: sources[movie.source] || null,
    length: movie.length, fileName: movie.file_name, sha256: movie.sha256, state: movie.state,
    savedWith: movie.saved_with, facts: whole || movie.main ? movie : null, row: null };
}

// movies: [{movie, json}] as the worker sends them, with the sources their
// bytes are cut from where those are not the result's file. Each is kept
// with what saving it needs; the first kRowsAtMost of the run get rows.
function addMovies(result, movies, sources) {
  for (const { movie, json } of movies) {
    const saved = keptMovie(movie, sources);
    result.movies.push(saved);
    if (run.rowsListed >= kRowsAtMost) continue;
    run.rowsListed++;
    result.rows++;
    saved.row = movieRow(result, saved, movie, json, result.movies.length);
    run.pendingRows.push([result, saved.row]);
  }
  if (!result.done) result.status.textContent = "reading… " + moviesText(result.movies.length);
  showUnlisted(result);
  if (!run.rowTimer) run.rowTimer = setTimeout(addPendingRows, kRowInterval);
}

// order: the movie's place among its result's, from 1.
function movieRow(result, saved, movie, json, order) {
  const row = element("tr", "movie");
  row.dataset.number = movie.number;
  row.dataset.id = movie.id;
  row.dataset.order = order;
  if (movie.inside !== null) {
    row.dataset.inside = movie.inside;
    row.classList.add("inner");
    row.style.setProperty("--depth", movie.id.split(".").length - 1);  // through the CSSOM, which the policy allows
  }
  row.dataset.json = json;
  row.dataset.state = movie.state === null ? "unchecked" : movie.state;
  row.dataset.length = movie.length;
  // Damaged starts are hidden until asked for; an encrypted movie, which
  // Save all leaves out too, is a real one, and shown.
  if (!movie.saved_with.default && movie.state !== "encrypted") row.classList.add("left-out");
  rowMovies.set(row, { result, movie: saved });
  addCell(row, "download", downloadButton(movie));
  addCell(row, "number", movie.id);
  addCell(row, "state", stateCell(movie)).classList.add("state-" + movie.state);
  addCell(row, "main", "");
  addCell(row, "inside", movie.inside === null ? null : movie.inside + " at " + movie.inner_offset.toString(16));
  addCell(row, "name", movie.name === null ? null : named(movie.name));
  addCell(row, "loads", movie.loads_brief || null);
  addCell(row, "member", memberText(movie.director));
  addCell(row, "source_url", sourceText(movie));
  addCell(row, "width", movie.width);
  addCell(row, "height", movie.height);
  addCell(row, "frame_rate", movie.frame_rate);
  addCell(row, "frame_count", movie.frame_count);
  addCell(row, "actionscript3", yesNo(movie.actionscript3));
  addCell(row, "length", movie.length);
  addCell(row, "offset", movie.offset === null ? null : movie.offset.toString(16));
  addCell(row, "signature", movie.signature);
  addCell(row, "version", movie.version);
  addCell(row, "background_color", colourCell(movie.background_color));
  addCell(row, "sha256", hashCell(movie.sha256));
  addCell(row, "state_detail", movie.state_detail);
  addCell(row, "load_names", loadNamesCell(movie));
  addCell(row, "metadata", metadataCell(movie.metadata));
  // A card's stage size, in one piece (the table has its two columns).
  row.append(element("td", "stage-cell", movie.width === null ? undefined : "Stage " + movie.width + " × " + movie.height));
  const more = element("button", "more", "More");
  more.type = "button";
  more.setAttribute("aria-expanded", "false");
  more.setAttribute("aria-label", "More about " + movie.file_name);
  row.append(element("td", "more-cell"));
  row.lastChild.append(more);
  if (movie.main) markMain(row, mainWords("trailer"));
  return row;
}

// A Director file's Flash cast member, in tindrel's words: "member 1 of
// MV93 at ofs=1000 (demo80.dir)"; its name is the movie's.
function memberText(director) {
  if (director === null) return null;
  const file = director.file_name === null ? "" : " (" + director.file_name + ")";
  return "member " + director.member + " of " + director.codec + " at ofs=" + director.container_offset.toString(16) + file;
}

// The address a cached movie came from, and the encoding its body was
// decoded from, as tindrel's "in gzip body" says it.
function sourceText(movie) {
  if (movie.source_url === null && movie.source_url_hex === null) return null;
  const address = movie.source_url === null ? "(bytes " + movie.source_url_hex + ")" : movie.source_url;
  return movie.content_encoding === null ? address : address + " (in " + movie.content_encoding + " body)";
}

// Marks a row as the main movie's, with why it is: the game, or, where
// the module says Save the game does not save it (another file of its AIR
// package is the game), this file's main movie alone.
function markMain(row, why, game = true) {
  row.classList.add("main");
  const cell = row.querySelector("td[data-key='main']");
  cell.textContent = game ? "the game" : "this file's";
  cell.title = game ? why : why + " of this file; not the game";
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
// counted. The movies inside a movie stay under it, in the file's order:
// they are sorted as the file's own movie that holds them.
function arrangeRows(result) {
  const { filter, order, leftOut, leftOutText, leftOutButton } = result.tools;
  const rows = [...result.tbody.rows];
  if (order.value !== "file" || order.dataset.last !== order.value) {
    const own = new Map(rows.filter((row) => row.dataset.inside === undefined).map((row) => [row.dataset.id, row]));
    const ownRow = (row) => own.get(row.dataset.id.split(".")[0]) || row;
    const key = {
      file: (row) => [0, Number(row.dataset.order)],
      state: (row) => [kStates.indexOf(ownRow(row).dataset.state), Number(row.dataset.order)],
      size: (row) => [-Number(ownRow(row).dataset.length), Number(row.dataset.order)],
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
  if (by === "descriptor") return "the one its AIR descriptor names";
  return "the one this projector plays";
}

// Above the table: the game, its facts, and a button that saves it as
// NAME.swf, as tindrel --main does.
function showGame(result, main) {
  const summary = result.summary;
  const facts = main.facts || {};
  result.game.replaceChildren();
  const heading = element("h3", "", summary.main_by === "size" ? "Most likely the game" : "The game");
  const why = element("p", "game-why", main.fileName + ", " + mainWords(summary.main_by) + ".");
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
  // Under it: the game with what it loads that the page was given, as
  // tindrel --bundle writes it, a bundle that Ruffle opens.
  const bundleLine = element("p", "game-bundle");
  if (summary.bundle) {
    const bundle = element("button", "save-bundle", "Save as bundle");
    bundle.type = "button";
    const words = main.facts && main.facts.loads_brief ? " (it " + main.facts.loads_brief + ")" : "";
    bundleLine.append(bundle, " ", element("span", "game-name", "as "), named(summary.bundle.name), words);
  }
  result.game.dataset.number = main.number;
  result.game.append(heading, why, list, saveLine);
  if (summary.bundle) result.game.append(bundleLine);
  result.game.hidden = false;
}

// The main movie is one of the file's own, by its number.
function mainMovie(result, summary) {
  return summary.main === null ? null : result.movies.find((movie) => movie.id === String(summary.main));
}

function saveGame(result) {
  saveMovie(result, mainMovie(result, result.summary), result.summary.game_name);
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
  const main = mainMovie(result, summary);
  if (main && summary.game) {
    status += (summary.main_by === "size" ? "; most likely the game: " : "; the game: ") + main.fileName + ", " + mainWords(summary.main_by);
    if (main.row) markMain(main.row, mainWords(summary.main_by));
    showGame(result, main);
  } else if (main) {
    status += "; its main movie: " + main.fileName + ", " + mainWords(summary.main_by) + " (not the game)";
    if (main.row) markMain(main.row, mainWords(summary.main_by), false);
  }
  let nothing = null;
  if (summary.error) nothing = "cannot be read";
  else if (result.file.size === 0) nothing = "empty: 0 bytes";
  else if (summary.found === 0 && !summary.error) nothing = "no movie found";
  if (nothing) status = nothing;
  if (nothing && !summary.error) showMessage([named(result.name), ": " + nothing], false);
  result.status.textContent = status;
  showSaveSummary();
  updateControls();
}

// A member's bytes are kept for its movies, and for the bundles of its
// archive's games that hold it, once the archive is read (a movie may name
// a member before or after its own).
function releaseUnneededMembers(file) {
  const wanted = new Set();
  for (const member of file.members) {
    const bundle = member.summary && member.summary.bundle;
    if (bundle) for (const part of bundle.members) if (part.from === "found") wanted.add(part.found);
  }
  for (const member of file.members) {
    if (member.movies.length === 0 && !wanted.has(member.memberPath)) member.file = { name: member.file.name, size: member.file.size };
  }
}

// state: the body's new state, or null to leave it (a zip ended).
function endWork(state) {
  addPendingRows();
  if (run.busy === "scan") run.results.forEach(releaseUnneededMembers);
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
