// The page: choosing files and folders, by the controls or by a drop, and
// the page's start, which the other scripts are loaded for. See page.js.
"use strict";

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
