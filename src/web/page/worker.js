// Tindrel's worker: runs the WebAssembly module off the page's thread, so
// that a long scan never freezes the page and Cancel can end it at once
// (the page terminates the worker). The page makes it from a Blob holding
// the module's glue (which defines TindrelModule) followed by this source.
//
// Messages:
//   in:  {type:"scan", files, names (each file's path under a folder chosen or dropped, or its name), maxVersion, check}
//        {type:"zip", name, files, entries:[{fileIndex, offset, length, path} or {bytes, path}]}
//          (path a text, or its exact bytes as a Uint8Array)
//        {type:"memory"}
//   out: {type:"file", index, name, size}, {type:"progress", index, done, size, pass},
//        {type:"archive", index, format, stem, names (the module's JSON, with its portable names)}:
//          the file is an archive; its members follow
//        {type:"member", index, input, member, folder, size, file}: the input-th (from 1)
//          member of file index begins: its path in the archive, the folder of its
//          movies under the file's, and its bytes as a File (null when it could not be read)
//        {type:"movies", index, input, movies:[{movie, json}], sources}: sources holds, by its
//          number, the File of each source other than the input's own that the movies'
//          bytes are cut from (a compressed movie's decoded bytes, for the movies inside it)
//        {type:"end", index, input, summary, json},
//        {type:"failure", index, input, message}, {type:"done"},
//        (input: 0 for the file itself, else its member's number)
//        {type:"zip-progress", done, size}, {type:"zip", blob, name},
//        {type:"memory", bytes}, {type:"versions", text}, {type:"error", message}
"use strict";

// The worker needs no network, so it has no fetch: nothing in it can ask
// for anything, whatever the module's glue might try.
self.fetch = undefined;

const kBlockSize = 1 << 20;      // what one read takes from a file, at the least
const kReadAheadSize = 16 << 20; // and reading on from the last: few slices, as large as memory allows
const kSlicesAhead = 2;          // slices of a scan read at once ahead of it
const kProgressInterval = 100;   // milliseconds between progress messages
const kMoviesAtMost = 1000;      // movies held back for one message, at most
const kKeptPartsAtMost = 16 << 20;  // a member's bytes held as copies before they join its Blob

// The module, once instantiated. An abort (running out of memory, above
// all) leaves an instance unusable, so it is then dropped and made anew.
let modulePromise = null;

function getModule() {
  if (!modulePromise) {
    // The factory gives a promise of the module, or the module with that
    // promise as its "ready" when it compiles synchronously.
    const made = TindrelModule();
    modulePromise = Promise.resolve(made.ready || made);
  }
  return modulePromise;
}

// What to tell the user about an exception out of the module (of which
// the memory in use is told) or a read: running out of memory is told as
// such, the module's own (malloc aborts with "OOM" when its memory may
// grow no more) or the browser's (a RangeError). A bare abort is what
// operator new does when it fails, without exceptions in the module.
function describeFailure(error, module) {
  const text = String((error && error.message) || error).replace(/\. Build with .*/, "");
  const used = module ? (module.HEAPU8.buffer.byteLength >> 20) + " MiB" : "its memory";
  if (/\bOOM\b/.test(text)) return "ran out of memory: it needed more than the " + used + " the scanner may use";
  if (error instanceof RangeError) return "ran out of memory: the browser gave no more (" + text + ")";
  if (text === "Aborted()") return "the scanner stopped (" + text + ") with " + used + " of memory in use: most likely it ran out of memory";
  return "the scan stopped: " + text;
}

// ---- Reading ----

// Why a chosen file could not be read (as page.js says it). The browser
// refuses to read a file that changed after it was chosen, in words about
// permissions.
function readProblem(error) {
  const said = error.name + ": " + error.message;
  if (error.name !== "NotReadableError" && error.name !== "NotFoundError") return said;
  return "it changed, moved or went away after it was chosen (choose it again to read it as it is now); the browser says " + said;
}

