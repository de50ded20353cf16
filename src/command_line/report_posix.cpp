/*
 * Turns what a run finds into its report, as text, one JSON document or JSON Lines, with failures
 * and a progress line on standard error. BeginReport comes first, then for each input
 * BeginFileReport, its movies and EndFileReport, and EndReport last. The text built for a movie or
 * an input goes through Put, which keeps it in a held string, prints it, or packs it into messages
 * for a parent process. A worker calls BeginWorkerReport once and EndInputReport after each input;
 * the parent puts the bytes out with PutWorkerReport. Counters in Report decide commas, blank
 * lines and the closing totals, so the order of calls matters.
 */
#include "report_posix.h"

#include "../core/director_walk.h"

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "../core/json.h"
#include "../core/movie_json.h"
#include "jobs_posix.h"
#include "terminal_text.h"
#include "version.h"

// 67108864 bytes; it counts only for kProgressAuto, and a FILE of exactly this size qualifies.
static const uint64_t kProgressThreshold = 64u << 20;  // a FILE this large shows progress
static const double kProgressInterval = 0.1;           // seconds between two drawings

// The monotonic clock does not jump when the system's time is set, so differences between two
// calls are true durations; a single value means nothing by itself.
static double Seconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

// Adds two members, key and key_hex, the second for names that JSON text cannot carry exactly. The
// key is added unescaped, so it must need no escaping. No comma is put before or after: the caller
// separates.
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

// " 550x400 24fps 120f AS3" for a movie's text line.
static std::string BriefFacts(const MovieFacts *facts) {
  // Without a header there are no measures to tell, and the movie's line simply goes without them.
  if (!facts->headerRead) return std::string();
  char width[kPixelsTextSize], height[kPixelsTextSize], rate[kFrameRateTextSize], line[96];
  FormatPixels(facts->xMax - facts->xMin, width, sizeof width);
  FormatPixels(facts->yMax - facts->yMin, height, sizeof height);
  FormatFrameRate(facts->frameRate, rate, sizeof rate);
  snprintf(line, sizeof line, " %sx%s %sfps %uf%s", width, height, rate, (unsigned)facts->frameCount,
           facts->actionScript3 ? " AS3" : "");
  return line;
}

// The report's bytes: on standard output, or in a worker, to the parent.
static void Put(Report *report, const std::string &text) {
  // A held report comes before the choice of destination, so in a worker too the inner movies'
  // text waits here and reaches the socket only once it is released.
  if (report->held) {
    *report->held += text;
    return;
  }
  if (report->parentSocket < 0) {
    fputs(text.c_str(), stdout);
    return;
  }
  // Small texts gather until they reach kReportPieceSize, then go as one message, which may be
  // larger than that size. What remains below it is sent off by EndInputReport.
  report->unsent += text;
  if (report->unsent.size() < kReportPieceSize) return;
  AddMessage(&report->outbox, kReportPiece, 0, report->unsent);
  report->unsent.clear();
  SendToParent(report->parentSocket, &report->outbox);
}

// Blanks the line with as many spaces as were ever drawn on it, between two carriage returns, so
// that the next text starts at the left edge. Width 0 means nothing is there, and nothing is
// written.
static void ClearProgress(Report *report) {
  if (report->progressWidth == 0) return;
  fprintf(stderr, "\r%*s\r", report->progressWidth, "");
  fflush(stderr);
  report->progressWidth = 0;
}

// Resets every field, then sets those that are not zero. The socket must be -1 before Put is
// called, since 0 would be taken for a worker's socket. Only the pointer to settings is kept, so
// they must outlive the report.
void BeginReport(Report *report, const Settings *settings, int fileCount) {
  *report = Report();
  report->settings = settings;
  report->fileCount = fileCount;
  report->stdoutIsTerminal = isatty(1);
  report->parentSocket = -1;
  if (settings->json && !settings->jsonLines)
    Put(report, "{\"program\":\"tindrel\",\"version\":\"" TINDREL_DOTTED_VERSION "\",\"files\":[");
}

