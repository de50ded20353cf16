/*
 * Reads AIR application descriptors with expat and works out which member of each package is its
 * main movie. Every member's path goes through AirDescriptorWanted, and the descriptors through
 * AddAirPackage, before AirPartIn is asked about any of them, because its answer depends on the
 * whole set of paths gathered in AirPackages. In the parse, expat's handlers share one
 * DescriptorReading, whose depth and matched counters follow the open elements. A descriptor that
 * cannot be read still becomes a package, its failure text kept for the note.
 */
#include "air_descriptor.h"

#include <string.h>

#include <expat.h>

#include "archive_members.h"  // SafeMemberPath

const char kAirDescriptorPath[] = "META-INF/AIR/application.xml";

const char kAirMainBy[] = "descriptor";

const char kAirIosNote[] =
    "an iOS app's movie: its ActionScript was compiled into the app, so it does not run alone";

// The elements on the way to the content, one a level from the root.
static const char *const kContentWay[] = {"application", "initialWindow", "content"};
enum { kContentDepth = 3 };

// What the handlers expat calls keep while it reads.
struct DescriptorReading {
  // Kept here so that a handler, which is given only this struct, can stop the parse.
  XML_Parser parser;
  int depth;     // elements open
  int matched;   // of them, the first so many are the content's way
  int found;     // a content element has ended
  int contentCut;
  std::string content;
  const char *refusal;  // why the reading was stopped, or none
};

// Keeps the first reason, since expat may still call some handlers after XML_StopParser. XML_FALSE
// makes the stop final, so XML_Parse returns an error and ReadAirDescriptor reports the refusal.
static void Refuse(DescriptorReading *reading, const char *why) {
  if (!reading->refusal) reading->refusal = why;
  XML_StopParser(reading->parser, XML_FALSE);
}

// A name as the namespace-aware parser gives it, "URI NAME" or "NAME": its NAME.
static const char *LocalName(const XML_Char *name) {
  // The space is the separator given to XML_ParserCreateNS; an XML local name cannot hold one, so
  // the last space is the boundary.
  const char *space = strrchr(name, ' ');
  return space ? space + 1 : name;
}

static void XMLCALL StartElement(void *data, const XML_Char *name, const XML_Char **) {
  DescriptorReading *reading = (DescriptorReading *)data;
  if (++reading->depth > kAirDescriptorDepth) {
    Refuse(reading, "its elements nest too deep");
    return;
  }
  // An element extends the match only when its parent is the last one matched. In
  // application/other/initialWindow, initialWindow is at depth 3 while matched is 1, so it is
  // passed over. Once one content element has ended, later ones are not matched.
  if (reading->depth == reading->matched + 1 && reading->matched < kContentDepth &&
      strcmp(LocalName(name), kContentWay[reading->matched]) == 0 &&
      !(reading->matched == kContentDepth - 1 && reading->found))
    reading->matched = reading->depth;
}

static void XMLCALL EndElement(void *data, const XML_Char *) {
  DescriptorReading *reading = (DescriptorReading *)data;
  // The two are equal only when the element now closing is itself on the way; one beside or below
  // it has a greater depth and leaves matched alone.
  if (reading->depth == reading->matched) {
    if (reading->matched == kContentDepth) reading->found = 1;
    --reading->matched;
  }
  --reading->depth;
}

static void XMLCALL Text(void *data, const XML_Char *text, int length) {
  DescriptorReading *reading = (DescriptorReading *)data;
  // Text inside a child of content arrives at depth 4 and is left out.
  if (reading->matched != kContentDepth || reading->depth != kContentDepth) return;
  if (reading->content.size() + (size_t)length > kAirContentLimit) {
    reading->contentCut = 1;
    Refuse(reading, "its content is too long for a path");
    return;
  }
  // Expat may hand over one run of text in several calls, so the pieces are joined.
  reading->content.append(text, (size_t)length);
}

// Any entity declared, internal or external, parameter or general: never
// expanded, so that no descriptor grows in memory (billion laughs) or
// reads a file of this machine.
static void XMLCALL EntityDeclared(void *data, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
                                   const XML_Char *, const XML_Char *, const XML_Char *) {
  Refuse((DescriptorReading *)data, "it declares entities, which are not expanded");
}