// Reads of file in blocks. Each FileReaderSync read costs about a
// millisecond whatever its size, so a small read (a check wanting a
// movie's first bytes, the CRC of a small movie) takes a whole block from
// there, and later reads within the last block taken are answered from
// it: thousands of small movies cost a few reads, not thousands. A read
// that goes on from the end of the last block takes a large one
// (kReadAheadSize): a scan front to back costs few reads, the slice reads
// of the browser being what bounds its speed.
// Each block read is a new buffer, which the browser frees only long after
// while the scan keeps the worker busy: a scan of 4 GiB held gigabytes. So
// the block that is done with is handed at once to a message port whose
// partner is closed, which frees it.
// read(offset, count) gives a Uint8Array of count bytes, fewer only at
// the file's end, valid until the next read; it throws what
// FileReaderSync throws.
function makeBlockReader(file) {
  const reader = new FileReaderSync();
  const discard = new MessageChannel();
  discard.port2.close();
  let kept = new Uint8Array(0), keptAt = 0;  // the last block read, and where it lies
  return function read(offset, count) {
    if (offset < keptAt || offset + count > keptAt + kept.length) {
      const size = Math.max(count, offset === keptAt + kept.length ? kReadAheadSize : kBlockSize);
      const bytes = reader.readAsArrayBuffer(file.slice(offset, offset + size));
      if (kept.buffer.byteLength) discard.port1.postMessage(null, [kept.buffer]);
      kept = new Uint8Array(bytes);
      keptAt = offset;
    }
    return kept.subarray(offset - keptAt, Math.min(offset - keptAt + count, kept.length));
  };
}

// Reads of a file as the scan makes them: front to back, a slice
// (kReadAheadSize) at a time, with the reads of the next kSlicesAhead
// slices (Blob.arrayBuffer, the browser's own asynchronous read) under way
// while the module scans the one taken: the browser reads while the scan
// runs, and two reads at once go faster than any one read of the file
// does. A read within the slice taken, or the one before it (where the
// scan goes on after checking a movie that ends in the next), is answered
// at once; one in the next slice, by a promise of its bytes (the module
// sleeps until they come, imports_web.js); any other (a check's reads of a
// movie elsewhere), by a block reader of its own, so that the scan's
// slices are not lost to it. Those two slices, those under way and that
// reader's block are all that is held, and a done one is freed at once, as
// makeBlockReader does.
// read(offset, count) gives what makeBlockReader's read gives, or a
// promise of it, which rejects with what the browser's read threw.
function makeReadAheadReader(file) {
  const elsewhere = makeBlockReader(file);
  const discard = new MessageChannel();
  discard.port2.close();
  let kept = new Uint8Array(0), keptAt = 0;  // the slice taken, and where it lies
  let behind = new Uint8Array(0), behindAt = 0;  // and the one before it
  let ahead = [];  // the slices being read, in order: {at, size, bytes (a promise)}
  // Reads on from the last slice being read, or from `from` when none is.
  const readAhead = (from) => {
    let at = ahead.length ? ahead[ahead.length - 1].at + ahead[ahead.length - 1].size : from;
    while (ahead.length < kSlicesAhead && at < file.size) {
      const slice = file.slice(at, at + kReadAheadSize);
      ahead.push({ at, size: slice.size, bytes: slice.arrayBuffer() });
      at += slice.size;
    }
  };
  const holds = (bytes, at, offset, count) => offset >= at && offset + count <= at + bytes.length;
  const fromKept = (offset, count) => kept.subarray(offset - keptAt, Math.min(offset - keptAt + count, kept.length));
  return function read(offset, count) {
    if (offset + count > file.size) count = Math.max(0, file.size - offset);
    if (holds(kept, keptAt, offset, count)) return fromKept(offset, count);
    if (holds(behind, behindAt, offset, count)) return behind.subarray(offset - behindAt, offset - behindAt + count);
    // A read at the start (the scan's first, or its second pass's) or
    // where the slice taken ends goes on front to back.
    if (!ahead.length && (offset === 0 || offset === keptAt + kept.length)) readAhead(offset);
    const next = ahead[0];
    if (!next || offset < next.at || offset + count > next.at + next.size) return elsewhere(offset, count);
    return next.bytes.then((bytes) => {
      if (behind.buffer.byteLength) discard.port1.postMessage(null, [behind.buffer]);
      behind = kept;
      behindAt = keptAt;
      kept = new Uint8Array(bytes);
      keptAt = next.at;
      ahead.shift();
      readAhead(keptAt + kept.length);
      return fromKept(offset, count);
    }, (error) => {
      ahead = [];  // a later read tries again
      throw error;
    });
  };
}