void BeginFileReport(Report *report, const char *path, const char *member, int sizeKnown, uint64_t size) {
  const Settings *settings = report->settings;
  // Counted in text reports too, but only the JSON document uses it, for the comma between two
  // FILEs.
  int first = report->filesBegun++ == 0;
  report->path = path;
  report->member = member ? member : "";
  report->size = size;
  report->sizeKnown = sizeKnown;
  report->moviesOfFile = 0;
  report->fileOpened = sizeKnown;
  // kProgressOn wins over quiet and JSON and asks neither size nor terminal; the automatic choice
  // needs all of its conditions, among them a terminal on standard error. A FILE that could not be
  // opened has no progress line either way.
  report->progressOn = sizeKnown && (settings->progress == kProgressOn ||
                                     (settings->progress == kProgressAuto && !settings->quiet &&
                                      !settings->json && size >= kProgressThreshold && isatty(2)));
  report->progressDone = 0;
  report->progressSize = size;
  report->progressStarted = Seconds();
  report->progressDrawn = report->progressStarted - kProgressInterval;  // the first block draws it
  if (settings->jsonLines) {
    // Its line comes at its end, with what is known of it then.
  } else if (settings->json) {
    // The object and its "movies" array are left open here; ReportMovieAs fills the array and
    // EndFileReport closes both, so each call needs its EndFileReport.
    std::string out = first ? "{" : ",{";
    AppendPath(&out, "path", path);
    out += ",";
    AppendPath(&out, "member", member);
    if (sizeKnown) out += ",\"size\":" + std::to_string(size);
    else out += ",\"size\":null";
    out += ",\"movies\":[";
    Put(report, out);
  } else if (!settings->quiet && sizeKnown &&
             (report->fileCount > 1 || settings->recursive || settings->archives || member)) {
    // A terminal gets the name quoted; a script reading the report, its exact bytes.
    std::string shown = report->stdoutIsTerminal ? TerminalText(path) : std::string(path);
    if (member) shown += " (" + (report->stdoutIsTerminal ? TerminalText(member) : std::string(member)) + ")";
    // The empty line stands only between two headings: the first has none, and a worker's first
    // gets it from PutWorkerReport.
    Put(report, std::string(report->headingsShown++ ? "\n" : "") + "==> " + shown + " <==\n");
  }
}

// A movie's JSON members, without the braces.
static void AppendMovieMembers(std::string *out, const FoundMovie *movie, const MovieFile *file,
                               const MoviePlace *place) {
  AppendMovieJson(out, movie, place);
  *out += ",";
  // The path is told whether or not the file was written; "written" tells which.
  AppendPath(out, "output", file->outputPath);
  *out += file->written ? ",\"written\":true" : ",\"written\":false";
  *out += ",\"not_written_because\":";
  AppendJsonText(out, file->whyNotWritten);
  *out += ",";
  AppendPath(out, "duplicate_of", file->duplicateOf);
  AppendMovieFactsJson(out, movie);
  AppendMovieLoadsJson(out, file->loads, file->loadsCut);
}

// For JSON Lines: the current file's path and member, the members that
// begin each of its lines.
static void AppendFileNames(std::string *out, const Report *report) {
  AppendPath(out, "path", report->path.c_str());
  *out += ",";
  // BeginFileReport stores a missing member as an empty string, which turns back into none here.
  AppendPath(out, "member", report->member.empty() ? nullptr : report->member.c_str());
}

