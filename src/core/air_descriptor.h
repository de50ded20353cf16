// Adobe AIR packages, for every front end: where a package's descriptor
// lies, how it is read (with expat, as outside input), which member it
// names as the application's main movie, and the notes told of it.
//
// A package is a zip (.air, .airi, an Android .apk, an iOS .ipa, a zipped
// macOS .app) or a folder (a captive runtime's, a macOS .app) holding
// ROOT/META-INF/AIR/application.xml; the descriptor's
// /application/initialWindow/content names the main movie, relative to
// ROOT, whatever its extension:
//
//   AirPackages found;
//   for each member (file) path, before any is scanned:
//     if (AirDescriptorWanted(&found, path))
//       AddAirPackage(&found, path, bytes, count);   // its first kAirDescriptorLimit + 1 bytes
//   ...then for each member: AirPartIn(&found, path) says its part.
// A zip's members are taken by FindAirPackages, which does both.
#pragma once
#include <stddef.h>

#include <set>
#include <string>
#include <vector>

struct ArchiveReading;

enum {
  kAirDescriptorLimit = 1 << 20,  // a descriptor larger than this is refused
  kAirDescriptorDepth = 64,       // and one whose elements nest deeper
  kAirContentLimit = 4096,        // and one whose content path is longer
  kAirPackagesAtMost = 16,        // descriptors read in one zip or among one choice of files
};

// "META-INF/AIR/application.xml": where a package's descriptor lies under
// its root.
extern const char kAirDescriptorPath[];

// Reads a descriptor's count bytes: 1 with *content, the text of
// /application/initialWindow/content (elements matched by their local
// name, whatever their namespace; the first such element; whitespace around
// it trimmed); or 0 with *failure, a short English text: too large, too
// deep, malformed (expat's reason and line), declaring entities (never
// expanded: a DTD with entities makes it malformed), or naming no content.
int ReadAirDescriptor(const unsigned char *bytes, size_t count, std::string *content, std::string *failure);

// 1 when path (a member's or a file's path under a folder, parts separated
// by '/') is a package's descriptor, ROOT + kAirDescriptorPath, with *root
// set to ROOT ("" or ending in '/'): "META-INF/AIR/application.xml" (.air,
// a captive folder), "assets/..." (.apk), "Payload/NAME.app/..." (.ipa),
// "NAME.app/Contents/Resources/..." (macOS); else 0.
int AirDescriptorRoot(const std::string &path, std::string *root);

// One package: its descriptor and what it names.
struct AirPackage {
  std::string descriptorPath;  // as given to ReadAirPackage
  std::string root;            // "" or ending in '/'
  int ios;                     // an iOS app's (root "Payload/NAME.app/"): its movies do not run alone
  std::string content;         // as the descriptor names it, or empty
  std::string failure;         // why the descriptor names no main movie, or empty
  // The main movie's path, ROOT + content made safe (see SafeMemberPath),
  // or empty when the descriptor could not be read or names an HTML page.
  std::string mainPath;
};

// The package whose descriptor is at descriptorPath (AirDescriptorRoot
// holds for it), from the descriptor's first count bytes, more than
// kAirDescriptorLimit where it is larger.
void ReadAirPackage(AirPackage *package, const std::string &descriptorPath, const unsigned char *bytes,
                    size_t count);

// The package whose root holds path (the one with the longest root, where
// roots lie inside others), or -1 for none.
int AirPackageOf(const std::vector<AirPackage> &packages, const std::string &path);

// The package's folder, for placing its main movie: "" when the package
// is the zip that holds it (root "", "assets/", "Payload/NAME.app/"),
// "NAME.app" for "NAME.app/Contents/Resources/", else the root without
// its final '/'.
std::string AirPackageFolder(const std::string &root);

// What is told on the report of the package's descriptor: the movie it
// names, or why it names none (mainFound 0: the package holds no member at
// mainPath), each member's main movie then chosen as usual.
std::string AirPackageNote(const AirPackage *package, int mainFound);

// How the main movie that a descriptor names is chosen, as a survey's
// inputMainBy and MainChoice.by give it: "descriptor".
extern const char kAirMainBy[];

// Told on the report of each movie-holding member of an iOS package.
extern const char kAirIosNote[];

// The AIR packages among a zip's members or a folder's files, found before
// any is scanned, since a descriptor may come after the movie it names (as
// in an APK).
struct AirPackages {
  std::vector<AirPackage> packages;
  std::set<std::string> paths;  // every member's (file's) path, to see whether the one named is there
};

// Takes path (a member's safe path, or a file's under a folder): 1 when
// it is a descriptor whose first kAirDescriptorLimit + 1 bytes
// AddAirPackage should be given, within kAirPackagesAtMost; else 0.
int AirDescriptorWanted(AirPackages *found, const std::string &path);

// The package whose descriptor is at path, from its first bytes.
void AddAirPackage(AirPackages *found, const std::string &path, const unsigned char *bytes, size_t count);

// 1 when a file whose first count bytes are these may be an AIR package
// in a zip that FindAirPackages reads ("PK"), else 0.
int MayBeAirPackage(const unsigned char *bytes, size_t count);

// Passes over the headers of archive, opened on a zip read by its central
// directory (archive->seeks), which passes over members without
// unpacking them, reading only the descriptors into found. Any other
// archive, or a zip that must be read front to back, has none here. 1
// when one was found. archive is at its end after.
int FindAirPackages(ArchiveReading *archive, AirPackages *found);

// What a member or a file is in its AIR package, where it is in one whose
// main movie is there: the one the descriptor names (kAirMain, whose
// first movie is the main one, by "descriptor") or another (kAirOther,
// whose main movie --main leaves alone: the package's is another's).
enum AirRole { kNoAirRole, kAirMain, kAirOther };

struct AirPart {
  AirRole role;
  int ios;           // in an iOS package: kAirIosNote is told of its movies
  std::string note;  // told on the descriptor's own report (AirPackageNote), else empty
  // For kAirMain: the package's folder, AirPackageFolder of its root, by
  // which its main movie is placed and named ("" when the zip is the package).
  std::string folder;
};

// The part of the member or file at path, given as package's own paths
// are (descriptorPath, mainPath), in package (none: not in one), whose
// main movie mainThere says is there.
AirPart AirPartOf(const AirPackage *package, const std::string &path, int mainThere);

// The same among found's packages, the one that holds path (AirPackageOf),
// whose main movie is there when found's paths hold it.
AirPart AirPartIn(const AirPackages *found, const std::string &path);