// ---- Bytes kept ----
//
// An archive's member is read once, front to back, out of the archive; its
// scan then reads it at any offset, and the page saves its movies from it.
// So are a compressed movie's decoded bytes, searched for the movies
// inside it. So those bytes are kept as a Blob, the browser's own store
// (which may hold them on disk): a few copies, kKeptPartsAtMost bytes at
// most, join the Blob at a time, so the worker's memory holds no more than
// those. The kept bytes are dropped once the scan is done with them,
// unless the page holds their File for the movies cut from them.

function keepBegin(kept) {
  kept.last++;
  kept.sources.set(kept.last, { blob: new Blob([]), parts: [], partsBytes: 0, read: null, file: null });
  return kept.last;
}

function keepAppend(kept, source, bytes) {
  const member = kept.sources.get(source);
  try {
    member.parts.push(bytes.slice());
    member.partsBytes += bytes.length;
    if (member.partsBytes >= kKeptPartsAtMost) {
      member.blob = new Blob([member.blob, ...member.parts]);
      member.parts = [];
      member.partsBytes = 0;
    }
    return true;
  } catch (error) {
    if (!(error instanceof RangeError)) throw error;
    return false;
  }
}

function keepEnd(kept, source) {
  const member = kept.sources.get(source);
  member.blob = new Blob([member.blob, ...member.parts]);
  member.parts = [];
  member.read = makeBlockReader(member.blob);
}

// ---- The scan ----

// The host the module's imports call (imports_web.js) while it scans file,
// the index-th of those chosen, named name; chosen: {number, files (by
// path)} of the choice it is in. readError keeps the browser's reason for
// a read that failed; input is the number of the input whose movies come
// (0: the file itself, else its member's), source the source its own
// bytes are read from.
function makeScanHost(file, index, name, chosen) {
  const read = makeReadAheadReader(file);
  const kept = { sources: new Map(), last: 0 };
  const host = { readError: null, current: 0, members: 0, source: 0 };
  let lastPost = 0;
  // Movies go to the page a batch at a time: a message per movie, for the
  // thousands of chance starts in a disk image, would keep the page's
  // thread busy with messages alone.
  let movies = [], sources = {}, lastMovies = Date.now();
  const postMovies = () => {
    if (movies.length) postMessage({ type: "movies", index, input: host.current, movies, sources });
    movies = [];
    sources = {};
    lastMovies = Date.now();
  };
  const readFailed = (error) => {
    if (error instanceof RangeError) throw error;  // memory, not the file
    host.readError = readProblem(error);
    return null;
  };
  host.read = function (source, offset, count) {
    try {
      const bytes = source === 0 ? read(offset, count) : kept.sources.get(source).read(offset, count);
      return bytes instanceof Promise ? bytes.catch(readFailed) : bytes;
    } catch (error) {
      return readFailed(error);
    }
  };
  host.progress = function (done, pass) {
    const now = Date.now();
    if (movies.length && now - lastMovies >= kProgressInterval) postMovies();
    if (now - lastPost < kProgressInterval && done < file.size) return;
    lastPost = now;
    postMessage({ type: "progress", index, done, size: file.size, pass });
  };
  host.current = 0;
  host.input = function (json) {
    postMovies();
    const input = JSON.parse(json);
    host.source = input.source;
    if (input.member === null) {
      host.current = 0;
      return;
    }
    host.current = ++host.members;
    const member = kept.sources.get(input.source);
    postMessage({
      type: "member", index, input: host.current, member: input.member, folder: input.folder, size: input.size,
      file: member ? new File([member.blob], name + " (" + input.member + ")") : null,
    });
  };
  host.archive = function (json) {
    const archive = JSON.parse(json);
    postMessage({ type: "archive", index, format: archive.format, stem: archive.stem, names: archive });
  };
  host.keepBegin = () => keepBegin(kept);
  host.keepAppend = (source, bytes) => keepAppend(kept, source, bytes);
  host.keepEnd = (source) => keepEnd(kept, source);
  host.keepRelease = (source) => kept.sources.delete(source);
  // A browser cache's files beside an entry (its data_1, index.dat), read
  // where they were chosen with it.
  host.choice = chosen.number;
  host.openBeside = function (path) {
    const beside = chosen.files.get(path);
    if (!beside) return null;
    const source = keepBegin(kept);
    const entry = kept.sources.get(source);
    entry.blob = beside;
    entry.read = makeBlockReader(beside);
    return { source, size: beside.size };
  };
  host.movie = function (json) {
    const movie = JSON.parse(json);
    // Told before the module releases the bytes it is cut from: their File
    // goes with it, made once for all the movies cut from them.
    if (movie.source !== host.source && !(movie.source in sources)) {
      const from = kept.sources.get(movie.source);
      // An inner movie's outer one was decoded; a Director member's movie
      // was inflated, a cached body decoded.
      const what = movie.inside !== null ? "movie " + movie.inside + ", decoded" : movie.director ? "member " + movie.director.member + ", inflated" : "body, decoded";
      if (!from.file) from.file = new File([from.blob], name + " (" + what + ")");
      sources[movie.source] = from.file;
    }
    movies.push({ movie, json });
    if (movies.length >= kMoviesAtMost || Date.now() - lastMovies >= kProgressInterval) postMovies();
  };
  host.postMovies = postMovies;
  host.fileEnd = function (json) {
    postMovies();
    // A read failure is told first, so that the page can tell it with the
    // browser's reason rather than the module's shorter one.
    if (host.readError) postMessage({ type: "failure", index, input: host.current, message: "cannot be read: " + host.readError });
    host.readError = null;
    postMessage({ type: "end", index, input: host.current, summary: JSON.parse(json), json });
  };
  return host;
}