// The movie's report; first: it is its FILE's first movie.
static void ReportMovieAs(Report *report, const FoundMovie *movie, const MovieFile *file, const MoviePlace *place,
                          int first) {
  const Settings *settings = report->settings;
  // Counts movies told in this process. Those told by workers are counted in the parent from their
  // lines, by CountLine.
  ++report->movieCount;
  if (settings->jsonLines) {
    std::string out = "{\"type\":\"movie\",";
    AppendFileNames(&out, report);
    out += ",";
    AppendMovieMembers(&out, movie, file, place);
    out += "}\n";
    Put(report, out);
  } else if (settings->json) {
    std::string out = first ? "{" : ",{";
    AppendMovieMembers(&out, movie, file, place);
    out += "}";
    Put(report, out);
  } else if (!settings->quiet) {
    // The progress line may share the terminal with this output, so it is wiped before the movie's
    // line is written.
    ClearProgress(report);
    // An encrypted movie says so, checked or not: it is known by its signature alone.
    int stateShown = settings->check || movie->state == kStateEncrypted;
    const char *state = stateShown ? MovieStateName(movie->state) : nullptr;
    std::string facts;
    // Only these two states have facts worth showing; a movie in another state goes without size,
    // rate and frame count.
    if (movie->state == kStateComplete || movie->state == kStatePlayable) facts = BriefFacts(&movie->facts);
    std::string duplicate;
    if (file->duplicateOf)
      duplicate = " same as " + (report->stdoutIsTerminal ? TerminalText(file->duplicateOf) : file->duplicateOf);
    // A movie inside another: its id, its place in the FILE where it has
    // one, and its place in the outer movie's bytes.
    std::string where;
    // Used twice: first for the movie's place, which is copied into where, then for version and
    // state. The copy must come before the second use.
    char line[96];
    if (place && !place->inside.empty()) {
      where = place->id;
      if (place->hasFileOffset) {
        snprintf(line, sizeof line, " ofs=%" PRIx64, place->fileOffset);
        where += line;
      }
      snprintf(line, sizeof line, " in %s at=%" PRIx64, place->inside.c_str(), place->innerOffset);
      where += line;
    } else if (place && place->director && !place->hasFileOffset) {  // an Afterburner member's, inflated
      snprintf(line, sizeof line, "%" PRIu64 " at=%" PRIx64, movie->number, movie->offset);
      where = line;
    } else if (place && !place->contentEncoding.empty()) {  // a cache entry's body, decoded
      snprintf(line, sizeof line, "%" PRIu64 " in %s body at=%" PRIx64, movie->number, place->contentEncoding.c_str(),
               movie->offset);
      where = line;
    } else {
      // The plain case, a movie lying directly in its FILE. Offsets are hexadecimal without a
      // prefix: movie 3 at byte 4096 gives "3 ofs=1000".
      snprintf(line, sizeof line, "%" PRIu64 " ofs=%" PRIx64, movie->number, movie->offset);
      where = line;
    }
    // With a version of 9 and no check this gives " ver=9"; with the check but no name for the
    // state, " ver=9 unchecked".
    snprintf(line, sizeof line, " ver=%d%s%s", movie->start.version, stateShown ? " " : "",
             stateShown ? (state ? state : "unchecked") : "");
    std::string name;
    // Quoted even when standard output is no terminal, unlike the paths in headings and
    // duplicates, because this text comes from the input and not from the file system.
    if (place && !place->name.empty()) name = " \"" + TerminalText(place->name.c_str()) + "\"";
    // A Director file's Flash cast member: which, and where the file is.
    std::string member;
    if (place && place->director) {
      const DirectorMovie *director = place->director;
      char text[80];
      snprintf(text, sizeof text, " member %" PRIu32 " of %s at ofs=%" PRIx64, director->memberNumber, director->codec,
               director->containerOffset);
      member = text;
      if (!director->fileName.empty()) member += " (" + TerminalText(director->fileName.c_str()) + ")";
    }
    std::string holds;
    if (place && !place->holds.empty()) holds = " holds " + std::to_string(place->holds.size());
    std::string from;
    if (place && !place->sourceUrl.empty()) from = " from " + TerminalText(place->sourceUrl.c_str());
    std::string loads = LoadsBrief(file->loads, file->loadsCut);
    if (!loads.empty()) loads = " " + loads;
    // Each optional part brings its own leading space, so an absent one leaves no gap in the line.
    Put(report, where + line + facts + (movie->main ? " main" : "") + member + name + holds + loads + duplicate +
                    from + "\n");
  }
}

void ReportMovie(Report *report, const FoundMovie *movie, const MovieFile *file, const MoviePlace *place) {
  // The counter is raised as it is read, so just one movie of a FILE counts as first and goes
  // without a comma in the JSON array.
  ReportMovieAs(report, movie, file, place, report->moviesOfFile++ == 0);
}

