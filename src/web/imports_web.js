// The imports of Tindrel's WebAssembly module (an Emscripten JS library,
// linked with --js-library). scan_web.cpp calls these; each only turns the
// module's pointers into JavaScript values and hands them to
// Module.tindrelHost, which whoever runs the scan (the page's worker, or a
// test under Node) sets before calling _TindrelScan:
//
//   Module.tindrelHost = {
//     read(source, offset, count),  // count bytes at offset of source (0:
//                           // the file; else a member kept by keepBegin):
//                           // an ArrayBuffer or Uint8Array of count bytes
//                           // (fewer only at the end), or null when they
//                           // could not be read (the host keeps why); or
//                           // a promise of one of those: the module
//                           // then sleeps until it is kept (Asyncify), so
//                           // the scan must have been started by ccall's
//                           // async form; a rejection is thrown out of
//                           // the scan as an exception in read would be
//     progress(done, pass), // the scan has read the file up to done bytes,
//                           // in its first pass (1), or in the second (2),
//                           // which looks for what else a file without
//                           // movies is
//     input(text),          // an input begins (the file or a member): its JSON
//     movie(text),          // one movie's JSON text
//     fileEnd(text),        // the input's summary JSON text, once, last
//     archive(text),        // the file is an archive: its JSON, before its members
//     keepBegin(),          // a new source for a member's bytes: its number (1 or more)
//     keepAppend(source, bytes),  // a Uint8Array to copy: true, or false when it cannot be kept
//     keepEnd(source),      // all its bytes are in: read them from now on
//     keepRelease(source),  // the scan is done with them
//     openBeside(path),     // a file chosen with this one, by its path
//                           // (as the scan's file name is given): a new
//                           // source of its bytes, released as kept ones
//                           // are, and its size, as {source, size}; or
//                           // null when none was chosen so (optional)
//     choice,               // the number of the files' choice being
//                           // scanned: what lies beside a file is the same
//                           // while it is (optional)
//   };
//
// Offsets and sizes are doubles: exact up to 2^53 bytes, far beyond any
// file a browser can give.

mergeInto(LibraryManager.library, {
  // Copies a read's bytes into the module's own buffer, so that a block is
  // copied once and no buffer grows with the file: their count, or -1.
  $tindrelCopyRead: function (bytes, into, count) {
    if (bytes === null) return -1;
    var view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    // A host that gives more than was asked must not write past the buffer.
    if (view.length > count) view = view.subarray(0, count);
    HEAPU8.set(view, into);
    return view.length;
  },

  // A read the host answers at once costs no sleep: handleSleep unwinds
  // only when wakeUp comes later. Rewinding calls this again, and
  // handleSleep then gives the value woken with, without asking the host;
  // what a promise rejected with is thrown here then, as a read that
  // throws at once would throw.
  $tindrelReadFailure: { error: null },
  tindrel_read__deps: ['$Asyncify', '$tindrelCopyRead', '$tindrelReadFailure'],
  tindrel_read: function (source, into, count, offset) {
    var got = Asyncify.handleSleep(function (wakeUp) {
      var bytes = Module.tindrelHost.read(source, offset, count);
      if (bytes === null || typeof bytes.then !== 'function') {
        wakeUp(tindrelCopyRead(bytes, into, count));
        return;
      }
      bytes.then(function (bytes) { wakeUp(tindrelCopyRead(bytes, into, count)); },
                 function (error) { tindrelReadFailure.error = error; wakeUp(-1); });
    });
    var error = tindrelReadFailure.error;
    tindrelReadFailure.error = null;
    if (error) throw error;
    return got;
  },

  tindrel_progress: function (done, pass) {
    Module.tindrelHost.progress(done, pass);
  },

  tindrel_input: function (json, length) {
    Module.tindrelHost.input(UTF8ToString(json, length));
  },

  tindrel_movie: function (json, length) {
    Module.tindrelHost.movie(UTF8ToString(json, length));
  },

  tindrel_file_end: function (json, length) {
    Module.tindrelHost.fileEnd(UTF8ToString(json, length));
  },

  tindrel_archive: function (json, length) {
    Module.tindrelHost.archive(UTF8ToString(json, length));
  },

  tindrel_keep_begin: function () {
    return Module.tindrelHost.keepBegin();
  },

  // The view is of the module's memory, which the next call reuses: the
  // host copies what it keeps.
  tindrel_keep_append: function (source, bytes, count) {
    return Module.tindrelHost.keepAppend(source, HEAPU8.subarray(bytes, bytes + count)) ? 1 : 0;
  },

  tindrel_keep_end: function (source) {
    Module.tindrelHost.keepEnd(source);
  },

  tindrel_keep_release: function (source) {
    Module.tindrelHost.keepRelease(source);
  },

  tindrel_open_beside: function (path, length, size) {
    var host = Module.tindrelHost;
    var beside = host.openBeside ? host.openBeside(UTF8ToString(path, length)) : null;
    if (!beside) return -1;
    HEAPF64[size >> 3] = beside.size;
    return beside.source;
  },

  tindrel_choice: function () {
    return Module.tindrelHost.choice || 0;
  },
});
