// What each movie loads, looked for where its FILE lies, and the bundle of
// a FILE's main movie with what it loads (--bundle). The names and the
// bundle's layout are the core's (core/movie_references.h); here they are
// found on disk or among an archive's members, and the bundle written.
//
// A name is outside input, so it is found only beneath the folder it is
// looked for in: FILE's own folder, or with -r the folder walked; never by
// an absolute path, a ".." that leads out, or a symbolic link (none is
// followed below that folder, as the walk follows none). A member's names
// are found only among the members of the same archive.
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "../core/file_bounds.h"
#include "../core/movie_references.h"

// The member names of an archive, read at the first need by a pass over
// its headers (its members' data passed over, not kept), at most
// kListedMembersLimit of them.
enum { kListedMembersLimit = 1 << 16 };
struct ArchiveListing {
  int fd;  // the archive's file
  int listed;
  std::string memberPrefix;  // how the report begins its members' names: "" or "outer.zip/"
  std::map<std::string, std::string> bySafePath;  // SafeMemberPath of each member: its name as stored
};

// Where one input's movies' names are looked for.
struct LoadsPlace {
  std::string root;    // the folder on disk, as given ("." for the working one)
  std::string shown;   // what a found file's path begins with, as the report gives FILE paths: "" or "root/"
  std::string folder;  // the input's folder under root, or in its archive: "" or "a/b/"
  ArchiveListing *archive;  // for a member: its archive; else none
  // The run's browser cache entries met so far: the address each came
  // from, and how the report names the entry. None: no address is found.
  const std::map<std::string, std::string> *cachedAddresses;
};

// The place of an input at path (a member's path in its archive when
// archive is given); walkRoot, with -r, the folder walked as the path
// begins with it ("dir/"), else empty.
void MakeLoadsPlace(LoadsPlace *place, const std::string &path, const std::string &walkRoot,
                    ArchiveListing *archive, const std::string &memberPath);

// Resolves each name to what holds it, as the report names it (see above).
void ResolveLoads(const LoadsPlace *place, const std::vector<std::string> &names, std::vector<LoadedName> *loads);

// Writes the bundle at path in folder ("" or ending in '/'), never over a
// file: the main movie's length bytes at offset in input, and what the
// plan takes from loads (files beneath place's root, or members of its
// archive, unpacked against unpacked, the FILE's bound) and from savePaths
// (the files of the saves it names). 0, or the errno value of the failure
// (EEXIST when path is taken), *failed naming what failed and *why, when
// not empty, telling why in place of the errno value's text (a member
// that the bound of unpacking cut or kept from being read).
int WriteBundle(const BundlePlan *plan, const std::vector<LoadedName> &loads, const LoadsPlace *place, int input,
                uint64_t offset, uint64_t length, const std::string &folder, const std::string &path,
                const std::vector<std::string> &savePaths, Bound *unpacked, std::string *failed,
                std::string *why);