async function scanOne(file, name, index, maxVersion, check, chosen) {
  let module;
  try {
    module = await getModule();  // made again after a scan that stopped it
  } catch (error) {
    modulePromise = null;
    postMessage({ type: "failure", index, input: 0, message: "the scanner could not be started again: " + describeFailure(error) });
    return;
  }
  const host = makeScanHost(file, index, name, chosen);
  module.tindrelHost = host;
  try {
    giveChosenAirPackages(module);
    if (module.tindrelNames !== chosenFiles) setRunNames(module, chosenFiles.files, chosenFiles.names);
    // The scan sleeps while a read is under way, and ends later.
    const size = module.lengthBytesUTF8(name) + 1;
    const text = module._malloc(size);
    if (!text) throw new RangeError("out of memory for a file name");
    module.stringToUTF8(name, text, size);
    await module.ccall("TindrelScan", "number", ["number", "number", "number", "number"],
      [text, file.size, maxVersion, check ? 1 : 0], { async: true });
    module._free(text);
  } catch (error) {
    modulePromise = null;
    host.postMovies();  // those found before it stopped
    postMessage({ type: "failure", index, input: host.current, message: describeFailure(error, module) });
  } finally {
    module.tindrelHost = null;
  }
}

// The files being scanned, {files, names}: the module made again after a
// scan that stopped it is given their AIR packages again.
let chosenFiles = null;

// Gives the module the AIR packages among the files chosen together (a
// captive runtime's folder, a macOS app's), before any is scanned: it
// says which paths are descriptors and how much of each it reads. A
// descriptor that cannot be read is none, as tindrel -r finds none there.
function giveChosenAirPackages(module) {
  if (module.tindrelChosen === chosenFiles) return;
  const { files, names } = chosenFiles;
  module.tindrelChosen = chosenFiles;
  module._TindrelAirBegin();
  const reader = new FileReaderSync();
  files.forEach((file, i) => {
    const name = (names && names[i]) || file.name;
    const wanted = module.ccall("TindrelAirWanted", "number", ["string"], [name]);
    if (!wanted) return;
    let bytes;
    try {
      bytes = new Uint8Array(reader.readAsArrayBuffer(file.slice(0, wanted)));
    } catch (error) {
      if (error instanceof RangeError) throw error;
      return;
    }
    const buffer = module._malloc(Math.max(bytes.length, 1));
    if (!buffer) throw new RangeError("out of memory for an AIR descriptor");
    module.HEAPU8.set(bytes, buffer);
    module.ccall("TindrelAirDescriptor", null, ["string", "number", "number"], [name, buffer, bytes.length]);
    module._free(buffer);
  });
}

