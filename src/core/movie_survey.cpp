#include "movie_survey.h"

#include <stdio.h>
#include <string.h>

#include "projector_trailer.h"

uint64_t BoundFor(uint64_t size, uint64_t perByte, uint64_t allowance) {
  if (size > (UINT64_MAX - allowance) / perByte) return UINT64_MAX;
  return size * perByte + allowance;
}

void StartSurvey(Survey *survey, uint64_t inputSize, int check, const SurveyBuffers *buffers) {
  memset(survey, 0, sizeof *survey);
  survey->inputSize = inputSize;
  survey->check = check;
  survey->buffers = *buffers;
  survey->checkWorkLeft = BoundFor(inputSize, kCheckWorkPerByte, kCheckWorkAllowance);
}

// Where the projector may say where its own movie is, in the order read.
enum { kReadTrailer, kReadElfHeader, kReadProjectorHeader, kReadNothingMore };

int ProjectorBytesWanted(const Survey *survey, uint64_t *at, size_t *count) {
  uint64_t size = survey->inputSize;
  switch (survey->projectorStep) {
    case kReadTrailer:
      *count = size < kTrailerReadSize ? (size_t)size : (size_t)kTrailerReadSize;
      *at = size - *count;
      break;
    case kReadElfHeader:
      *count = size < kElfHeaderReadSize ? (size_t)size : (size_t)kElfHeaderReadSize;
      *at = 0;
      break;
    case kReadProjectorHeader:
      *count = survey->headerPlace.size;
      *at = survey->headerPlace.at;
      break;
    default:
      return 0;
  }
  return *count > 0;
}

void GiveProjectorBytes(Survey *survey, size_t got) {
  uint64_t at;
  size_t count;
  if (!ProjectorBytesWanted(survey, &at, &count)) return;
  const unsigned char *bytes = survey->buffers.piece;
  int whole = got == count;
  uint64_t offset, length;
  switch (survey->projectorStep) {
    case kReadTrailer:
      if (whole && ReadProjectorTrailer(bytes, (uint32_t)count, survey->inputSize, &offset, &length)) {
        survey->ownMovieBy = "trailer";
        survey->ownMovieOffset = offset;
        survey->ownMovieLength = length;
      }
      survey->projectorStep = kReadElfHeader;
      break;
    case kReadElfHeader:
      whole = whole && FindProjectorHeader(bytes, (uint32_t)count, survey->inputSize, &survey->headerPlace);
      survey->projectorStep = whole ? kReadProjectorHeader : kReadNothingMore;
      break;
    default:
      // A length and marker found where the ELF file's own fields point
      // win over a trailer that the movie's last bytes only happen to make.
      if (whole && ReadProjectorHeader(&survey->headerPlace, bytes, survey->inputSize, &offset, &length)) {
        survey->ownMovieBy = "header";
        survey->ownMovieOffset = offset;
        survey->ownMovieLength = length;
      }
      survey->projectorStep = kReadNothingMore;
      break;
  }
}

void BeginSurveyedMovie(Survey *survey, uint64_t offset, const MovieStart *start, const unsigned char *header,
                        FoundMovie *movie) {
  memset(movie, 0, sizeof *movie);
  movie->number = ++survey->movieCount;
  movie->offset = offset;
  memcpy(movie->signature, header, sizeof movie->signature);
  movie->start = *start;
  movie->runsPastEnd = (uint64_t)start->fileLength > start->writeLength;
  survey->movie = movie;
  survey->checking = 0;
  if (!survey->check) return;
  if (survey->checkWorkLeft == 0) {
    movie->stateDetail = kCheckWorkBoundReached;
    return;
  }
  StartMovieCheck(&survey->movieCheck, start, survey->inputSize - offset, survey->buffers.decoded,
                  survey->buffers.metadata);
  survey->movieCheck.workLimit = survey->checkWorkLeft;
  survey->checking = 1;
  survey->fed = 0;
  survey->hashed = 0;
  survey->lastPiece = 0;
  sha256_init(&survey->hash);
}