// Holds can be nested: each remembers the one before it, so they must be released in reverse
// order. The report points into held, which must stay in place until then.
void HoldReport(Report *report, HeldReport *held) {
  held->before = report->held;
  held->movieFirst = report->moviesOfFile++ == 0;  // its place comes before theirs
  report->held = &held->text;
}

void ReleaseReport(Report *report, HeldReport *held, const FoundMovie *movie, const MovieFile *file,
                   const MoviePlace *place) {
  // The earlier destination must be back before the movie is told, or its line would land in the
  // very text that is to follow it. The inner movies' JSON objects already begin with commas,
  // since HoldReport took the first place for the outer movie.
  report->held = held->before;
  ReportMovieAs(report, movie, file, place, held->movieFirst);
  if (!held->text.empty()) Put(report, held->text);
}

// A saved game's members: "host", "movie_path" and "name", with their
// "_hex" forms.
static void AppendSaveMembers(std::string *out, const FlashSave *save) {
  const std::string *fields[] = {&save->host, &save->moviePath, &save->name};
  const char *keys[] = {"host", "movie_path", "name"};
  for (int i = 0; i < 3; ++i) {
    *out += i ? ",\"" : "\"";
    *out += keys[i];
    *out += "\":";
    // An empty host or movie path means it is not known and becomes null. The name, at index 2, is
    // written as a string even when empty.
    if (fields[i]->empty() && i < 2) *out += "null";
    else AppendJsonString(out, fields[i]->data(), fields[i]->size());
    *out += ",\"";
    *out += keys[i];
    *out += "_hex\":";
    AppendJsonHexUnlessUtf8(out, fields[i]->data(), fields[i]->size());
  }
}

void EndFileReport(Report *report, const FileSummary *summary) {
  const Settings *settings = report->settings;
  const MainMovie *main = &summary->main;
  ClearProgress(report);
  ++report->fileCountDone;
  // The save's line goes out before the FILE's own line, which thus closes what is told of this
  // input.
  if (settings->jsonLines && summary->save) {
    std::string out = "{\"type\":\"save\",";
    AppendFileNames(&out, report);
    out += ",";
    AppendSaveMembers(&out, summary->save);
    out += "}\n";
    Put(report, out);
  }
  // Serves both JSON forms, since json is set along with jsonLines. They differ in how the object
  // begins and ends and in where the save is told.
  if (settings->json) {
    std::string out;
    if (settings->jsonLines) {
      out = "{\"type\":\"file\",";
      AppendFileNames(&out, report);
      out += ",\"size\":";
      out += report->sizeKnown ? std::to_string(report->size) : "null";
      out += ",";
    } else {
      // Closes the "movies" array that BeginFileReport opened.
      out = "],";
    }
    out += "\"found\":" + std::to_string(summary->movieCount) + ",\"error\":";
    AppendJsonText(&out, summary->error);
    out += ",\"notes\":[";
    for (size_t i = 0; i < summary->notes.size(); ++i) {
      if (i) out += ",";
      AppendJsonText(&out, summary->notes[i].c_str());
    }
    out += "]";
    out += ",\"main\":";
    // Number 0 stands for no main movie.
    out += main->number ? std::to_string(main->number) : "null";
    out += ",\"main_by\":";
    AppendJsonText(&out, main->by);
    if (!settings->jsonLines) {  // there, a line of its own
      out += ",\"save\":";
      if (summary->save) {
        out += "{";
        AppendSaveMembers(&out, summary->save);
        out += "}";
      } else {
        out += "null";
      }
    }
    // These members appear only with --main, and "bundle" only with --bundle; without the option
    // the key is absent, not null.
    if (settings->mainOnly) {
      out += ",";
      AppendPath(&out, "main_output", main->outputPath);
      out += main->written ? ",\"main_written\":true" : ",\"main_written\":false";
      out += ",\"main_not_written_because\":";
      AppendJsonText(&out, main->whyNotWritten);
    }
    if (settings->bundle) {
      out += ",";
      AppendPath(&out, "bundle", main->bundle.empty() ? nullptr : main->bundle.c_str());
    }
    out += settings->jsonLines ? "}\n" : "}";
    // An input that could not be opened gets no count in the text report.
    Put(report, out);
  } else if (!settings->quiet && report->fileOpened) {
    std::string out = "\nfound " + std::to_string(summary->movieCount) + " SWF files\n";
    // A dry run leaves out both of these lines, as it writes no movies anyway.
    if (summary->damagedKeptBack && !settings->dryRun)
      out += "not written: " + std::to_string(summary->damagedKeptBack) + " damaged (--keep-damaged writes them)\n";
    if (summary->encryptedKeptBack && !settings->dryRun)
      out += "not written: " + std::to_string(summary->encryptedKeptBack) + " encrypted (--keep-damaged writes them)\n";
    for (const std::string &note : summary->notes) out += "note: " + note + "\n";
    if (summary->save) {
      const FlashSave *save = summary->save;
      out += "save: " + TerminalText(save->name.c_str());
      if (!save->host.empty())
        out += " of " + TerminalText((save->host + (save->moviePath.empty() ? "" : "/" + save->moviePath)).c_str());
      out += "\n";
    }
    // The trailer's movie is marked on its line; with --main, one chosen by
    // size is told once it is known.
    if (settings->mainOnly && main->outputPath && main->by && main->by[0] == 's')
      out += "main movie: " + std::to_string(main->number) + ", the largest complete one\n";
    // The reason is told apart by its first letter alone, 's' for size and 'd' for the descriptor.
    // A new value of main->by that begins with either letter would get that line too.
    if (settings->mainOnly && main->outputPath && main->by && main->by[0] == 'd')
      out += "main movie: " + std::to_string(main->number) + ", as its AIR descriptor names it\n";
    if (!main->bundle.empty())
      out += "bundle: " + (report->stdoutIsTerminal ? TerminalText(main->bundle.c_str()) : main->bundle) + "\n";
    Put(report, out);
  }
}

