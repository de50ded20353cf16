// The movies inside a movie: its bytes, in place or decoded into an unnamed
// temporary file, scanned as an input of their own whose movies are told
// as inside it.
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include "extraction_posix.h"
#include "io_posix.h"

Buffers *InnerBuffersOf(Extraction *x) {
  if (x->innerBuffersState == 0) {
    Buffers *buffers = &x->innerBuffers;
    void *block = nullptr;
    *buffers = {};
    if (posix_memalign(&block, kCacheLineSize, kBlockBufferSize) == 0) buffers->block = (unsigned char *)block;
    buffers->copy = (unsigned char *)malloc(kCopyBlockSize);
    buffers->decoded = (unsigned char *)malloc(kDecodeBufferSize);
    buffers->metadata = (char *)malloc(kMetadataLimit);
    x->innerBuffersState = buffers->block && buffers->copy && buffers->decoded && buffers->metadata ? 1 : -1;
  }
  return x->innerBuffersState > 0 ? &x->innerBuffers : nullptr;
}

void EndInnerBuffers(Extraction *x) {
  if (x->innerBuffersState == 0) return;
  free(x->innerBuffers.block);
  free(x->innerBuffers.copy);
  free(x->innerBuffers.decoded);
  free(x->innerBuffers.metadata);
  x->innerBuffersState = 0;
}

// Decodes the compressed movie into output, at most limit bytes: 0 and
// *size set, or the errno value of the failure (kInputEnded when its bytes
// ended before they were read).
static int DecodeInto(Extraction *x, const FoundMovie *movie, int output, uint64_t limit, Buffers *buffers,
                      uint64_t *size) {
  unsigned char header[kLzmaHeaderSize];
  size_t headerSize = movie->start.kind == 'Z' ? kLzmaHeaderSize : kMovieHeaderSize;
  uint64_t from = x->base + movie->offset;
  ssize_t got = ReadAt(x->input, header, headerSize, from);
  if (got < 0) return errno;
  if ((size_t)got != headerSize) return kInputEnded;
  MovieDecoding decoding;
  if (!StartMovieDecoding(&decoding, &movie->start, header, limit)) {
    EndMovieDecoding(&decoding);
    return ENOMEM;
  }
  RangeReader stored = {x->input,      from + headerSize, from + movie->start.writeLength,
                        buffers->copy, kCopyBlockSize,    0,
                        0};
  int error = 0, more = 1;
  while (more && !error) {
    const unsigned char *in;
    size_t count, used, made;
    error = RangeBytes(&stored, &in, &count);
    if (error) break;
    more = DecodeMovie(&decoding, in, count, &used, buffers->block, kBlockBufferSize, &made);
    stored.taken += used;
    if (made) error = WriteAll(output, buffers->block, made);
  }
  *size = decoding.made;
  EndMovieDecoding(&decoding);
  return error;
}

// Searches the movie, found and told at place, for the movies inside it,
// with the rules of a file: the movies found are told as inside it, and
// place->holds gets their ids.
void SearchInside(Extraction *x, const FoundMovie *movie, MoviePlace *place) {
  Bound *work = &x->bounds->work;
  uint64_t *workLeft = &x->survey.checkWorkLeft;  // the FILE's, as its checks have spent it so far
  Buffers *buffers = InnerBuffersOf(x);
  Extraction inner = {};
  if (!buffers) {
    ReportInputFailure(x, "no memory to search a movie for the movies inside it");
    x->ok = 0;
    return;
  }
  int decoded = -1;
  inner.input = x->input;
  if (movie->start.kind == 'F') {
    inner.base = x->base + movie->offset;
    inner.size = movie->start.writeLength;
    inner.inPlace = place->hasFileOffset;
    inner.fileBase = place->fileOffset;
  } else {
    decoded = UnnamedTemporaryFile();
    // One byte past what is left tells a bound reached.
    uint64_t limit = *workLeft < kLongestBody ? *workLeft + 1 : kLongestBody;
    int error = decoded < 0 ? errno : DecodeInto(x, movie, decoded, limit, buffers, &inner.size);
    if (error) {
      std::string reason = "movie " + place->id + " could not be searched for the movies inside it: " + Reason(error);
      ReportInputFailure(x, reason.c_str());
      x->ok = 0;
      inner.size = 0;
    }
    inner.input = decoded;
  }
  // Its bytes are read once more, or decoded: that is work too.
  if (inner.size > *workLeft || work->reached) {
    if (!work->reached) {
      std::string reason = "its checks reached their bound of work (see tindrel(1)): movie " + place->id +
                           " is not searched for the movies inside it, nor are the later ones";
      ReportInputFailure(x, reason.c_str());
      x->ok = 0;
      work->reached = 1;
    }
    inner.size = 0;
  }
  *workLeft -= inner.size;
  if (inner.size > 1) {
    inner.report = x->report;
    inner.buffers = buffers;
    inner.place = x->place;
    inner.path = x->path;
    inner.member = x->member;
    inner.bounds = x->bounds;
    inner.prefix = x->prefix;
    inner.folderState = x->folderState;
    inner.whyNoMoreFiles = x->whyNoMoreFiles;
    inner.ok = 1;
    inner.depth = x->depth + 1;
    inner.outerId = place->id;
    inner.outerParts = &x->parts;
    inner.loadsPlace = x->loadsPlace;
    StartExtractionSurvey(&inner, *workLeft);
    int error = ScanFrom(&inner, 1, inner.size, nullptr);  // its first byte is the outer movie's own start
    MainChoice ignored;
    EndSurvey(&inner.survey, &ignored);
    uint64_t spent = SurveyWorkSpent(&inner.survey);
    *workLeft = spent < *workLeft ? *workLeft - spent : 0;
    if (error) {
      ReportInputFailure(&inner, Reason(error));
      inner.ok = 0;
    }
    place->holds = inner.ids;
    x->innerFound += inner.ids.size() + inner.innerFound;
    x->ok &= inner.ok;
    x->folderState = inner.folderState;
    x->whyNoMoreFiles = inner.whyNoMoreFiles;
    x->damagedKeptBack += inner.damagedKeptBack;
  }
  if (decoded >= 0) close(decoded);
  EndInnerBuffers(&inner);
}

