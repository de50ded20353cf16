#include "movie_survey.h"

#include <stdio.h>
#include <string.h>

#include "projector_trailer.h"

uint64_t BoundFor(uint64_t size, uint64_t perByte, uint64_t allowance) {
  if (size > (UINT64_MAX - allowance) / perByte) return UINT64_MAX;
  return size * perByte + allowance;
}

void StartSurvey(Survey *survey, uint64_t inputSize, int check, const unsigned char *tail, uint32_t tailSize,
                 const SurveyBuffers *buffers) {
  StartSurveyWithWork(survey, inputSize, check, tail, tailSize, buffers,
                      BoundFor(inputSize, kCheckWorkPerByte, kCheckWorkAllowance));
}

uint64_t SurveyWorkSpent(const Survey *survey) { return survey->checkWorkGiven - survey->checkWorkLeft; }

void StartSurveyWithWork(Survey *survey, uint64_t inputSize, int check, const unsigned char *tail,
                         uint32_t tailSize, const SurveyBuffers *buffers, uint64_t workLeft) {
  memset(survey, 0, sizeof *survey);
  survey->inputSize = inputSize;
  survey->check = check;
  survey->buffers = *buffers;
  survey->checkWorkGiven = survey->checkWorkLeft = workLeft;
  survey->hasTrailer = tailSize > 0 && ReadProjectorTrailer(tail, tailSize, inputSize, &survey->trailerOffset,
                                                            &survey->trailerLength);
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
  if (survey->hasTrailer && movie->offset == survey->trailerOffset) {
    // The projector's own movie is what its trailer says, to the byte.
    movie->main = 1;
    if (movie->storedLength != survey->trailerLength) movie->hasSha256 = 0;  // not of these bytes
    movie->storedLength = movie->start.writeLength = survey->trailerLength;
    main->number = movie->number;
    main->by = "trailer";
    main->offset = movie->offset;
    main->length = movie->storedLength;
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