// Clears what the report may carry over from the parent: bytes not sent, and counters that would
// make the first input begin with a comma or an empty line. That separator is the parent's to add,
// as only it knows the final order.
void BeginWorkerReport(Report *report, int socket) {
  report->parentSocket = socket;
  report->unsent.clear();
  report->outbox.clear();
  report->filesBegun = 0;
  report->headingsShown = 0;
  report->progressWidth = 0;  // the parent's line is the parent's to clear
}

// The rest of the report travels in the closing message itself, which is added even when there is
// none, so the parent learns the outcome of every input. Small reports may stay in outbox until a
// later send.
void EndInputReport(Report *report, int ok) {
  AddMessage(&report->outbox, kInputDone, ok, report->unsent);
  report->unsent.clear();
  if (report->outbox.size() >= kReportPieceSize) SendToParent(report->parentSocket, &report->outbox);
  // Makes the next input's report begin as a first one again, as PutWorkerReport expects.
  report->filesBegun = 0;
  report->headingsShown = 0;
}

void PutWorkerReport(Report *report, const char *bytes, size_t count, int first, LineHead *head) {
  const Settings *settings = report->settings;
  // Written as the first, it lacks what comes between two: a JSON
  // object's comma, or the empty line before a heading (a text report
  // that is not empty begins with its heading).
  if (first && count > 0 && !settings->jsonLines) {
    // For three JSON reports the counter reads 0, 1 and 2, so commas come before the second and
    // third. An empty report neither counts nor gets a separator.
    int before = settings->json ? report->filesBegun++ : report->headingsShown++;
    if (before) fputs(settings->json ? "," : "\n", stdout);
  }
  // A piece is counted bytes without a terminator and may end in the middle of a line.
  fwrite(bytes, 1, count, stdout);
  if (settings->jsonLines) CountReportLines(report, bytes, count, head);
}

void ReportFailure(Report *report, const char *path, const char *reason) {
  ReportMemberFailure(report, path, nullptr, reason);
}

