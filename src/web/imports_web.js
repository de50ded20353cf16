// The imports of Tindrel's WebAssembly module (an Emscripten JS library,
// linked with --js-library). scan_web.cpp calls these four; each only turns
// the module's pointers into JavaScript values and hands them to
// Module.tindrelHost, which whoever runs the scan (the page's worker, or a
// test under Node) sets before calling _TindrelScan:
//
//   Module.tindrelHost = {
//     read(offset, count),  // count bytes of the current file at offset:
//                           // an ArrayBuffer or Uint8Array of count bytes
//                           // (fewer only at the file's end), or null when
//                           // they could not be read (the host keeps why)
//     progress(done, pass), // the scan has read the file up to done bytes,
//                           // in its first pass (1), or in the second (2),
//                           // which looks for what else a file without
//                           // movies is
//     movie(text),          // one movie's JSON text
//     fileEnd(text),        // the file's summary JSON text, once, last
//   };
//
// Offsets and sizes are doubles: exact up to 2^53 bytes, far beyond any
// file a browser can give.

mergeInto(LibraryManager.library, {
  // Reads into the module's own buffer, so that a block is copied once and
  // no buffer grows with the file.
  tindrel_read: function (into, count, offset) {
    var bytes = Module.tindrelHost.read(offset, count);
    if (bytes === null) return -1;
    var view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    // A host that gives more than was asked must not write past the buffer.
    if (view.length > count) view = view.subarray(0, count);
    HEAPU8.set(view, into);
    return view.length;
  },

  tindrel_progress: function (done, pass) {
    Module.tindrelHost.progress(done, pass);
  },

  tindrel_movie: function (json, length) {
    Module.tindrelHost.movie(UTF8ToString(json, length));
  },

  tindrel_file_end: function (json, length) {
    Module.tindrelHost.fileEnd(UTF8ToString(json, length));
  },
});
