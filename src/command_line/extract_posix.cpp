#include "extract_posix.h"

#include <errno.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../core/output_paths.h"
#include "extract_archive_posix.h"
#include "extract_folder_posix.h"
#include "extract_input_posix.h"
#include "extract_jobs_posix.h"

// The place of a FILE named on the command line, its folder's name in form
// (see OutputFolderName). A macOS projector's movie is placed and named as
// its projector, NAME.app, would be.
static InputPlace FilePlace(const char *path, const char *outputDir, int form) {
  InputPlace place = {};
  place.path = path;
  place.shown = path;
  std::string app;
  place.projectorMovie = MacProjectorMovie(path, &app);
  std::string placed = place.projectorMovie ? app : std::string(path);
  place.prefix = outputDir ? MainMovieFolder(placed, outputDir) + OutputFolderName(placed, form) + "/"
                           : OutputPrefix(placed, nullptr);
  place.prefixExists = outputDir == nullptr;
  place.mainFolder = MainMovieFolder(placed, outputDir);
  place.mainName = OutputFolderName(placed, form) + ".swf";
  return place;
}

int ExtractNamedFile(Report *report, const Buffers *buffers, const char *path, int form, int fd, uint64_t size,
                     int error) {
  if (error) return ReportUnread(report, path, nullptr, Reason(error));
  InputPlace place = FilePlace(path, report->settings->outputDir, form);
  FileBounds bounds = BoundsOfFile(report->settings, size);
  return ExtractFileOrArchive(report, buffers, &place, fd, size, &bounds, 0);
}

int ExtractProjector(Report *report, const Buffers *buffers, Jobs *jobs, const char *path) {
  const Settings *settings = report->settings;
  FoundFile file = {};
  file.entry.path = path;
  file.error = OpenInput(path, &file.fd, &file.size);
  if (file.error == EISDIR && settings->recursive) return ExtractFolder(report, buffers, jobs, path);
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
  if (file.error) file.size = 0;
  // With -r, a FILE named beside folders takes its folder among theirs.
  if (!file.error && ClaimsOutputFolders(report))
    file.entry.stemShared = ClaimOutputFolder(&report->outputFolders, file.entry.path.substr(file.entry.path.rfind('/') + 1), 0);
  int ok = jobs ? HandOverFiles(report, buffers, jobs, kNamedFiles, {file}, file.size)
                : ExtractNamedFile(report, buffers, file.entry.path.c_str(), file.entry.stemShared, file.fd, file.size,
                                   file.error);
  if (file.fd >= 0) close(file.fd);
  return ok;
}