void ReportMemberFailure(Report *report, const char *path, const char *member, const char *reason) {
  // The failure goes to standard error, where the progress line is, so that line must be gone
  // first.
  ClearProgress(report);
  ++report->failureCount;
  std::string shown = member ? std::string(path) + " (" + member + ")" : std::string(path);
  if (report->settings->jsonLines) {  // in the stream too, where it happened
    std::string out = "{\"type\":\"failure\",";
    AppendPath(&out, "path", path);
    if (member) {
      out += ",";
      AppendPath(&out, "member", member);
    }
    out += ",\"reason\":";
    AppendJsonText(&out, reason);
    out += "}\n";
    // In a worker this object travels to the parent, which counts it there, while the line on
    // standard error below is written by the worker itself.
    Put(report, out);
  }
  if (report->parentSocket < 0) fflush(stdout);  // so that a terminal shows the report and the failures in order
  fprintf(stderr, "tindrel: %s: %s\n", TerminalText(shown.c_str()).c_str(), reason);
}

// What a JSON Lines line is, by its first bytes.
static void CountLine(Report *report, const LineHead *head) {
  static const char kMovie[] = "{\"type\":\"movie\"", kFile[] = "{\"type\":\"file\"",
                    kFailure[] = "{\"type\":\"failure\"";
  // The length test comes first, so that bytes left from an earlier, longer line are not compared.
  // Each pattern includes the closing quote, so a longer type with the same beginning does not
  // match. Save lines match none and are not counted.
  if (head->length >= sizeof kMovie - 1 && memcmp(head->bytes, kMovie, sizeof kMovie - 1) == 0) ++report->movieCount;
  if (head->length >= sizeof kFile - 1 && memcmp(head->bytes, kFile, sizeof kFile - 1) == 0) ++report->fileCountDone;
  if (head->length >= sizeof kFailure - 1 && memcmp(head->bytes, kFailure, sizeof kFailure - 1) == 0)
    ++report->failureCount;
}

// Counts each line once, though a piece may break off anywhere, by collecting its first 20 bytes
// in head. A line of 300 bytes is judged at its 20th, and the other 280 are passed over. The same
// head must be given for successive pieces of one report, in order.
void CountReportLines(Report *report, const char *bytes, size_t count, LineHead *head) {
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] == '\n') {
      // A line shorter than the buffer is judged here at its end; one that filled it was judged
      // already and would otherwise count twice.
      if (head->length < sizeof head->bytes) CountLine(report, head);
      head->length = 0;
      continue;
    }
    if (head->length < sizeof head->bytes) {
      head->bytes[head->length++] = bytes[i];
      if (head->length == sizeof head->bytes) CountLine(report, head);  // enough to tell
    }
  }
}

// 1 when the progress line is on and due to be drawn again.
static int ProgressDue(Report *report) {
  // A result of 1 also records the time as drawn, so the caller must then draw. After a drawing at
  // 5.00 s, a call at 5.06 gives 0 and one at 5.12 gives 1.
  if (!report->progressOn) return 0;
  double now = Seconds();
  if (now - report->progressDrawn < kProgressInterval) return 0;
  report->progressDrawn = now;
  return 1;
}

// "tindrel: PATH:  37% " and what is going on, over the line drawn before.
static void DrawProgress(Report *report, const char *path, const char *activity) {
  uint64_t done = report->progressDone, size = report->progressSize;
  // Rounded down: 150 of 400 bytes shows 37%. An empty FILE shows 100%, which also avoids dividing
  // by zero.
  int percent = size ? (int)(done * 100 / size) : 100;
  // Report text still in the buffer must reach the terminal before the line drawn after it.
  fflush(stdout);
  // The carriage return is in fprintf's count but takes no column, hence the 1 taken off.
  int width = fprintf(stderr, "\rtindrel: %s: %3d%% %s", TerminalText(path).c_str(), percent, activity) - 1;
  // A shorter text leaves the old one's tail showing: after 50 characters, a text of 44 is
  // followed by 6 spaces. The width kept is the largest so far, so ClearProgress wipes the whole
  // line.
  if (width < report->progressWidth) fprintf(stderr, "%*s", report->progressWidth - width, "");
  if (width > report->progressWidth) report->progressWidth = width;
  fflush(stderr);
}

