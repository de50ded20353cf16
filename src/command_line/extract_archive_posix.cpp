#include "extract_archive_posix.h"

#include <set>
#include <string>
#include <vector>

#include "../core/air_descriptor.h"
#include "../core/output_paths.h"
#include "archive_posix.h"
#include "io_posix.h"
#include "movie_loads_posix.h"

// The AIR packages in fd's zip, by a first pass over its headers (see
// FindAirPackages). 1 when one was found.
static int FindZipAirPackages(int fd, AirPackages *found) {
  unsigned char head[2];
  if (ReadAt(fd, head, sizeof head, 0) != (ssize_t)sizeof head || !MayBeAirPackage(head, sizeof head)) return 0;
  Archive archive;
  int opened = OpenArchive(&archive, fd);  // with a bound of its own: the members are read later
  int any = opened == 1 && FindAirPackages(&archive, found);
  CloseArchive(&archive);
  return any;
}

// The folder an archive's members go under: ARCHIVE/ beside it, or its own.
static std::string MembersFolder(const InputPlace *archive) {
  return archive->member.empty() && archive->prefixExists
             ? archive->prefix + ProjectorStem(archive->path) + "/"  // beside the archive
             : archive->prefix;
}

// A member's part in its AIR package, if it is in one: the member its
// descriptor names takes the package's main movie's place, NAME.swf where
// the archive's own would go (or, for a zipped NAME.app, where that lies).
static void PlaceInAirPackage(InputPlace *place, const InputPlace *archive, const AirPackages *air,
                              const std::string &safePath) {
  AirPart part = AirPartIn(air, safePath);
  place->airNote = part.note;
  place->airIos = part.ios;
  place->airRole = part.role;
  if (part.role == kNoAirRole) return;
  place->projectorMovie = 0;
  if (part.role != kAirMain) return;
  const std::string &folder = part.folder;
  if (folder.empty()) {  // the zip is the package
    place->mainFolder = archive->mainFolder;
    place->mainName = archive->mainName;
    return;
  }
  size_t slash = folder.rfind('/');
  place->mainFolder = MembersFolder(archive) + (slash == std::string::npos ? std::string() : folder.substr(0, slash + 1));
  place->mainName = ProjectorStem(folder) + ".swf";
}

// The place of a member of the archive at `archive`: DIR/ARCHIVE/MEMBER/ (or,
// without -o, ARCHIVE/MEMBER/ beside the archive), MEMBER being the folder
// ClaimMemberFolder gives it among the FILE's members so far.
static InputPlace MemberPlace(const InputPlace *archive, const Member *member, FolderClaims *claims,
                              ArchiveListing *listing) {
  InputPlace place = {};
  place.archive = listing;
  place.pathInArchive = member->path;
  place.path = archive->path;
  place.member = archive->member.empty() ? member->path : archive->member + "/" + member->path;
  place.shown = place.path + " (" + place.member + ")";
  std::string folder = MembersFolder(archive);
  std::string claimed = ClaimMemberFolder(claims, archive->memberFolder, member->safePath);
  place.memberFolder = archive->memberFolder.empty() ? claimed : archive->memberFolder + "/" + claimed;
  size_t slash = claimed.rfind('/');
  place.prefix = folder + claimed + "/";
  place.prefixExists = 0;
  place.mainFolder = folder + claimed.substr(0, slash == std::string::npos ? 0 : slash + 1);
  place.mainName = claimed.substr(slash == std::string::npos ? 0 : slash + 1) + ".swf";
  std::string app;
  place.projectorMovie = MacProjectorMovie(member->safePath, &app);
  if (place.projectorMovie) {  // a zipped macOS projector: NAME.swf where NAME.app lies
    size_t appSlash = app.rfind('/');
    place.mainFolder = folder + (appSlash == std::string::npos ? std::string() : app.substr(0, appSlash + 1));
    place.mainName = ProjectorStem(app) + ".swf";
  }
  return place;
}

// ExtractFileOrArchive, with the folders given so far to the members of
// the FILE's archives, at any depth.
static int ExtractAtDepth(Report *report, const Buffers *buffers, const InputPlace *place, int fd, uint64_t size,
                          FileBounds *bounds, FolderClaims *claims, int depth) {
  if (depth >= kArchiveDepth) return ExtractInput(report, buffers, place, fd, size, bounds);
  // An AIR package is read as one whether or not archives are.
  AirPackages air;
  if (!FindZipAirPackages(fd, &air) && !report->settings->archives)
    return ExtractInput(report, buffers, place, fd, size, bounds);
  Archive archive;
  int opened = OpenArchive(&archive, fd, &bounds->unpacked);
  if (opened <= 0) {
    int ok = 1;
    if (opened < 0) {
      ReportMemberFailure(report, place->path.c_str(), place->member.empty() ? nullptr : place->member.c_str(),
                          archive.reason.c_str());
      ok = 0;
    }
    CloseArchive(&archive);
    return ExtractInput(report, buffers, place, fd, size, bounds) && ok;
  }
  // A self-extracting archive is a program first, and may be a projector
  // (one with a zip after it, or bytes that only happen to look like one):
  // its own bytes are scanned too, lest its movies be lost.
  unsigned char head[2] = {0, 0};
  int ok = 1, scanned = 0, members = 0;
  ArchiveListing listing = {};  // its members' names, read where a movie's names are looked for
  listing.fd = fd;
  listing.memberPrefix = place->member.empty() ? std::string() : place->member + "/";
  if (ReadAt(fd, head, sizeof head, 0) == (ssize_t)sizeof head && head[0] == 'M' && head[1] == 'Z') {
    ok = ExtractInput(report, buffers, place, fd, size, bounds);
    scanned = 1;
  }
  for (;;) {
    Member member;
    int next = NextMember(&archive, &member);
    if (next == 0) break;
    ++members;
    InputPlace inner = MemberPlace(place, &member, claims, &listing);
    PlaceInAirPackage(&inner, place, &air, member.safePath);
    if (next < 0) {
      ok &= ReportUnread(report, inner.path.c_str(), inner.member.c_str(), member.reason.c_str());
    } else {
      if (member.cut) {  // its first bytes are read all the same, lest a movie there be lost
        ReportMemberFailure(report, inner.path.c_str(), inner.member.c_str(), member.reason.c_str());
        ok = 0;
      }
      ok &= ExtractAtDepth(report, buffers, &inner, member.fd, member.size, bounds, claims, depth + 1);
    }
    CloseMember(&member);
  }
  CloseArchive(&archive);
  // An archive without a regular member (only folders or links) is told as
  // the file it is, with the movies its own bytes hold.
  if (members == 0 && !scanned) ok &= ExtractInput(report, buffers, place, fd, size, bounds);
  return ok;
}

int ExtractFileOrArchive(Report *report, const Buffers *buffers, const InputPlace *place, int fd, uint64_t size,
                         FileBounds *bounds, int depth) {
  FolderClaims claims;  // the output folders of its members so far
  return ExtractAtDepth(report, buffers, place, fd, size, bounds, &claims, depth);
}
