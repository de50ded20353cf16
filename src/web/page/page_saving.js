// The page: where movies are saved, and Save all, as one zip or into a
// folder. See page.js.
"use strict";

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
// they leave out (of which so many encrypted), and how many are copies. With unique, a movie
// of the same SHA-256 as one before it in the files' order is left out,
// as tindrel --unique leaves it (a movie without a SHA-256 is no copy).
function chosenMovies() {
  const { key, unique } = saveChoice();
  const chosen = [], hashes = new Set();
  let leftOut = 0, encrypted = 0, copies = 0;
  run.results.forEach((file, fileIndex) => {
    for (const result of [file, ...file.members]) {
      for (const movie of result.movies) {
        if (!movie.savedWith[key]) {
          leftOut++;
          if (movie.state === "encrypted") encrypted++;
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
  return { chosen, leftOut, encrypted, copies };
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
    const path = folder + "/" + movie.fileName;
    if (seen.has(path)) twice.push(path);
    else saved.push({ result, fileIndex, movie, path });
    seen.add(path);
  }
  if (twice.length) showMessage(["Not saved, as two chosen files have the same folder name: ", ...someNames(twice)], true);
  return saved;
}

// Beside Save all: what it will save, as the options stand.
function showSaveSummary() {
  const { chosen, leftOut, encrypted, copies } = chosenMovies();
  if (chosen.length + leftOut + copies === 0) return void (controls.saveSummary.textContent = "");
  const text = "Save all saves " + moviesText(chosen.length);
  const others = [];
  const starts = leftOut - encrypted;
  const what = saveChoice().key === "complete_only" ? " not whole" : starts === 1 ? " damaged start" : " damaged starts";
  if (saveChoice().key === "complete_only" && leftOut) others.push(leftOut + what + " left out");
  else if (starts) others.push(starts + what + " left out");
  if (encrypted && saveChoice().key !== "complete_only") others.push(encrypted + " encrypted left out");
  if (copies) others.push(copies + (copies === 1 ? " copy" : " copies") + " skipped");
  controls.saveSummary.textContent = text + (others.length ? " (" + others.join(", ") + ")." : ".");
}

function saveZip() {
  if (run.busy) return;
  const movies = moviesToSave();
  if (movies.length === 0) return;
  run.busy = "zip";
  run.zipName = kZipName;
  updateControls();
  controls.rate.textContent = "Making " + kZipName + "…";
  // Each file, member's kept bytes or movie's decoded bytes, once.
  const files = [], fileIndexes = new Map();
  const fileOf = ({ result, movie }) => movie.source || result.file;
  for (const saved of movies) {
    if (!fileIndexes.has(fileOf(saved))) fileIndexes.set(fileOf(saved), files.push(fileOf(saved)) - 1);
  }
  run.worker.postMessage({
    type: "zip",
    name: kZipName,
    files,
    entries: movies.map((saved) => ({ fileIndex: fileIndexes.get(fileOf(saved)), offset: saved.movie.sourceOffset,
      length: saved.movie.length, path: saved.path })),
  });
}

function showZipProgress(done, size) {
  controls.progress.value = size > 0 ? done / size : 1;
  controls.rate.textContent = "Making " + run.zipName + ": " + megabytes(done) + " of " + megabytes(size);
}

function zipMade(blob, name) {
  downloadBlob(blob, name);
  controls.progress.value = 1;
  controls.rate.textContent = name + ": " + sizeText(blob.size);
  endWork(null);
}

// ---- A game's bundle ----

// A text's exact bytes, from the module's JSON: its hexadecimal form where
// it is not UTF-8.
function exactBytes(text, hex) {
  if (hex === null) return new TextEncoder().encode(text);
  return new Uint8Array(hex.match(/../g).map((pair) => parseInt(pair, 16)));
}

// The File that holds what a name of result's movie was found as: a
// member of the same archive, or a file chosen or dropped with it; null
// where the page no longer holds its bytes.
function foundFile(result, found) {
  const file = run.results.find((file) => file === result || file.members.includes(result));
  const holder = result.memberPath === undefined ? run.results.find((other) => other.name === found)
    : file.members.find((member) => member.memberPath === found);
  return holder && holder.file instanceof Blob ? holder.file : null;
}

// NAME.ruf, the bundle of result's main movie as tindrel --bundle makes it,
// from the module's plan (its members in order, its texts): the game's
// bytes and those of each found file, in the page's own stored zip.
function saveBundle(result) {
  const plan = result.summary && result.summary.bundle;
  const main = plan && mainMovie(result, result.summary);
  if (run.busy || !main) return;
  const files = [], fileIndexes = new Map(), entries = [], gone = [];
  const indexOf = (file) => (fileIndexes.has(file) ? fileIndexes.get(file) : fileIndexes.set(file, files.push(file) - 1).get(file));
  for (const member of plan.members) {
    const path = member.path_hex === null ? member.path : exactBytes(member.path, member.path_hex);
    if (member.from === "text") {
      entries.push({ path, bytes: exactBytes(member.text, member.text_hex) });
    } else if (member.from === "main") {
      entries.push({ path, fileIndex: indexOf(main.source || result.file), offset: main.sourceOffset, length: main.length });
    } else {
      const file = foundFile(result, member.found);
      if (file) entries.push({ path, fileIndex: indexOf(file), offset: 0, length: file.size });
      else gone.push(member.found);
    }
  }
  if (gone.length) return showMessage([named(result.name), ": " + plan.name + " not made, as the page no longer holds ", ...someNames(gone)], true);
  run.busy = "zip";
  run.zipName = plan.name;
  updateControls();
  controls.rate.textContent = "Making " + plan.name + "…";
  run.worker.postMessage({ type: "zip", name: plan.name, files, entries });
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
    await writable.write(movieBytes(result, movie));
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
      if (await entryExists(folder, movie.fileName)) {
        existing.push(path);
        continue;
      }
      await writeMovie(folder, movie.fileName, result, movie);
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
