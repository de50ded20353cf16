// What a movie loads: the files and addresses that its code and its
// ImportAssets tags name. The check's walk keeps the bodies of the tags
// that hold code or names (DoAction 12, DoInitAction 59, DoABC 72 and 82,
// ImportAssets 57 and 71, DefineButton 7, DefineButton2 34, and the same
// inside DefineSprite 39), within kCodeKeepLimit bytes a movie, and gives
// each to TakeCodeTag, which reads the strings of its action records
// (ConstantPool, Push, GetURL) or its ABC string pool and keeps those that
// name a file (NamesAFile) in MovieParts::loads.
//
// A name is outside input: it resolves only beneath the folder it is looked
// for in (RelativeLoadPath), never by an absolute path or a ".." that
// leads out of it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct MovieParts;

enum {
  // A movie lists at most kLoadsLimit names (the first met; MovieParts::loadsCut
  // tells that there were more), each at most kLoadNameLimit bytes: a longer
  // string names no file. Of its code tags' bodies, at most kCodeKeepLimit
  // bytes in all are read (a body cut by it is read as far as it goes), so
  // that no movie, however made, costs more; a DefineSprite's tags are read
  // kSpriteDepth sprites deep.
  kLoadsLimit = 256,
  kLoadNameLimit = 2048,
  kCodeKeepLimit = 8 << 20,
  kSpriteDepth = 4,
};

// 1 when the tag (by its code) holds code or names that TakeCodeTag reads.
int IsCodeTag(uint32_t code);

// Reads the (whole or cut) body of a code tag: the names it gives go to
// parts->loads, in the order met, each once.
void TakeCodeTag(MovieParts *parts, uint32_t code, const unsigned char *body, size_t size);

// The readers under TakeCodeTag, for tests: an action list (records to the
// end of the bytes, nested code read as the records that follow, a record
// cut by the end left), and an ABC block up to its namespace pool (the
// strings that name a namespace are left out; of the others, the first
// 4 * kLoadsLimit that pass the filter are kept).
void ReadActionNames(MovieParts *parts, const unsigned char *bytes, size_t size);
void ReadAbcNames(MovieParts *parts, const unsigned char *bytes, size_t size);

// The filter of candidates: 0 for an empty string, one over kLoadNameLimit
// bytes or with a byte below 0x20, and a target (_root, _parent, _global,
// _levelN, _blank, _self, _top); 1 for one that begins with "http://",
// "https://", "file://", "rtmp://" or "ftp://" (in any case), or whose part
// before any '?' or '#' ends in one of the extensions of kLoadExtensions
// (in any case).
int NamesAFile(const char *text, size_t length);

// The extensions NamesAFile knows, dot included, as the manual lists them.
extern const char *const kLoadExtensions[];

// 1 when the name is an address: a scheme ("http:", "rtmp:", ...) before
// anything else, rather than a path.
int LoadNameIsAddress(const std::string &name);

// The path that name resolves to beneath a folder, folder being where the
// movie's FILE lies in it ("" or "a/b/"): the name's part before any '?'
// or '#', '\' taken as '/', its "." parts and empty parts dropped, each
// ".." taking away the part before it. 1 with *path set ("a/level2.swf");
// 0 for an address, an absolute path ("/x", "C:x"), a ".." that would lead
// out of the folder, or nothing left.
int RelativeLoadPath(const std::string &folder, const std::string &name, std::string *path);

// What a name resolved to, as a report gives it.
struct LoadedName {
  std::string name;   // as the movie gives it
  int hasFound;       // found is set
  std::string found;  // the file or member that holds it, as the report names files (see tindrel(1))
  std::string inBundle;  // where a bundle puts it: "content/..." (empty when it cannot place it)
};

// Where the movie's bundle puts what name asks for, relative to the
// movie's own place at the root of content/: "content/" and the name's
// path (RelativeLoadPath from ""); empty for an address or a name that
// leads out.
std::string BundlePathOf(const std::string &name);

// Where a front end looks for a name a movie loads: an address, in the
// caches it has met; a path beneath the FILE's folder, folder as for
// RelativeLoadPath; or nowhere (absolute, or out of the folder).
enum LoadLookup { kLookNowhere, kLookForAddress, kLookForPath };

// Readies *load for name, not found yet, with its place in a bundle, and
// says where to look for it (*path: with kLookForPath, the path beneath
// the folder).
LoadLookup StartLoadedName(LoadedName *load, const std::string &folder, const std::string &name, std::string *path);

// A bundle a player opens (a Ruffle bundle, .ruf): its members, in their
// order, each from the main movie or a found name, and the texts of its
// ruffle-bundle.toml and missing.txt.
struct BundleMember {
  std::string path;  // in the zip
  // -1: the main movie; -2: a text of the plan (toml, missing); -3 - i:
  // the i-th of the saves given; else an index into the loads.
  int source;
};

struct BundlePlan {
  std::vector<BundleMember> members;
  std::string toml;
  std::string missing;  // one missing name a line; empty when nothing is missing (then no missing.txt)
};

// The bundle of the main movie named name (its file name without ".swf"),
// of what it loads: ruffle-bundle.toml ([bundle] name, url =
// "file:///NAME.swf"; [player] spoof_url = sourceUrl when one is known,
// runtime = "air" when air), content/NAME.swf, each found name once at its
// BundlePathOf (in byte order of those paths), each of saves (the names of
// the movie's saved games, without ".sol") as saves/NAME.sol beside
// content/, and missing.txt listing the names not found and those found
// that the bundle cannot place.
void PlanBundle(BundlePlan *plan, const std::string &name, const std::vector<LoadedName> &loads,
                const std::string &sourceUrl, int air, const std::vector<std::string> &saves);

// A TOML basic string, quotes included: '"', '\' and control characters
// escaped, each byte that is not part of valid UTF-8 as U+FFFD.
std::string TomlString(const std::string &text);