static std::string Trimmed(const std::string &text) {
  static const char kSpace[] = " \t\r\n";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

int ReadAirDescriptor(const unsigned char *bytes, size_t count, std::string *content, std::string *failure) {
  content->clear();
  failure->clear();
  // This limit also keeps count within the int that XML_Parse takes.
  if (count > kAirDescriptorLimit) {
    *failure = "it is larger than 1 MiB";
    return 0;
  }
  DescriptorReading reading = {};
  reading.parser = XML_ParserCreateNS(nullptr, ' ');
  if (!reading.parser) {
    *failure = "no memory to read it";
    return 0;
  }
  XML_SetUserData(reading.parser, &reading);
  XML_SetElementHandler(reading.parser, StartElement, EndElement);
  XML_SetCharacterDataHandler(reading.parser, Text);
  XML_SetEntityDeclHandler(reading.parser, EntityDeclared);
  // XML_TRUE says that these bytes are the whole document, so one that breaks off early is an
  // error.
  int parsed = XML_Parse(reading.parser, (const char *)bytes, (int)count, XML_TRUE) == XML_STATUS_OK;
  if (!parsed) {
    // A refusal goes first: after a stop, expat's own error says only that parsing was aborted.
    if (reading.refusal) {
      *failure = reading.refusal;
    } else {
      *failure = "malformed at line " + std::to_string(XML_GetCurrentLineNumber(reading.parser)) + ": " +
                 XML_ErrorString(XML_GetErrorCode(reading.parser));
    }
  }
  // Freed only now, since the failure text above still asks the parser for its line and error.
  XML_ParserFree(reading.parser);
  if (!parsed) return 0;
  *content = Trimmed(reading.content);
  if (!reading.found || content->empty()) {
    *failure = "it names no /application/initialWindow/content";
    return 0;
  }
  return 1;
}

static int EndsWith(const std::string &text, const char *tail) {
  size_t length = strlen(tail);
  return text.size() >= length && text.compare(text.size() - length, length, tail) == 0;
}

int AirDescriptorRoot(const std::string &path, std::string *root) {
  size_t length = sizeof kAirDescriptorPath - 1;
  if (!EndsWith(path, kAirDescriptorPath)) return 0;
  // The match must begin a path part: "xMETA-INF/AIR/application.xml" is refused. For
  // "assets/META-INF/AIR/application.xml", 35 characters less 28 leave the root "assets/".
  if (path.size() > length && path[path.size() - length - 1] != '/') return 0;
  *root = path.substr(0, path.size() - length);
  return 1;
}

// "Payload/NAME.app/", as an iOS package's root.
static int IosRoot(const std::string &root) {
  static const char kPayload[] = "Payload/";
  size_t payload = sizeof kPayload - 1;
  // The 5 is the length of ".app/": "Payload/.app/", 13 characters, has no NAME and fails. The
  // last test refuses a further folder between "Payload/" and the end.
  return root.compare(0, payload, kPayload) == 0 && EndsWith(root, ".app/") && root.size() > payload + 5 &&
         root.find('/', payload) == root.size() - 1;
}

// An HTML page, which AIR shows in place of a movie.
static int NamesPage(const std::string &content) {
  std::string lower = content;
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return EndsWith(lower, ".html") || EndsWith(lower, ".htm") || EndsWith(lower, ".xhtml");
}

void ReadAirPackage(AirPackage *package, const std::string &descriptorPath, const unsigned char *bytes,
                    size_t count) {
  *package = AirPackage();
  package->descriptorPath = descriptorPath;
  AirDescriptorRoot(descriptorPath, &package->root);
  package->ios = IosRoot(package->root);
  if (!ReadAirDescriptor(bytes, count, &package->content, &package->failure)) return;
  // Goes through the same cleaning as the members' safe paths, so that the two compare equal: root
  // "assets/" with content "./Main.swf" gives "assets/Main.swf". For a page mainPath stays empty
  // while failure is empty too, which is how AirPackageNote tells the two cases apart.
  if (!NamesPage(package->content)) package->mainPath = SafeMemberPath(package->root + package->content);
}

int AirPackageOf(const std::vector<AirPackage> &packages, const std::string &path) {
  int best = -1;
  for (size_t i = 0; i < packages.size(); ++i) {
    const std::string &root = packages[i].root;
    // An empty root holds every path. Other roots end in '/', so "app/" does not take in
    // "apple/a.swf".
    if (path.compare(0, root.size(), root) != 0) continue;
    if (best < 0 || root.size() > packages[(size_t)best].root.size()) best = (int)i;
  }
  return best;
}

std::string AirPackageFolder(const std::string &root) {
  static const char kMacResources[] = ".app/Contents/Resources/";
  if (root.empty() || root == "assets/" || IosRoot(root)) return std::string();
  // The 4 puts ".app" back: "X.app/Contents/Resources/" has 25 characters, and 25 - 24 + 4 = 5
  // leaves "X.app".
  if (EndsWith(root, kMacResources)) return root.substr(0, root.size() - (sizeof kMacResources - 1) + 4);
  return root.substr(0, root.size() - 1);
}

std::string AirPackageNote(const AirPackage *package, int mainFound) {
  static const char kUsual[] = "; each member's main movie is chosen as usual";
  if (!package->failure.empty()) return "its AIR descriptor names no main movie: " + package->failure + kUsual;
  if (package->mainPath.empty())
    return "its AIR descriptor names an HTML page, " + package->content + ", as the application" + kUsual;
  if (!mainFound) return "its AIR descriptor names " + package->content + ", which the package does not hold" + kUsual;
  return "its AIR descriptor names " + package->content + " as the application's main movie";
}

int AirDescriptorWanted(AirPackages *found, const std::string &path) {
  // Noted before the tests, so that paths which are no descriptor, or come past the limit on
  // packages, can still be found as a main movie.
  found->paths.insert(path);
  std::string root;
  return AirDescriptorRoot(path, &root) && found->packages.size() < kAirPackagesAtMost;
}

void AddAirPackage(AirPackages *found, const std::string &path, const unsigned char *bytes, size_t count) {
  found->packages.emplace_back();
  ReadAirPackage(&found->packages.back(), path, bytes, count);
}

int MayBeAirPackage(const unsigned char *bytes, size_t count) {
  return count >= 2 && bytes[0] == 'P' && bytes[1] == 'K';
}

int FindAirPackages(ArchiveReading *archive, AirPackages *found) {
  if (!archive->seeks) return 0;
  MemberReading member;
  while (NextMemberHeader(archive, &member) > 0) {
    if (!AirDescriptorWanted(found, member.safePath)) continue;
    std::string bytes;
    const unsigned char *piece;
    size_t count;
    // Stops once past the limit, which is enough for ReadAirDescriptor to refuse the descriptor by
    // its size. Each piece is copied because the next read reuses the archive's buffer.
    while (bytes.size() <= kAirDescriptorLimit && ReadMemberData(archive, &member, &piece, &count) > 0)
      bytes.append((const char *)piece, count);
    AddAirPackage(found, member.safePath, (const unsigned char *)bytes.data(), bytes.size());
  }
  return !found->packages.empty();
}

AirPart AirPartOf(const AirPackage *package, const std::string &path, int mainThere) {
  AirPart part = {};
  part.role = kNoAirRole;
  if (!package) return part;
  int mainFound = !package->mainPath.empty() && mainThere;
  // Set before the return below, so the descriptor's report also explains a main movie that is
  // missing.
  if (path == package->descriptorPath) part.note = AirPackageNote(package, mainFound);
  part.ios = package->ios;
  // Without its main movie the package gives no roles, and its members are treated as usual.
  if (!mainFound) return part;
  part.role = path == package->mainPath ? kAirMain : kAirOther;
  if (part.role == kAirMain) part.folder = AirPackageFolder(package->root);
  return part;
}

AirPart AirPartIn(const AirPackages *found, const std::string &path) {
  int which = AirPackageOf(found->packages, path);
  const AirPackage *package = which < 0 ? nullptr : &found->packages[(size_t)which];
  return AirPartOf(package, path, package && found->paths.count(package->mainPath));
}