// Tells the module the paths of every file of the run, among which the
// movies' names are found.
function setRunNames(module, files, names) {
  const all = files.map((file, index) => (names && names[index]) || file.name);
  const size = all.reduce((sum, name) => sum + module.lengthBytesUTF8(name) + 1, 0) || 1;
  const text = module._malloc(size);
  if (!text) throw new RangeError("out of memory for the files' names");
  let at = text;
  for (const name of all) at += module.stringToUTF8(name, at, module.lengthBytesUTF8(name) + 1) + 1;
  module._TindrelSetRunNames(text, all.length);
  module._free(text);
  module.tindrelNames = chosenFiles;
}

let choices = 0;

async function scanFiles(files, names, maxVersion, check) {
  chosenFiles = { files, names };
  try {
    await getModule();
  } catch (error) {
    modulePromise = null;
    postMessage({ type: "error", message: "The scanner could not be started: " + describeFailure(error) });
    postMessage({ type: "done" });
    return;
  }
  // The files chosen together, by their paths, for the files beside a
  // cache entry; a new choice, a new number.
  const pathOf = (index) => (names && names[index]) || files[index].name;
  const chosen = { number: ++choices, files: new Map(files.map((file, index) => [pathOf(index), file])) };
  for (let index = 0; index < files.length; index++) {
    postMessage({ type: "file", index, name: files[index].name, size: files[index].size });
    await scanOne(files[index], pathOf(index), index, maxVersion, check, chosen);
  }
  postMessage({ type: "done" });
}

// ---- The zip of "Save all" ----
//
// A stored (uncompressed) zip as PKWARE's APPNOTE.TXT describes it: for
// each entry a local file header followed by the movie's bytes, then the
// central directory, then the end of central directory record. Sizes and
// CRC-32 are known before each header is written, so there is no data
// descriptor. Zip64 records are added where a size, an offset or the
// count of entries does not fit its field, so a zip of any size is right.
// Every entry gets the same time (1980-01-01 00:00, the first a zip can
// say), so that the same movies always give the same bytes.

const kCopyAtMost = 64 << 10;     // a movie this small goes into the zip as a copy of its bytes,
const kCopiesAtMost = 64 << 20;   // within this bound on all copies; the others as File.slice parts
const kZip32 = 0xffffffff;  // this value in a 4-byte field means "see the zip64 record"
const kZip16 = 0xffff;      // and in the 2-byte count of entries
const kDosTime = 0;                            // 00:00:00
const kDosDate = (0 << 9) | (1 << 5) | 1;      // 1980-01-01: years from 1980, month, day
const kFlagUtf8 = 1 << 11;                     // the name is UTF-8
const kVersion20 = 20, kVersion45 = 45;        // needed to extract: 2.0, or 4.5 for zip64

function setUint64(view, at, value) {
  view.setUint32(at, value % 0x100000000, true);
  view.setUint32(at + 4, Math.floor(value / 0x100000000), true);
}

// The zip64 extended information extra field (header ID 1) with the given
// 8-byte values, in APPNOTE's order (sizes, then the header's offset).
function zip64Extra(values) {
  const bytes = new Uint8Array(4 + 8 * values.length);
  const view = new DataView(bytes.buffer);
  view.setUint16(0, 1, true);
  view.setUint16(2, 8 * values.length, true);
  values.forEach((value, i) => setUint64(view, 4 + 8 * i, value));
  return bytes;
}

// The fields of a local header and a central header that agree: from
// "version needed" to "extra field length", at view's offset at.
function setCommonFields(view, at, entry, version, extraLength) {
  const size = entry.zip64 ? kZip32 : entry.size;
  view.setUint16(at, version, true);
  view.setUint16(at + 2, kFlagUtf8, true);
  view.setUint16(at + 4, 0, true);  // stored
  view.setUint16(at + 6, kDosTime, true);
  view.setUint16(at + 8, kDosDate, true);
  view.setUint32(at + 10, entry.crc, true);
  view.setUint32(at + 14, size, true);  // compressed size: stored, so the same
  view.setUint32(at + 18, size, true);
  view.setUint16(at + 22, entry.name.length, true);
  view.setUint16(at + 24, extraLength, true);
}

