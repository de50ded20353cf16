#include "extract_folder_posix.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../core/air_descriptor.h"
#include "../core/output_paths.h"
#include "archive_posix.h"
#include "extract_archive_posix.h"
#include "extract_input_posix.h"
#include "extract_jobs_posix.h"
#include "folder_walk_posix.h"
#include "io_posix.h"
#include "jobs_posix.h"

// The real path of dir, or, where it does not exist yet, of the nearest
// folder above it that does, with the rest of dir after it; none when not
// even that can be had (or the rest climbs with "..").
static char *RealPathToBe(const char *dir) {
  std::string path = dir, rest;
  for (;;) {
    char *real = realpath(path.c_str(), nullptr);
    if (real || errno != ENOENT) {
      if (!real || rest.empty()) return real;
      std::string whole = std::string(real) + (strcmp(real, "/") == 0 ? "" : "/") + rest;
      free(real);
      if (("/" + rest + "/").find("/../") != std::string::npos) return nullptr;
      return strdup(whole.c_str());
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    rest = rest.empty() ? last : last + "/" + rest;
    path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  }
}

// 1 when the folder dir is root or lies under it, where the walk would
// meet the movies it writes; dir need not exist yet.
static int FolderWithin(const char *dir, const char *root) {
  char *dirPath = RealPathToBe(dir), *rootPath = realpath(root, nullptr);
  int within = 0;
  if (dirPath && rootPath) {
    size_t length = strlen(rootPath);
    within = strncmp(dirPath, rootPath, length) == 0 &&
             (dirPath[length] == '\0' || dirPath[length] == '/' || strcmp(rootPath, "/") == 0);
  }
  free(dirPath);
  free(rootPath);
  return within;
}

int ReadFolderAirPackage(const std::string &folder, AirPackage *package) {
  std::string path = folder + "/" + kAirDescriptorPath;
  int fd;
  uint64_t size;
  if (OpenInput(path.c_str(), &fd, &size) != 0) return 0;
  std::string bytes(size < kAirDescriptorLimit + 1 ? (size_t)size : (size_t)kAirDescriptorLimit + 1, '\0');
  ssize_t got = ReadAt(fd, (unsigned char *)&bytes[0], bytes.size(), 0);
  close(fd);
  bytes.resize(got > 0 ? (size_t)got : 0);
  ReadAirPackage(package, kAirDescriptorPath, (const unsigned char *)bytes.data(), bytes.size());
  return 1;
}

static int IsRegularFile(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A file met by the walk inside an AIR package, a folder under (or at)
// the walk's root holding META-INF/AIR/application.xml: its part in it,
// the main movie placed as NAME.swf where the package folder NAME lies
// (a macOS app's, for its Contents/Resources), in DIR/RELATIVE_FOLDER/.
// ReadFolderAirPackage, once for each folder of the run.
static int KnownFolderAirPackage(Report *report, const std::string &folder, AirPackage *package) {
  if (report->foldersWithoutAirPackage.count(folder)) return 0;
  auto known = report->airPackageFolders.find(folder);
  if (known != report->airPackageFolders.end()) {
    *package = known->second;
    return 1;
  }
  if (!ReadFolderAirPackage(folder, package)) {
    report->foldersWithoutAirPackage.insert(folder);
    return 0;
  }
  report->airPackageFolders[folder] = *package;
  return 1;
}

static void PlaceFoundInAirPackage(Report *report, InputPlace *place, const WalkEntry *entry, const char *outputDir) {
  std::string top = entry->path.substr(0, entry->path.size() - entry->relative.size());
  AirPackage package;
  std::string root;  // the package's folder under the walk's root: "" or ending in '/'
  int found = 0;
  for (size_t end = entry->relative.rfind('/'); !found;) {
    root = end == std::string::npos ? std::string() : entry->relative.substr(0, end + 1);
    std::string folder = top + root;
    if (folder.empty()) folder = ".";
    else if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    found = KnownFolderAirPackage(report, folder, &package);
    if (end == std::string::npos || end == 0) break;
    end = entry->relative.rfind('/', end - 1);
  }
  if (!found) return;
  std::string inPackage = entry->relative.substr(root.size());
  AirPart part = AirPartOf(&package, inPackage, IsRegularFile(top + root + package.mainPath));
  place->airNote = part.note;
  place->airRole = part.role;
  if (part.role == kNoAirRole) return;
  place->projectorMovie = 0;
  if (part.role != kAirMain) return;
  // The package's folder under the walk's root, which its descriptor does not know.
  std::string packageFolder = AirPackageFolder(root);
  if (packageFolder.empty() || packageFolder == "Contents/Resources") {  // the walk's root is the package
    std::string name = top;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    place->mainFolder = MainMovieFolder("", outputDir);
    place->mainName = ProjectorStem(name) + ".swf";
    return;
  }
  size_t slash = packageFolder.rfind('/');
  place->mainFolder = MainMovieFolder("", outputDir) +
                      (slash == std::string::npos ? std::string() : packageFolder.substr(0, slash + 1));
  place->mainName = ProjectorStem(packageFolder) + ".swf";
}

int ExtractFoundFile(Report *report, const Buffers *buffers, const WalkEntry *entry, int fd, uint64_t size,
                     int error) {
  const Settings *settings = report->settings;
  if (error) return ReportUnread(report, entry->path.c_str(), nullptr, Reason(error));
  InputPlace place = {};
  place.path = entry->path;
  place.shown = entry->path;
  place.prefix = FoundFileOutputPrefix(entry->path, entry->relative, entry->stemShared, settings->outputDir);
  place.prefixExists = settings->outputDir == nullptr;
  place.walkRoot = entry->path.substr(0, entry->path.size() - entry->relative.size());
  // --main: NAME.swf in DIR/RELATIVE_FOLDER/.
  size_t slash = entry->relative.rfind('/');
  std::string relativeFolder = slash == std::string::npos ? std::string() : entry->relative.substr(0, slash + 1);
  std::string name = entry->relative.substr(slash == std::string::npos ? 0 : slash + 1);
  place.mainFolder = MainMovieFolder(name, settings->outputDir) + relativeFolder;
  place.mainName = OutputFolderName(name, entry->stemShared) + ".swf";
  // A macOS projector's movie is placed as its projector would be: its
  // movies in DIR/APP_FOLDER/NAME/ and its main movie as NAME.swf, where
  // APP_FOLDER holds NAME.app (none where the walk began at NAME.app).
  std::string app;
  place.projectorMovie = MacProjectorMovie(entry->path, &app);
  if (place.projectorMovie) {
    size_t appSlash = app.rfind('/');
    size_t inApp = app.size() - (appSlash == std::string::npos ? 0 : appSlash + 1) + 1 + strlen(kMacProjectorMovie);
    std::string appFolder = entry->relative.size() > inApp ? entry->relative.substr(0, entry->relative.size() - inApp) : "";
    place.mainFolder = MainMovieFolder(name, settings->outputDir) + appFolder;
    place.mainName = ProjectorStem(app) + ".swf";
    if (settings->outputDir) place.prefix = place.mainFolder + ProjectorStem(app) + "/";
  }
  PlaceFoundInAirPackage(report, &place, entry, settings->outputDir);
  FileBounds bounds = BoundsOfFile(settings, size);
  return ExtractFileOrArchive(report, buffers, &place, fd, size, &bounds, 0);
}

int ClaimsOutputFolders(const Report *report) {
  return report->settings->recursive && report->settings->outputDir && report->fileCount > 1;
}

// The batch's files to a job (without jobs, each extracted here), their
// descriptors closed, and the batch emptied. 1 when everything worked.
static int EndBatch(Report *report, const Buffers *buffers, Jobs *jobs, std::vector<FoundFile> *batch,
                    uint64_t bytes) {
  int ok = jobs ? HandOverFiles(report, buffers, jobs, kFoundFiles, *batch, bytes) : 1;
  for (FoundFile &file : *batch) {
    if (!jobs) ok &= ExtractFoundFile(report, buffers, &file.entry, file.fd, file.size, file.error);
    if (file.fd >= 0) close(file.fd);
  }
  batch->clear();
  return ok;
}

// A step of the walk opens a folder, then a file; a new worker takes two
// more for a moment.
enum { kWalkStepDescriptors = 4 };

static const char kOutputFolderInside[] = "the output folder is inside it: choose one outside";

int ExtractFolder(Report *report, const Buffers *buffers, Jobs *jobs, const char *root) {
  const Settings *settings = report->settings;
  if (jobs) DrainJobs(jobs);  // what is told here comes after the reports before
  if (!settings->dryRun) {
    // Asked before the folder is made, so that a refusal leaves nothing in the tree.
    if (FolderWithin(settings->outputDir, root))
      return ReportUnread(report, root, nullptr, kOutputFolderInside);
    std::string failed;
    int error = MakeFolders(MainMovieFolder("", settings->outputDir), &failed);
    if (error) return ReportUnread(report, failed.c_str(), nullptr, Reason(error));
    if (FolderWithin(settings->outputDir, root))  // now that its links can be followed
      return ReportUnread(report, root, nullptr, kOutputFolderInside);
  }
  FolderWalk walk;
  int error = StartFolderWalk(&walk, root);
  if (error) {
    EndFolderWalk(&walk);
    return ReportUnread(report, root, nullptr, Reason(error));
  }
  // Files are opened here, so that a job knows their size, and handed
  // over open, a batch of small ones to a job: a job each would cost more
  // than the work.
  static_assert(kBatchFiles <= kMostJobDescriptors, "a batch's descriptors go with it");
  int ok = 1;
  std::vector<FoundFile> batch;
  uint64_t batchBytes = 0, batchWork = 0;
  for (;;) {
    // A deep walk holds a folder open at each level: under a low limit of
    // open files, the batch is handed over early and what the jobs hold
    // given back, rather than have a folder or file fail where one at a
    // time would not.
    while (jobs && !DescriptorsFree(jobs, kWalkStepDescriptors)) {
      if (!batch.empty()) {
        ok &= EndBatch(report, buffers, jobs, &batch, batchBytes);
        batchBytes = batchWork = 0;
      } else if (!EaseDescriptors(jobs)) {
        break;
      }
    }
    FoundFile found;
    int more = NextWalkEntry(&walk, &found.entry);
    if (more) {
      found.fd = -1;
      found.size = 0;
      found.error = found.entry.error ? found.entry.error : OpenWalkedFile(&walk, &found.entry, &found.fd, &found.size);
      if (!found.error) found.error = SizeHolds(found.fd, found.size);
      // Beside other FILEs, a file takes its folder among theirs too.
      if (!found.error && ClaimsOutputFolders(report))
        found.entry.stemShared = ClaimOutputFolder(&report->outputFolders, found.entry.relative, found.entry.stemShared);
      batchBytes += found.size;
      int packed = jobs && settings->archives && !found.error && BeginsLikeArchive(found.fd);
      batchWork += packed ? found.size * kPackedWorkPerByte : found.size;
      batch.push_back(found);
    }
    int full = !jobs || batch.size() >= kBatchFiles || batch.size() >= (size_t)jobs->mostDescriptors ||
               batchWork >= kBatchWork;
    if (!batch.empty() && (!more || full)) {
      ok &= EndBatch(report, buffers, jobs, &batch, batchBytes);
      batchBytes = batchWork = 0;
    }
    if (!more) break;
  }
  EndFolderWalk(&walk);
  return ok;
}