int MovieBytesWanted(const Survey *survey, uint64_t *at, size_t *count) {
  if (!survey->checking || survey->fed >= survey->movieCheck.limit) return 0;
  uint64_t left = survey->movieCheck.limit - survey->fed;
  size_t chunk = survey->fed == 0 ? (size_t)kSurveyFirstPiece : survey->buffers.pieceSize;
  *at = survey->movie->offset + survey->fed;
  *count = left < chunk ? (size_t)left : chunk;
  return 1;
}

void GiveMovieBytes(Survey *survey, size_t got) {
  if (got == 0) {
    survey->checking = 0;
    return;
  }
  const unsigned char *piece = survey->buffers.piece;
  survey->fed += got;
  if (!FeedMovieCheck(&survey->movieCheck, piece, got)) {
    survey->lastPiece = got;
    survey->checking = 0;
    return;
  }
  // The SHA-256 of what the movie stores, from the bytes the check reads:
  // each piece it wanted more after, then of the last what the movie holds.
  sha256_update(&survey->hash, got, piece);
  survey->hashed += got;
}

// After the check: the state and what it found.
static int EndCheck(Survey *survey, FoundMovie *movie) {
  MovieCheck *check = &survey->movieCheck;
  movie->state = FinishMovieCheck(check, survey->fed == survey->inputSize - movie->offset, &movie->storedLength);
  movie->stateDetail = check->detail;
  movie->facts = check->facts;
  uint64_t stored = movie->storedLength;
  if (stored > survey->hashed && stored - survey->hashed <= survey->lastPiece) {
    sha256_update(&survey->hash, (size_t)(stored - survey->hashed), survey->buffers.piece);
    survey->hashed = stored;
  }
  if (stored && survey->hashed == stored) {
    sha256_digest(&survey->hash, sizeof movie->sha256, movie->sha256);
    movie->hasSha256 = 1;
  }
  uint64_t work = MovieCheckWork(check);
  int spent = check->workSpent || work >= survey->checkWorkLeft;
  survey->checkWorkLeft = spent ? 0 : survey->checkWorkLeft - work;
  if (spent) survey->firstUncheckedByBound = check->workSpent ? movie->number : movie->number + 1;
  return spent;
}

int EndSurveyedMovie(Survey *survey) {
  FoundMovie *movie = survey->movie;
  int boundReached = 0;
  if (survey->check && movie->stateDetail != kCheckWorkBoundReached) boundReached = EndCheck(survey, movie);
  survey->checking = 0;
  // A movie whose stored length the check found is written as exactly its
  // stored bytes: for "CWS", not what follows its zlib stream in the input.
  if (movie->storedLength) movie->start.writeLength = movie->storedLength;
  if (movie->storedLength || !survey->check) survey->wholeMovieSeen = 1;
  MainChoice *main = &survey->main;
  if (survey->ownMovieBy && movie->offset == survey->ownMovieOffset) {
    // The projector's own movie is what its trailer or header says, to the byte.
    movie->main = 1;
    if (movie->storedLength != survey->ownMovieLength) movie->hasSha256 = 0;  // not of these bytes
    movie->storedLength = movie->start.writeLength = survey->ownMovieLength;
    main->number = movie->number;
    main->by = survey->ownMovieBy;
    main->named = 1;
    main->offset = movie->offset;
    main->length = movie->storedLength;
  } else if (survey->inputIsMain && movie->offset == 0) {
    movie->main = 1;  // whatever its state: the projector plays these bytes
    main->number = movie->number;
    main->by = "app";
    main->named = 1;
    main->offset = 0;
    main->length = movie->start.writeLength;
  } else if (!main->by && movie->state == kStateComplete && movie->storedLength > main->length) {
    main->number = movie->number;  // the largest complete one so far
    main->offset = movie->offset;
    main->length = movie->storedLength;
  }
  survey->movie = nullptr;
  return boundReached;
}

void EndSurvey(Survey *survey, MainChoice *main) {
  if (!survey->main.by && survey->main.number) survey->main.by = "size";
  *main = survey->main;
}

int MovieFileName(uint64_t number, char *out) {
  if (number > 0xFFFFFFFFu) return 0;
  snprintf(out, kMovieNameLength + 1, TINDREL_MOVIE_NAME_FORMAT, (unsigned)number);
  return 1;
}
