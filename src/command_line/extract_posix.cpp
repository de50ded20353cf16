#include "extract_posix.h"

#include <string>
#include <vector>

#include "../core/output_paths.h"
#include "extract_archive_posix.h"
#include "extract_folder_posix.h"
#include "extract_input_posix.h"
#include "extract_jobs_posix.h"

// The place of a FILE named on the command line.
static InputPlace FilePlace(const char *path, const char *outputDir) {
  InputPlace place;
  place.path = path;
  place.shown = path;
  place.prefix = OutputPrefix(path, outputDir);
  place.prefixExists = outputDir == nullptr;
  place.mainFolder = MainMovieFolder(path, outputDir);
  place.mainName = ProjectorStem(path) + ".swf";
  return place;
}

int ExtractNamedFile(Report *report, const Buffers *buffers, const char *path, int fd, uint64_t size,
                            int error) {
  if (error) return ReportUnread(report, path, nullptr, Reason(error));
  InputPlace place = FilePlace(path, report->settings->outputDir);
  return ExtractFileOrArchive(report, buffers, &place, fd, size, 0);
}

int ExtractProjector(Report *report, const Buffers *buffers, Jobs *jobs, const char *path) {
  const Settings *settings = report->settings;
  FoundFile file = {};
  file.entry.path = path;
  file.error = OpenInput(path, &file.fd, &file.size);
  if (file.error == EISDIR && settings->recursive) return ExtractFolder(report, buffers, jobs, path);
  if (file.error) file.size = 0;
  int ok = jobs ? HandOverFiles(report, buffers, jobs, kNamedFiles, {file}, file.size)
                : ExtractNamedFile(report, buffers, path, file.fd, file.size, file.error);
  if (file.fd >= 0) close(file.fd);
  return ok;
}
