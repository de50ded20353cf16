#include "movie_loads_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <archive.h>
#include <archive_entry.h>

#include "archive_posix.h"
#include "io_posix.h"
#include "new_file_posix.h"

// Every member of a bundle has this date, so that the same movie makes the
// same bytes: 1980-01-02 00:00:00 UTC, a day after the earliest date a
// zip's DOS time can hold, whatever the time zone its local time is in.
static const time_t kBundleTime = 315619200;

enum { kBundleBlock = 1 << 16 };

void MakeLoadsPlace(LoadsPlace *place, const std::string &path, const std::string &walkRoot,
                    ArchiveListing *archive, const std::string &memberPath) {
  place->cachedAddresses = nullptr;
  place->archive = archive;
  if (archive) {
    size_t slash = memberPath.rfind('/');
    place->folder = slash == std::string::npos ? std::string() : memberPath.substr(0, slash + 1);
    place->root.clear();
    place->shown.clear();
    return;
  }
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  if (!walkRoot.empty() && folder.compare(0, walkRoot.size(), walkRoot) == 0) {
    place->shown = walkRoot;
    place->folder = folder.substr(walkRoot.size());
  } else {
    place->shown = folder;
    place->folder.clear();
  }
  place->root = place->shown.empty() ? "." : place->shown;
}

// Opens path (parts joined by '/') beneath the folder root, following no
// symbolic link below it: a regular file's descriptor, or -1.
static int OpenBeneath(const std::string &root, const std::string &path) {
  int folder = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t from = 0;
  while (folder >= 0) {
    size_t slash = path.find('/', from);
    std::string part = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    int last = slash == std::string::npos;
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK | O_NOCTTY : O_DIRECTORY);
    int next = openat(folder, part.c_str(), flags);
    close(folder);
    if (next < 0 || !last) {
      folder = next;
      from = slash + 1;
      continue;
    }
    struct stat info;
    if (fstat(next, &info) != 0 || !S_ISREG(info.st_mode) || fcntl(next, F_SETFL, 0) != 0) {
      close(next);
      return -1;
    }
    return next;
  }
  return -1;
}

// The archive's members' names, read once: a pass over its headers from
// its first byte, the file's offset put back after (see OpenArchive), so
// that a reading of it under way goes on where it was.
static void ListMembers(ArchiveListing *listing) {
  if (listing->listed) return;
  listing->listed = 1;
  Archive archive;
  if (OpenArchive(&archive, listing->fd) == 1) {
    MemberReading member;
    int next;
    while ((next = NextMemberHeader(&archive, &member)) != 0 && listing->bySafePath.size() < kListedMembersLimit)
      if (next > 0 && !member.path.empty()) listing->bySafePath.emplace(SafeMemberPath(member.path), member.path);
  }
  CloseArchive(&archive);
}

// An address is found where a cache entry that came from it was met: the
// address as the movie names it, without a fragment, which no server sees.
static int FindByAddress(const LoadsPlace *place, const std::string &address, std::string *found) {
  found->clear();
  if (!place->cachedAddresses) return 0;
  auto entry = place->cachedAddresses->find(address.substr(0, address.find('#')));
  if (entry == place->cachedAddresses->end()) return 0;
  *found = entry->second;
  return 1;
}

void ResolveLoads(const LoadsPlace *place, const std::vector<std::string> &names, std::vector<LoadedName> *loads) {
  loads->clear();
  for (const std::string &name : names) {
    LoadedName load;
    std::string path;
    LoadLookup look = StartLoadedName(&load, place->folder, name, &path);
    if (look == kLookForAddress) {
      load.hasFound = FindByAddress(place, name, &load.found);
    } else if (look == kLookNowhere) {
      // absolute, or out of the folder: never looked for
    } else if (place->archive) {
      ListMembers(place->archive);
      auto member = place->archive->bySafePath.find(path);
      if (member != place->archive->bySafePath.end()) {
        load.hasFound = 1;
        load.found = place->archive->memberPrefix + member->second;
      }
    } else {
      int fd = OpenBeneath(place->root, path);
      if (fd >= 0) {
        close(fd);
        load.hasFound = 1;
        load.found = place->shown + path;
      }
    }
    loads->push_back(load);
  }
}

// Spools the members of the archive named in wanted (names as stored) to
// unnamed temporary files: spooled gets each one's descriptor, refused the
// reason of each that the bound cut or kept from being read. Its
// unpacking, passing over members too, spends from unpacked, the FILE's
// bound of bundling, and ends once all that is wanted is spooled. Opening
// it reads its whole directory (a zip's) again: each opening costs a
// sixteenth of an entry's cost for each member listed.
static void SpoolMembers(ArchiveListing *listing, const std::vector<std::string> &wanted, Bound *unpacked,
                         std::map<std::string, int> *spooled, std::map<std::string, std::string> *refused) {
  if (!Spend(unpacked, (uint64_t)listing->bySafePath.size() * (kArchiveEntryCost / 16))) unpacked->reached = 1;
  Archive archive;
  int tried = !unpacked->reached;
  if (tried && OpenArchive(&archive, listing->fd, unpacked) == 1) {
    while (spooled->size() + refused->size() < wanted.size()) {
      Member member;
      member.fd = -1;
      int next = NextMemberHeader(&archive, &member);
      if (next == 0) break;
      if (member.path.empty() || spooled->count(member.path) ||
          std::find(wanted.begin(), wanted.end(), member.path) == wanted.end())
        continue;
      if (next < 0) {
        (*refused)[member.path] = member.reason;
        continue;
      }
      int fd = UnnamedTemporaryFile();
      const unsigned char *bytes;
      size_t count;
      int got, error = fd < 0;
      while (!error && (got = ReadMemberData(&archive, &member, &bytes, &count)) > 0) error = WriteAll(fd, bytes, count);
      if (error || got < 0 || member.cut) {
        if (member.cut) (*refused)[member.path] = member.reason;
        if (fd >= 0) close(fd);
        continue;
      }
      (*spooled)[member.path] = fd;
    }
  }
  if (tried) CloseArchive(&archive);
  if (!unpacked->reached) return;
  for (const std::string &name : wanted)
    if (!spooled->count(name) && !refused->count(name)) (*refused)[name] = "the bound of unpacking was reached";
}