// entry: {name (UTF-8 bytes), crc, size, offset (of its local header),
// zip64 (its sizes are in its zip64 field)}.
function localHeader(entry) {
  const extra = entry.zip64 ? zip64Extra([entry.size, entry.size]) : new Uint8Array(0);
  const bytes = new Uint8Array(30 + entry.name.length + extra.length);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, 0x04034b50, true);
  setCommonFields(view, 4, entry, entry.zip64 ? kVersion45 : kVersion20, extra.length);
  bytes.set(entry.name, 30);
  bytes.set(extra, 30 + entry.name.length);
  return bytes;
}

function centralHeader(entry) {
  const values = entry.zip64 ? [entry.size, entry.size] : [];
  if (entry.offset >= kZip32) values.push(entry.offset);
  const extra = values.length ? zip64Extra(values) : new Uint8Array(0);
  const version = values.length ? kVersion45 : kVersion20;
  const bytes = new Uint8Array(46 + entry.name.length + extra.length);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, 0x02014b50, true);
  view.setUint16(4, version, true);  // made by: MS-DOS attributes (none), this version
  setCommonFields(view, 6, entry, version, extra.length);
  // Comment length, disk number, internal and external attributes stay 0.
  view.setUint32(42, Math.min(entry.offset, kZip32), true);
  bytes.set(entry.name, 46);
  bytes.set(extra, 46 + entry.name.length);
  return bytes;
}

// The end records: the zip64 end of central directory record and its
// locator where a count, size or offset needs them, then the classic end
// record, whose fields that overflow hold the "see zip64" value.
function endRecords(count, directoryOffset, directorySize) {
  const parts = [];
  if (count >= kZip16 || directoryOffset >= kZip32 || directorySize >= kZip32) {
    const record = new DataView(new ArrayBuffer(56 + 20));
    record.setUint32(0, 0x06064b50, true);
    setUint64(record, 4, 44);  // the size of the rest of this record
    record.setUint16(12, kVersion45, true);
    record.setUint16(14, kVersion45, true);
    // This disk and the directory's disk stay 0.
    setUint64(record, 24, count);
    setUint64(record, 32, count);
    setUint64(record, 40, directorySize);
    setUint64(record, 48, directoryOffset);
    record.setUint32(56, 0x07064b50, true);  // the locator
    setUint64(record, 64, directoryOffset + directorySize);
    record.setUint32(72, 1, true);  // disks in all
    parts.push(record.buffer);
  }
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, Math.min(count, kZip16), true);
  end.setUint16(10, Math.min(count, kZip16), true);
  end.setUint32(12, Math.min(directorySize, kZip32), true);
  end.setUint32(16, Math.min(directoryOffset, kZip32), true);
  parts.push(end.buffer);
  return parts;
}

// The zip of movies [{path (a text, or its bytes), crc, size, data (its
// bytes: a Blob, a slice of its file, or a Uint8Array)}], as a Blob of the
// headers and those parts: no file is held whole.
function zipBlob(movies) {
  const encoder = new TextEncoder();
  const parts = [], central = [];
  let offset = 0, directorySize = 0;
  for (const movie of movies) {
    const name = movie.path instanceof Uint8Array ? movie.path : encoder.encode(movie.path);
    if (name.length > kZip16) throw new Error("the name " + movie.path + " is too long for a zip");
    const entry = { name, crc: movie.crc, size: movie.size, offset, zip64: movie.size >= kZip32 || offset >= kZip32 };
    const local = localHeader(entry);
    parts.push(local, movie.data);
    offset += local.length + movie.size;
    const header = centralHeader(entry);
    central.push(header);
    directorySize += header.length;
  }
  return new Blob(parts.concat(central, endRecords(movies.length, offset, directorySize)), { type: "application/zip" });
}

