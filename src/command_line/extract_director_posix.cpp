// The Flash cast members of the Director files an input holds: each
// container the scan meets is walked; a member's movie that lies in place
// is the one the scan finds at its offset, told with its member; an
// Afterburner member's is inflated into an unnamed temporary file there and
// then, and scanned as an input of its own, its movies numbered on from the
// scan's. What is told of them, and when, is the core's (director_walk.h):
// this reads their bytes and tells it.
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <unistd.h>

#include "extraction_posix.h"
#include "io_posix.h"

static void TakeDirectorMovies(Extraction *x);

void WalkDirectorFile(Extraction *x, const DirectorContainer *container) {
  if (!x->directorWalked.insert(container->offset).second) return;
  // The walk spends what the checks left of the FILE's bound of work.
  Bound work = x->bounds->work;
  work.left = x->survey.checkWorkLeft;
  DirectorWalk walk;
  StartDirectorWalk(&walk, container->offset, container->length, x->size, &work, &x->bounds->unpacked);
  uint64_t at;
  size_t count;
  while (DirectorBytesWanted(&walk, &at, &count)) {
    ssize_t got = ReadAt(x->input, walk.buffer.data(), count, x->base + at);
    GiveDirectorBytes(&walk, got > 0 ? (size_t)got : 0);
  }
  x->survey.checkWorkLeft = work.left;
  for (const DirectorFile &file : walk.files) x->directorWalked.insert(file.offset);
  for (const DirectorMovie &movie : walk.movies) {
    if (movie.compressed) x->directorCompressed.push_back(movie);
    else x->directorInPlace[movie.movieOffset] = movie;
  }
  NoteDirectorWalk(&x->directorNotes, container->offset, &walk);
  TakeDirectorMovies(x);
  std::string failure = EndOfDirectorWalk(&x->directorNotes, container->offset, &walk, x->bounds);
  if (!failure.empty()) {
    ReportInputFailure(x, failure.c_str());
    x->ok = 0;
  }
  EndDirectorWalk(&walk);
}

void FindDirectorFiles(Extraction *x, const unsigned char *block, size_t count, uint64_t at) {
  if (!WalksDirectorFiles(x->report->settings->check, x->depth, x->director != nullptr)) return;
  FeedDirectorSearch(&x->directorSearch, block, count, at);
  DirectorContainer container;
  while (NextDirectorContainer(&x->directorSearch, &container)) WalkDirectorFile(x, &container);
}

// Inflates the member's stored bytes into output, with the inflation
// started: the last result of InflateDirectorBytes (1 where the stored
// bytes ended while it went on); -1 with *error, the errno value, where
// they could not be read or written.
static int InflateMember(Extraction *x, const DirectorMovie *movie, DirectorInflation *inflation, int output,
                         unsigned char *in, size_t inSize, unsigned char *out, size_t outSize, int *error) {
  RangeReader stored = {x->input, x->base + movie->storedOffset, x->base + movie->storedOffset + movie->storedLength,
                        in, inSize, 0, 0};
  *error = 0;
  int more = 1;
  while (more > 0) {
    const unsigned char *bytes;
    size_t count, used, made;
    *error = RangeBytes(&stored, &bytes, &count);
    if (*error) return -1;
    more = InflateDirectorBytes(inflation, bytes, count, &used, out, outSize, &made);
    stored.taken += used;
    if (made && (*error = WriteAll(output, out, made)) != 0) return -1;
    if (more > 0 && used == 0 && made == 0 && count == 0) break;  // its stored bytes ended
  }
  return more;
}

// Scans length bytes of the member's payload in the inflated bytes, its
// movies numbered after the input's so far and told as the member's.
static void ScanMemberPayload(Extraction *x, const DirectorMovie *movie, uint64_t length, int inflated,
                              Buffers *buffers) {
  Extraction member = {};
  member.report = x->report;
  member.buffers = buffers;
  member.place = x->place;
  member.path = x->path;
  member.member = x->member;
  member.input = inflated;
  member.base = movie->payloadWithin;
  member.size = length;
  member.bounds = x->bounds;
  member.prefix = x->prefix;
  member.folderState = x->folderState;
  member.whyNoMoreFiles = x->whyNoMoreFiles;
  member.ok = 1;
  member.director = movie;
  member.loadsPlace = x->loadsPlace;
  StartExtractionSurvey(&member, x->survey.checkWorkLeft);
  member.survey.movieCount = x->survey.movieCount;
  int error = ScanFrom(&member, 0, member.size, nullptr);
  MainChoice ignored;
  EndSurvey(&member.survey, &ignored);
  uint64_t spent = SurveyWorkSpent(&member.survey);
  x->survey.checkWorkLeft = spent < x->survey.checkWorkLeft ? x->survey.checkWorkLeft - spent : 0;
  if (error) {
    ReportInputFailure(x, Reason(error));
    member.ok = 0;
  }
  x->survey.movieCount = member.survey.movieCount;
  x->innerFound += member.innerFound;
  x->survey.wholeMovieSeen |= member.survey.wholeMovieSeen;
  x->ok &= member.ok;
  x->folderState = member.folderState;
  x->whyNoMoreFiles = member.whyNoMoreFiles;
  x->damagedKeptBack += member.damagedKeptBack;
  x->encryptedKeptBack += member.encryptedKeptBack;
  EndInnerBuffers(&member);
}

int InDirectorStoredBytes(const Extraction *x, uint64_t offset) {
  return InDirectorMembersStoredBytes(x->directorStoredEnds, offset);
}

// The Afterburner members' movies the walk found, each inflated and told.
static void TakeDirectorMovies(Extraction *x) {
  if (x->directorCompressed.empty()) return;
  Buffers *buffers = InnerBuffersOf(x);
  if (!buffers) {
    ReportInputFailure(x, kNoMemoryForDirectorMovies);
    x->ok = 0;
    x->directorCompressed.clear();
    return;
  }
  for (const DirectorMovie &movie : x->directorCompressed) {
    if (x->bounds->unpacked.reached) break;  // told where it was reached
    KeepDirectorStoredBytes(&x->directorStoredEnds, &movie);
    int inflated = UnnamedTemporaryFile(), error = inflated < 0 ? errno : 0, result = -1;
    DirectorInflation inflation;
    if (!error && StartDirectorMovieInflation(&inflation, &movie, &x->bounds->unpacked))
      result = InflateMember(x, &movie, &inflation, inflated, buffers->copy, kCopyBlockSize, buffers->block,
                             kBlockBufferSize, &error);
    DirectorMemberTelling telling =
        TellDirectorMember(&movie, error ? nullptr : &inflation, result, error ? Reason(error) : nullptr,
                           &x->bounds->unpacked, &x->directorNotes);
    if (inflated >= 0) EndDirectorInflation(&inflation);
    if (!telling.failure.empty()) {
      ReportInputFailure(x, telling.failure.c_str());
      x->ok = 0;
    }
    if (telling.scanLength) ScanMemberPayload(x, &movie, telling.scanLength, inflated, buffers);
    if (inflated >= 0) close(inflated);
  }
  x->directorCompressed.clear();
}
