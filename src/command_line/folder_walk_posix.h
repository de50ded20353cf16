// The regular files under a folder, one at a time, for -r: a FILE that is a
// folder stands for every regular file under it.
//
//   FolderWalk walk;
//   int error = StartFolderWalk(&walk, root);    // root is no folder: error
//   WalkEntry entry;
//   while (!error && NextWalkEntry(&walk, &entry))
//     ...entry.error ? report entry.path : OpenWalkedFile, extract...
//   EndFolderWalk(&walk);                        // also after a walk left early
//
// Order: that of the relative paths sorted byte by byte (memcmp, never the
// locale), as `find ROOT -type f | LC_ALL=C sort` lists them (for names
// without a newline). Each folder's names are sorted once, a subfolder's
// name as if '/' followed it, and a subfolder's files come where its name
// sorts: "a-c", "a.b", "a/b", "a0".
// An entry with an error comes where its name sorts.
//
// What is left out, silently: symbolic links met under root (to files, to
// folders, dangling), never followed; FIFOs, sockets and devices, never
// opened. Root itself may be a link to a folder, as a name given on the
// command line is followed (grep -r does the same). Each folder is opened
// relative to its parent's descriptor and never through a link, so one
// swapped for a link or a file during the walk is not followed either: it
// gives an entry with ENOTDIR (ELOOP for a link on some systems).
//
// Errors: a folder or name that cannot be read gives one entry with error
// set (EACCES, EIO, ENOENT when it went away meanwhile, ...), naming it, and
// the walk goes on; a folder that fails partway through its listing gives
// its entry first, then the names it gave. A folder more than kMaxWalkDepth
// levels below root is not opened: it gives an entry with ELOOP. So does a
// folder that is one of its own ancestors, as a bind mount can make.
//
// Memory and descriptors: one open folder and one sorted listing of names
// per level, nothing else of the tree.
#pragma once
#include <dirent.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

// Levels below root that are read: at most kMaxWalkDepth + 1 folders (root
// too) are open at once.
const int kMaxWalkDepth = 256;

struct WalkEntry {
  std::string path;      // root joined with relative: "root/a/b.exe"
  std::string relative;  // under root: "a/b.exe"
  int error;             // 0, or the errno value for a folder or name that could not be read
  // 1 when the file's ProjectorStem is also the stem of another regular file
  // in its folder ("game.exe", "game.bin"), or the name of another regular
  // file or subfolder there ("a.exe" and "a.exe.bin"; "intro.exe" and the
  // folder "intro"): its output folder then takes its whole name (see
  // FoundFileOutputPrefix). The walk gives 0 or 1; a run over several
  // FILEs may set any form of OutputFolderName in its place.
  int stemShared;
};

// The rest is the walk's own.
enum WalkKind { kWalkFile, kWalkFolder, kWalkUnreadable };

struct WalkName {
  std::string name;  // "" for the level's own folder, when its listing failed
  int kind;          // WalkKind
  int error;         // for kWalkUnreadable
  int stemShared;
};

struct WalkLevel {
  DIR *folder;           // open while its names are walked
  dev_t device;          // the folder's, to see a folder met again below itself
  ino_t inode;
  std::string relative;  // "" for root, else "a/b/"
  std::vector<WalkName> names;  // in walk order
  size_t next;
};

struct FolderWalk {
  std::string root;  // as given, without trailing '/' (but "/" stays)
  std::vector<WalkLevel> levels;
};

// 0, or the errno value when root is no folder (ENOTDIR), is missing or
// cannot be opened. The walk then has nothing to give, and
// EndFolderWalk may still be called.
int StartFolderWalk(FolderWalk *walk, const char *root);

// 1 with the next entry, 0 at the end (and every time after).
int NextWalkEntry(FolderWalk *walk, WalkEntry *entry);

// Opens the file of the entry NextWalkEntry has just given, relative to its
// folder's descriptor and never through a link, so that a name swapped
// meanwhile for a link, a FIFO or a device is not read (nor waited on): 0
// with a descriptor to read from (reads wait) and the size the file says,
// or the errno value (ELOOP: now a link; EISDIR: now a folder; EINVAL: now
// something else that is no regular file).
int OpenWalkedFile(const FolderWalk *walk, const WalkEntry *entry, int *descriptor, uint64_t *size);

// Closes what is open. Safe to call more than once.
void EndFolderWalk(FolderWalk *walk);