void ShowProgress(Report *report, const char *path, uint64_t done, uint64_t size) {
  // Stored even when nothing is drawn, because ShowCheckProgress draws its percentage from these
  // values.
  report->progressDone = done;
  report->progressSize = size;
  if (!ProgressDue(report)) return;
  // ProgressDue has just set progressDrawn to the present time. 300000000 bytes after 2 seconds
  // show as "150 MB/s".
  double elapsed = report->progressDrawn - report->progressStarted;
  char activity[32];
  snprintf(activity, sizeof activity, "%.0f MB/s", elapsed > 0 ? (double)done / elapsed / 1e6 : 0);
  DrawProgress(report, path, activity);
}

void ShowCollectionProgress(Report *report, const CollectionProgress *progress) {
  // Zero means not yet started, so the rate is measured from the first call.
  if (report->collectionStarted == 0) report->collectionStarted = Seconds();
  double now = Seconds();
  // Drawn at once when every input is known: the count is whole, and the
  // time left can be told.
  int allNowFound = progress->allFound && !report->collectionAllFound;
  report->collectionAllFound = progress->allFound;
  // Unlike ProgressDue, this does not ask progressOn: a caller that wants no line must not call
  // it.
  if (!allNowFound && now - report->progressDrawn < kProgressInterval) return;
  report->progressDrawn = now;
  double elapsed = now - report->collectionStarted;
  double rate = elapsed > 0 ? (double)progress->bytesDone / elapsed : 0;
  char left[32] = "";
  // Until every input is known the remainder would keep growing, so no time is told. With 2 of 6
  // GB done in 10 seconds, the rate is 200 MB/s and the line ends in ", 20 s left".
  if (progress->allFound && rate > 0)
    snprintf(left, sizeof left, ", %.0f s left", (double)(progress->bytesFound - progress->bytesDone) / rate);
  fflush(stdout);
  int width = fprintf(stderr, "\rtindrel: %" PRIu64 " of %" PRIu64 " files, %.1f of %.1f GB, %.0f MB/s%s",
                      progress->filesDone, progress->filesFound, (double)progress->bytesDone / 1e9,
                      (double)progress->bytesFound / 1e9, rate / 1e6, left) - 1;
  if (width < report->progressWidth) fprintf(stderr, "%*s", report->progressWidth - width, "");
  if (width > report->progressWidth) report->progressWidth = width;
  fflush(stderr);
}

void EndCollectionProgress(Report *report) { ClearProgress(report); }

// The percentage remains that of the scan, as ShowProgress last stored it; only the text after it
// moves while a movie is checked. Megabytes are decimal and rounded down, so 2500000 bytes show as
// 2.
void ShowCheckProgress(Report *report, const char *path, uint64_t number, uint64_t bytesRead) {
  if (!ProgressDue(report)) return;
  char activity[64];
  snprintf(activity, sizeof activity, "checking movie %" PRIu64 ": %" PRIu64 " MB read", number, bytesRead / 1000000);
  DrawProgress(report, path, activity);
}

int EndReport(Report *report, int ok) {
  // Asked before json, which is set as well in this mode; the other order would end the lines with
  // the document's brackets.
  if (report->settings->jsonLines) {
    printf("{\"type\":\"summary\",\"program\":\"tindrel\",\"version\":\"" TINDREL_DOTTED_VERSION
           "\",\"files\":%" PRIu64 ",\"movies\":%" PRIu64 ",\"failures\":%" PRIu64 ",\"ok\":%s}\n",
           report->fileCountDone, report->movieCount, report->failureCount, ok ? "true" : "false");
  } else if (report->settings->json) {
    // Closes the "files" array and the object that BeginReport opened.
    fputs("]}\n", stdout);
  }
  // Both tests are needed: ferror remembers a write that failed earlier, even when this last flush
  // succeeds.
  if (fflush(stdout) == 0 && !ferror(stdout)) return 1;
  // Saved at once, since the calls that report the failure may change errno. If it is 0, the
  // failure is told as a general input/output error.
  int error = errno;
  ReportFailure(report, "standard output", strerror(error ? error : EIO));
  return 0;
}
