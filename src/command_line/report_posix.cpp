#include "report_posix.h"

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "json.h"
#include "version.h"

static const uint64_t kProgressThreshold = 64u << 20;  // a FILE this large shows progress
static const double kProgressInterval = 0.1;           // seconds between two drawings

static double Seconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static void AppendJsonText(std::string *out, const char *text) {
  if (text) AppendJsonString(out, text, strlen(text));
  else *out += "null";
}

static void AppendPath(std::string *out, const char *key, const char *path) {
  *out += "\"";
  *out += key;
  *out += "\":";
  AppendJsonText(out, path);
  *out += ",\"";
  *out += key;
  *out += "_hex\":";
  if (path) AppendJsonHexUnlessUtf8(out, path, strlen(path));
  else *out += "null";
}

static void ClearProgress(Report *report) {
  if (report->progressWidth == 0) return;
  fprintf(stderr, "\r%*s\r", report->progressWidth, "");
  fflush(stderr);
  report->progressWidth = 0;
}

void BeginReport(Report *report, const Settings *settings, int fileCount) {
  memset(report, 0, sizeof *report);
  report->settings = settings;
  report->fileCount = fileCount;
  if (settings->json) fputs("{\"program\":\"tindrel\",\"version\":\"" TINDREL_DOTTED_VERSION "\",\"files\":[", stdout);
}

void BeginFileReport(Report *report, const char *path, int sizeKnown, uint64_t size) {
  const Settings *settings = report->settings;
  int first = report->filesBegun++ == 0;
  report->moviesOfFile = 0;
  report->fileOpened = sizeKnown;
  report->progressOn = sizeKnown && (settings->progress == kProgressOn ||
                                     (settings->progress == kProgressAuto && !settings->quiet &&
                                      !settings->json && size >= kProgressThreshold && isatty(2)));
  report->progressStarted = Seconds();
  report->progressDrawn = report->progressStarted - kProgressInterval;  // the first block draws it
  if (settings->json) {
    std::string out = first ? "{" : ",{";
    AppendPath(&out, "path", path);
    if (sizeKnown) out += ",\"size\":" + std::to_string(size);
    else out += ",\"size\":null";
    out += ",\"movies\":[";
    fputs(out.c_str(), stdout);
  } else if (!settings->quiet && sizeKnown && report->fileCount > 1) {
    printf("%s==> %s <==\n", report->headingsShown++ ? "\n" : "", path);
  }
}

void ReportMovie(Report *report, const FoundMovie *movie) {
  const Settings *settings = report->settings;
  int first = report->moviesOfFile++ == 0;
  if (settings->json) {
    std::string out = first ? "{" : ",{";
    out += "\"number\":" + std::to_string(movie->number);
    out += ",\"offset\":" + std::to_string(movie->offset);
    out += ",\"signature\":";
    AppendJsonString(&out, (const char *)movie->signature, 3);
    out += ",\"version\":" + std::to_string(movie->start.version);
    out += ",\"declared_length\":" + std::to_string(movie->start.fileLength);
    out += ",\"length\":" + std::to_string(movie->start.writeLength);
    out += movie->runsPastEnd ? ",\"runs_past_end\":true" : ",\"runs_past_end\":false";
    out += ",\"state\":";
    AppendJsonText(&out, MovieStateName(movie->state));
    out += ",\"stored_length\":";
    out += movie->storedLength ? std::to_string(movie->storedLength) : "null";
    out += ",\"state_detail\":";
    AppendJsonText(&out, movie->stateDetail);
    out += ",";
    AppendPath(&out, "output", movie->outputPath);
    out += movie->written ? ",\"written\":true" : ",\"written\":false";
    out += ",\"not_written_because\":";
    AppendJsonText(&out, movie->whyNotWritten);
    out += "}";
    fputs(out.c_str(), stdout);
  } else if (!settings->quiet) {
    ClearProgress(report);
    const char *state = settings->check ? MovieStateName(movie->state) : nullptr;
    printf("%" PRIu64 " ofs=%" PRIx64 " ver=%d%s%s\n", movie->number, movie->offset, movie->start.version,
           settings->check ? " " : "", settings->check ? (state ? state : "unchecked") : "");
  }
}

void EndFileReport(Report *report, uint64_t movieCount, const char *error) {
  const Settings *settings = report->settings;
  ClearProgress(report);
  if (settings->json) {
    std::string out = "],\"found\":" + std::to_string(movieCount) + ",\"error\":";
    AppendJsonText(&out, error);
    out += "}";
    fputs(out.c_str(), stdout);
  } else if (!settings->quiet && report->fileOpened) {
    printf("\nfound %" PRIu64 " SWF files\n", movieCount);
  }
}

void ReportFailure(Report *report, const char *path, const char *reason) {
  ClearProgress(report);
  fflush(stdout);  // so that a terminal shows the report and the failures in order
  fprintf(stderr, "tindrel: %s: %s\n", path, reason);
}

void ShowProgress(Report *report, const char *path, uint64_t done, uint64_t size) {
  if (!report->progressOn) return;
  double now = Seconds();
  if (now - report->progressDrawn < kProgressInterval) return;
  report->progressDrawn = now;
  double elapsed = now - report->progressStarted;
  double rate = elapsed > 0 ? (double)done / elapsed / 1e6 : 0;
  int percent = size ? (int)(done * 100 / size) : 100;
  fflush(stdout);
  int width = fprintf(stderr, "\rtindrel: %s: %3d%% %.0f MB/s", path, percent, rate) - 1;
  if (width < report->progressWidth) fprintf(stderr, "%*s", report->progressWidth - width, "");
  if (width > report->progressWidth) report->progressWidth = width;
  fflush(stderr);
}

int EndReport(Report *report) {
  if (report->settings->json) fputs("]}\n", stdout);
  if (fflush(stdout) == 0 && !ferror(stdout)) return 1;
  int error = errno;
  ReportFailure(report, "standard output", strerror(error ? error : EIO));
  return 0;
}