// Writes one member of the bundle: count bytes of fd from offset (none for
// a text), or text.
static int WriteZipMember(struct archive *zip, const std::string &path, int fd, uint64_t offset, uint64_t count,
                          const std::string *text, unsigned char *buffer) {
  struct archive_entry *entry = archive_entry_new();
  if (!entry) return ENOMEM;
  archive_entry_set_pathname(entry, path.c_str());
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_mtime(entry, kBundleTime, 0);
  archive_entry_set_size(entry, (la_int64_t)(text ? text->size() : count));
  int error = archive_write_header(zip, entry) < ARCHIVE_WARN ? EIO : 0;
  archive_entry_free(entry);
  if (!error && text && !text->empty() && archive_write_data(zip, text->data(), text->size()) < 0) error = EIO;
  while (!error && !text && count > 0) {
    size_t chunk = count < kBundleBlock ? (size_t)count : kBundleBlock;
    ssize_t got = ReadAt(fd, buffer, chunk, offset);
    if (got <= 0) return got < 0 ? errno : EIO;
    if (archive_write_data(zip, buffer, (size_t)got) < 0) error = EIO;
    offset += (uint64_t)got;
    count -= (uint64_t)got;
  }
  return error;
}

static uint64_t FileSize(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 ? (uint64_t)info.st_size : 0;
}

int WriteBundle(const BundlePlan *plan, const std::vector<LoadedName> &loads, const LoadsPlace *place, int input,
                uint64_t offset, uint64_t length, const std::string &folder, const std::string &path,
                const std::vector<std::string> &savePaths, Bound *unpacked, std::string *failed,
                std::string *why) {
  *failed = path;
  why->clear();
  // The found members of an archive are taken out first, in one pass.
  std::map<std::string, int> spooled;
  std::map<std::string, std::string> refused;
  if (place->archive) {
    std::vector<std::string> wanted;
    for (const BundleMember &member : plan->members)
      if (member.source >= 0) wanted.push_back(loads[(size_t)member.source].found.substr(place->archive->memberPrefix.size()));
    if (!wanted.empty()) SpoolMembers(place->archive, wanted, unpacked, &spooled, &refused);
  }
  // A zip's dates are the local time of where it was made: the bundle's
  // are UTC's, so that it is the same wherever it is made.
  const char *zone = getenv("TZ");
  std::string ownZone = zone ? zone : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  NewFile file;
  int error = OpenNewFile(&file, folder, path);
  struct archive *zip = error ? nullptr : archive_write_new();
  if (!error && !zip) error = ENOMEM;
  if (!error && (archive_write_set_format_zip(zip) != ARCHIVE_OK ||
                 archive_write_set_options(zip, "zip:compression=deflate") != ARCHIVE_OK ||
                 archive_write_open_fd(zip, file.descriptor) != ARCHIVE_OK))
    error = EIO;
  unsigned char *buffer = new unsigned char[kBundleBlock];
  for (size_t i = 0; !error && i < plan->members.size(); ++i) {
    const BundleMember &member = plan->members[i];
    if (member.source == -2) {
      error = WriteZipMember(zip, member.path, -1, 0, 0, member.path == "missing.txt" ? &plan->missing : &plan->toml,
                             buffer);
      continue;
    }
    if (member.source == -1) {
      error = WriteZipMember(zip, member.path, input, offset, length, nullptr, buffer);
      continue;
    }
    if (member.source <= -3) {  // a saved game, a file the walk met
      const std::string &save = savePaths[(size_t)(-3 - member.source)];
      int fd = open(save.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      error = fd < 0 ? errno : WriteZipMember(zip, member.path, fd, 0, FileSize(fd), nullptr, buffer);
      if (error) *failed = save;
      if (fd >= 0) close(fd);
      continue;
    }
    const LoadedName &load = loads[(size_t)member.source];
    int fd = -1, own = 0;
    if (place->archive) {
      std::string stored = load.found.substr(place->archive->memberPrefix.size());
      auto found = spooled.find(stored);
      if (found != spooled.end()) fd = found->second;
      auto cut = refused.find(stored);
      if (fd < 0 && cut != refused.end()) {
        *failed = load.found;
        *why = cut->second;
        error = EFBIG;
        break;
      }
    } else {
      fd = OpenBeneath(place->root, load.found.substr(place->shown.size()));
      own = 1;
    }
    if (fd < 0) {
      *failed = load.found;
      error = ENOENT;  // gone since it was found
      break;
    }
    error = WriteZipMember(zip, member.path, fd, 0, FileSize(fd), nullptr, buffer);
    if (error) *failed = load.found;
    if (own) close(fd);
  }
  delete[] buffer;
  if (zip && archive_write_close(zip) != ARCHIVE_OK && !error) error = EIO;
  if (zip) archive_write_free(zip);
  if (zone) setenv("TZ", ownZone.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  for (auto &member : spooled) close(member.second);
  if (!error) error = NameNewFile(&file, path);
  CloseNewFile(&file);
  return error;
}
