#include "extract_archive_posix.h"

#include <string>

#include "../core/output_paths.h"
#include "archive_posix.h"
#include "io_posix.h"

// The place of a member of the archive at `archive`: DIR/ARCHIVE/MEMBER/ (or,
// without -o, ARCHIVE/MEMBER/ beside the archive), MEMBER being its safe
// path without its last extension.
static InputPlace MemberPlace(const InputPlace *archive, const Member *member) {
  InputPlace place;
  place.path = archive->path;
  place.member = archive->member.empty() ? member->path : archive->member + "/" + member->path;
  place.shown = place.path + " (" + place.member + ")";
  std::string folder = archive->member.empty() && archive->prefixExists
                           ? archive->prefix + ProjectorStem(archive->path) + "/"  // beside the archive
                           : archive->prefix;
  size_t slash = member->safePath.rfind('/');
  std::string parent = slash == std::string::npos ? std::string() : member->safePath.substr(0, slash + 1);
  std::string stem = ProjectorStem(member->safePath);
  place.prefix = folder + parent + stem + "/";
  place.prefixExists = 0;
  place.mainFolder = folder + parent;
  place.mainName = stem + ".swf";
  return place;
}

int ExtractFileOrArchive(Report *report, const Buffers *buffers, const InputPlace *place, int fd,
                                uint64_t size, int depth) {
  if (!report->settings->archives || depth >= kArchiveDepth) return ExtractInput(report, buffers, place, fd, size);
  Archive archive;
  int opened = OpenArchive(&archive, fd);
  if (opened <= 0) {
    int ok = 1;
    if (opened < 0) {
      ReportFailure(report, place->shown.c_str(), archive.reason.c_str());
      ok = 0;
    }
    CloseArchive(&archive);
    return ExtractInput(report, buffers, place, fd, size) && ok;
  }
  // A self-extracting archive is a program first, and may be a projector
  // (one with a zip after it, or bytes that only happen to look like one):
  // its own bytes are scanned too, lest its movies be lost.
  unsigned char head[2] = {0, 0};
  int ok = 1;
  if (ReadAt(fd, head, sizeof head, 0) == (ssize_t)sizeof head && head[0] == 'M' && head[1] == 'Z')
    ok = ExtractInput(report, buffers, place, fd, size);
  for (;;) {
    Member member;
    int next = NextMember(&archive, &member);
    if (next == 0) break;
    if (next < 0) {
      InputPlace bad = MemberPlace(place, &member);
      ok &= ReportUnread(report, bad.path.c_str(), bad.member.c_str(), member.reason.c_str());
    } else {
      InputPlace inner = MemberPlace(place, &member);
      ok &= ExtractFileOrArchive(report, buffers, &inner, member.fd, member.size, depth + 1);
    }
    CloseMember(&member);
  }
  CloseArchive(&archive);
  return ok;
}
