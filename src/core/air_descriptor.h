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
//   AirPackage package;
//   if (AirDescriptorRoot(path, &root))   // for each member (file) path
//     ReadAirPackage(&package, path, bytes, count);   // its first kAirDescriptorLimit + 1 bytes
//   ...then for each member: AirPackageOf(packages, path), and
//   path == package.mainPath: its movie at offset 0 is the main one.
#pragma once
#include <stddef.h>

#include <string>
#include <vector>

enum {
  kAirDescriptorLimit = 1 << 20,  // a descriptor larger than this is refused
  kAirDescriptorDepth = 64,       // and one whose elements nest deeper
  kAirContentLimit = 4096,        // and one whose content path is longer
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

// Told on the report of each movie-holding member of an iOS package.
extern const char kAirIosNote[];