// The CRC-32 of length bytes of a file at offset, read in blocks (read,
// a block reader of the file) and copied into one buffer in the module's
// memory, for zlib's crc32 there. report(count) after each block.
function crc32Of(module, buffer, read, offset, length, report) {
  let crc = 0;
  for (let at = 0; at < length;) {
    const bytes = read(offset + at, Math.min(kBlockSize, length - at));
    if (bytes.length === 0) throw new Error("its bytes ended early");
    module.HEAPU8.set(bytes, buffer);
    crc = module._TindrelCrc32(crc, buffer, bytes.length) >>> 0;
    at += bytes.length;
    report(bytes.length);
  }
  return crc;
}

// The zip named name: each entry's bytes cut from its file, or given.
async function makeZip(name, files, entries) {
  let module, buffer = 0;
  try {
    module = await getModule();
    buffer = module._malloc(kBlockSize);
    if (!buffer) throw new RangeError("out of memory for a block");
    const readers = files.map(makeBlockReader);
    const size = entries.reduce((sum, entry) => sum + (entry.bytes ? entry.bytes.length : entry.length), 0);
    let done = 0, lastPost = 0;
    const report = (count) => {
      done += count;
      const now = Date.now();
      if (now - lastPost < kProgressInterval && done < size) return;
      lastPost = now;
      postMessage({ type: "zip-progress", done, size });
    };
    let copied = 0;
    const movies = entries.map((entry) => {
      if (entry.bytes) {
        const read = (offset, count) => entry.bytes.subarray(offset, offset + count);
        const crc = crc32Of(module, buffer, read, 0, entry.bytes.length, report);
        return { path: entry.path, crc, size: entry.bytes.length, data: entry.bytes };
      }
      const file = files[entry.fileIndex], read = readers[entry.fileIndex];
      if (entry.offset + entry.length > file.size) throw new Error(entry.path + " lies past its file's end");
      let crc, data;
      try {
        crc = crc32Of(module, buffer, read, entry.offset, entry.length, report);
        // The browser reads each File.slice part of a Blob on its own, at
        // about a millisecond each: thousands of small movies (chance
        // starts) would make the download crawl. So a small movie goes
        // in as a copy of its bytes, within a bound on all such copies.
        if (entry.length <= kCopyAtMost && copied + entry.length <= kCopiesAtMost) {
          data = read(entry.offset, entry.length).slice();
          copied += entry.length;
        } else {
          data = file.slice(entry.offset, entry.offset + entry.length);
        }
      } catch (error) {
        if (error instanceof RangeError || error instanceof WebAssembly.RuntimeError) throw error;
        throw new Error(entry.path + " cannot be read: " + readProblem(error));
      }
      return { path: entry.path, crc, size: entry.length, data };
    });
    postMessage({ type: "zip", blob: zipBlob(movies), name });
  } catch (error) {
    // An exception out of the module (an abort) leaves it unusable.
    const fromModule = error instanceof RangeError || error instanceof WebAssembly.RuntimeError;
    if (fromModule) {
      modulePromise = null;
      buffer = 0;  // its memory is gone with it
    }
    postMessage({ type: "error", message: "The zip was not made: " + (fromModule ? describeFailure(error, module) : error.message) });
  } finally {
    if (buffer) module._free(buffer);
  }
}

// ---- Messages from the page ----

async function answerMemory() {
  try {
    const module = await getModule();
    postMessage({ type: "memory", bytes: module.HEAPU8.buffer.byteLength });
  } catch (error) {
    postMessage({ type: "memory", bytes: null });
  }
}

// A scan sleeps in the module while its reads are under way, when no
// other call may enter it: scans and zips take turns.
let work = Promise.resolve();

onmessage = function (event) {
  const message = event.data;
  if (message.type === "scan") work = work.then(() => scanFiles(message.files, message.names, message.maxVersion, message.check));
  else if (message.type === "zip") work = work.then(() => makeZip(message.name, message.files, message.entries));
  else if (message.type === "memory") answerMemory();
};

// Ready before the first file is chosen; the page shows what it carries.
getModule().then(
  (module) => postMessage({ type: "versions", text: module.UTF8ToString(module._TindrelVersions()) }),
  () => { modulePromise = null; });
