#include "extract_posix.h"

#include <errno.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../core/air_descriptor.h"
#include "../core/output_paths.h"
#include "extract_archive_posix.h"
#include "extract_folder_posix.h"
#include "extract_input_posix.h"
#include "extract_jobs_posix.h"

// The place of a FILE named on the command line, its folder's name in form
// (see OutputFolderName). A macOS projector's movie is placed and named as
// its projector, NAME.app, would be; the main movie of an AIR package
// folder (airPackage) as that folder.
static InputPlace FilePlace(const char *path, const char *outputDir, int form, const std::string &airPackage) {
  InputPlace place = {};
  place.path = path;
  place.shown = path;
  std::string app;
  place.projectorMovie = airPackage.empty() && MacProjectorMovie(path, &app);
  if (!airPackage.empty()) place.airRole = kAirMain;
  std::string placed = place.projectorMovie ? app : !airPackage.empty() ? airPackage : std::string(path);
  place.prefix = outputDir ? MainMovieFolder(placed, outputDir) + OutputFolderName(placed, form) + "/"
                           : OutputPrefix(placed, nullptr);
  place.prefixExists = outputDir == nullptr;
  place.mainFolder = MainMovieFolder(placed, outputDir);
  place.mainName = OutputFolderName(placed, form) + ".swf";
  return place;
}

int ExtractNamedFile(Report *report, const Buffers *buffers, const char *path, int form, int fd, uint64_t size,
                     int error, const std::string &airPackage) {
  if (error) return ReportUnread(report, path, nullptr, Reason(error));
  InputPlace place = FilePlace(path, report->settings->outputDir, form, airPackage);
  FileBounds bounds = BoundsOfFile(report->settings, size);
  return ExtractFileOrArchive(report, buffers, &place, fd, size, &bounds, 0);
}

int ExtractProjector(Report *report, const Buffers *buffers, Jobs *jobs, const char *path) {
  const Settings *settings = report->settings;
  FoundFile file = {};
  file.entry.path = path;
  file.error = OpenInput(path, &file.fd, &file.size);
  if (file.error == EISDIR && settings->recursive) return ExtractFolder(report, buffers, jobs, path);
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  AirPackage package;
  std::string airRoot;  // of an AIR package folder: a captive runtime's, or a macOS app's Contents/Resources
  std::string airFailure;
  if (file.error == EISDIR && ReadFolderAirPackage(folder, &package)) airRoot = folder;
  else if (file.error == EISDIR && ReadFolderAirPackage(folder + "/Contents/Resources", &package))
    airRoot = folder + "/Contents/Resources";
  if (!airRoot.empty()) {
    // It stands for the file its descriptor names, as a macOS projector for its movie's.
    std::string movie = airRoot + "/" + package.mainPath;
    int fd;
    uint64_t size;
    if (!package.mainPath.empty() && OpenInput(movie.c_str(), &fd, &size) == 0) {
      file.entry.path = movie;
      file.entry.relative = folder;  // the package, which places its main movie
      file.fd = fd;
      file.size = size;
      file.error = 0;
    } else {
      airFailure = "an AIR package whose main movie cannot be read: " + AirPackageNote(&package, 0);
    }
  }
  if (file.error == EISDIR) {
    // A macOS projector, NAME.app, stands for its movie's file.
    std::string movie = path;
    while (movie.size() > 1 && movie.back() == '/') movie.pop_back();
    movie += std::string("/") + kMacProjectorMovie;
    std::string app;
    int fd;
    uint64_t size;
    if (MacProjectorMovie(movie, &app) && OpenInput(movie.c_str(), &fd, &size) == 0) {
      file.entry.path = movie;
      file.fd = fd;
      file.size = size;
      file.error = 0;
    }
  }
  // A macOS app's movie file is its main movie where its descriptor names none.
  if (file.error == EISDIR && !airFailure.empty()) return ReportUnread(report, path, nullptr, airFailure.c_str());
  if (file.error) file.size = 0;
  // With -r, a FILE named beside folders takes its folder among theirs.
  if (!file.error && ClaimsOutputFolders(report))
    file.entry.stemShared = ClaimOutputFolder(&report->outputFolders, file.entry.path.substr(file.entry.path.rfind('/') + 1), 0);
  int ok = jobs ? HandOverFiles(report, buffers, jobs, kNamedFiles, {file}, file.size)
                : ExtractNamedFile(report, buffers, file.entry.path.c_str(), file.entry.stemShared, file.fd, file.size,
                                   file.error, file.entry.relative);
  if (file.fd >= 0) close(file.fd);
  return ok;
}
