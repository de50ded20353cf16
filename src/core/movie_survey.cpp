#include "movie_survey.h"

#include <stdio.h>
#include <string.h>

#include "projector_trailer.h"

uint64_t BoundFor(uint64_t size, uint64_t perByte, uint64_t allowance) {
  // Dividing first keeps the test itself from wrapping; perByte must not be 0. A size of 1000 with
  // 16 per byte and an allowance of 500 gives 16500.
  if (size > (UINT64_MAX - allowance) / perByte) return UINT64_MAX;
  return size * perByte + allowance;
}

Bound CheckWorkBoundFor(uint64_t size) { return FreshBound(BoundFor(size, kCheckWorkPerByte, kCheckWorkAllowance)); }

void StartSurvey(Survey *survey, uint64_t inputSize, int check, const SurveyBuffers *buffers) {
  StartSurveyWithWork(survey, inputSize, check, buffers, CheckWorkBoundFor(inputSize).limit);
}

uint64_t SurveyWorkSpent(const Survey *survey) { return survey->checkWorkGiven - survey->checkWorkLeft; }

void StartSurveyWithWork(Survey *survey, uint64_t inputSize, int check, const SurveyBuffers *buffers,
                         uint64_t workLeft) {
  memset(survey, 0, sizeof *survey);
  survey->inputSize = inputSize;
  survey->check = check;
  survey->buffers = *buffers;
  survey->checkWorkGiven = survey->checkWorkLeft = workLeft;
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

static void SpendTheBound(Survey *survey, uint64_t firstUnchecked);

const char kEncryptedDetail[] = "encrypted (AIR SDK 50's tool): its body is not checked";

// The SHA-256 of an encrypted movie's bytes to write, read for it alone:
// they count as work.
static void HashUnchecked(Survey *survey) {
  FoundMovie *movie = survey->movie;
  uint64_t length = movie->start.writeLength;
  if (length > survey->checkWorkLeft) {
    SpendTheBound(survey, movie->number + 1);
    return;
  }
  survey->checkWorkLeft -= length;
  sha256_init(&survey->hash);
  survey->hashed = 0;
  survey->hashLength = length;
  survey->hashing = 1;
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
  survey->hashing = 0;
  survey->boundReached = 0;
  if (start->encrypted) {
    // Without its key its body is noise: only its header is told.
    movie->state = kStateEncrypted;
    movie->stateDetail = kEncryptedDetail;
    if (survey->check && survey->hashDamaged && survey->checkWorkLeft > 0) HashUnchecked(survey);
    return;
  }
  if (!survey->check) return;
  if (survey->checkWorkLeft == 0) {
    movie->stateDetail = kCheckWorkBoundReached;
    return;
  }
  StartMovieCheck(&survey->movieCheck, start, survey->inputSize - offset, survey->buffers.decoded,
                  survey->buffers.metadata);
  GatherMovieParts(&survey->movieCheck, survey->buffers.parts);
  survey->movieCheck.workLimit = survey->checkWorkLeft;
  survey->checking = 1;
  survey->fed = 0;
  survey->hashed = 0;
  survey->lastPiece = 0;
  sha256_init(&survey->hash);
}

int MovieBytesWanted(const Survey *survey, uint64_t *at, size_t *count) {
  uint64_t from, to;
  size_t chunk = survey->buffers.pieceSize;
  if (survey->checking) {
    from = survey->fed;
    to = survey->movieCheck.limit;
    if (from == 0) chunk = kSurveyFirstPiece;
  } else if (survey->hashing) {
    from = survey->hashed;
    to = survey->hashLength;
  } else {
    return 0;
  }
  if (from >= to) return 0;
  *at = survey->movie->offset + from;
  *count = to - from < chunk ? (size_t)(to - from) : chunk;
  return 1;
}

// 1 when the movie is the one the projector's trailer or header names.
static int NamedByProjector(const Survey *survey, const FoundMovie *movie) {
  return survey->ownMovieBy && movie->offset == survey->ownMovieOffset;
}

// The bytes written for the movie: as its check found them, or to the byte
// as its projector's trailer or header says. The same when done again.
static void SetWriteLength(Survey *survey, FoundMovie *movie) {
  // A movie whose stored length the check found is written as exactly its
  // stored bytes: for "CWS", not what follows its zlib stream in the input.
  if (movie->storedLength) movie->start.writeLength = movie->storedLength;
  if (NamedByProjector(survey, movie)) {
    movie->main = 1;
    movie->storedLength = movie->start.writeLength = survey->ownMovieLength;
  } else if (survey->inputIsMain && movie->offset == 0) {
    movie->main = 1;  // whatever its state: the projector plays these bytes
  }
}

static void SpendTheBound(Survey *survey, uint64_t firstUnchecked) {
  survey->checkWorkLeft = 0;
  survey->firstUncheckedByBound = firstUnchecked;
  survey->boundReached = 1;
}

static void HashDone(Survey *survey) {
  FoundMovie *movie = survey->movie;
  survey->hashing = 0;
  sha256_digest(&survey->hash, sizeof movie->sha256, movie->sha256);
  movie->hasSha256 = 1;
}

// After the check: the state and what it found; then the SHA-256 of the
// bytes to write, from what the check read and, for what it did not, from
// reads of their own, which count as work.
static void EndCheck(Survey *survey) {
  FoundMovie *movie = survey->movie;
  MovieCheck *check = &survey->movieCheck;
  survey->checking = 0;
  movie->state = FinishMovieCheck(check, survey->fed == survey->inputSize - movie->offset, &movie->storedLength);
  movie->stateDetail = check->detail;
  movie->facts = check->facts;
  movie->mayHoldMovies = check->bodyHoldsSignature;
  uint64_t work = MovieCheckWork(check);
  if (check->workSpent || work >= survey->checkWorkLeft)
    SpendTheBound(survey, check->workSpent ? movie->number : movie->number + 1);
  else
    survey->checkWorkLeft -= work;
  if (movie->storedLength) survey->wholeMovieSeen = 1;
  SetWriteLength(survey, movie);
  int written = movie->state == kStateComplete || movie->state == kStatePlayable || movie->state == kStateTruncated ||
                (movie->state == kStateDamaged && survey->hashDamaged);
  if (!written) return;
  uint64_t length = movie->start.writeLength;
  if (survey->hashed > length) {
    // The check read past what is written: the SHA-256 starts again.
    sha256_init(&survey->hash);
    survey->hashed = 0;
  } else {
    // The last piece, which the SHA-256 has not taken, follows what it has.
    uint64_t fromPiece = length - survey->hashed < survey->lastPiece ? length - survey->hashed : survey->lastPiece;
    sha256_update(&survey->hash, (size_t)fromPiece, survey->buffers.piece);
    survey->hashed += fromPiece;
  }
  uint64_t toRead = length - survey->hashed;
  if (toRead > survey->checkWorkLeft) {
    if (!survey->boundReached) SpendTheBound(survey, movie->number + 1);
    return;
  }
  survey->checkWorkLeft -= toRead;
  survey->hashLength = length;
  survey->hashing = 1;
  if (toRead == 0) HashDone(survey);
}

void GiveMovieBytes(Survey *survey, size_t got) {
  const unsigned char *piece = survey->buffers.piece;
  if (survey->hashing) {
    if (got == 0) {
      survey->hashing = 0;  // no SHA-256
      return;
    }
    sha256_update(&survey->hash, got, piece);
    survey->hashed += got;
    if (survey->hashed == survey->hashLength) HashDone(survey);
    return;
  }
  if (!survey->checking) return;
  if (got == 0) {
    EndCheck(survey);
    return;
  }
  MovieCheck *check = &survey->movieCheck;
  survey->fed += got;
  if (!FeedMovieCheck(check, piece, got)) {
    if (check->again) {
      // Its bytes once more from the first, and the SHA-256 with them.
      CheckMovieAgain(check);
      survey->fed = 0;
      survey->hashed = 0;
      sha256_init(&survey->hash);
      return;
    }
    survey->lastPiece = got;
    EndCheck(survey);
    return;
  }
  // The SHA-256 of the bytes to write, from those the check reads: each
  // piece it wanted more after, then of the last what is written.
  sha256_update(&survey->hash, got, piece);
  survey->hashed += got;
  if (survey->fed >= check->limit) EndCheck(survey);
}

int EndSurveyedMovie(Survey *survey) {
  FoundMovie *movie = survey->movie;
  if (survey->checking) EndCheck(survey);
  SetWriteLength(survey, movie);  // for a movie left unchecked too
  survey->hashing = 0;
  MainChoice *main = &survey->main;
  if (!survey->check) survey->wholeMovieSeen = 1;
  if (movie->main) {
    main->number = movie->number;
    main->by = NamedByProjector(survey, movie) ? survey->ownMovieBy
               : survey->inputMainBy            ? survey->inputMainBy
                                                : "app";
    main->named = 1;
    main->offset = movie->offset;
    main->length = movie->start.writeLength;
  } else if (!main->by && movie->state == kStateComplete && movie->storedLength > main->length) {
    main->number = movie->number;  // the largest complete one so far
    main->offset = movie->offset;
    main->length = movie->storedLength;
  }
  survey->movie = nullptr;
  return survey->boundReached;
}

void MovieSearchedInside(Survey *survey, const FoundMovie *movie) {
  uint64_t end = movie->offset + movie->start.writeLength;
  if (end > survey->searchedUntil) survey->searchedUntil = end;
}

int StartInsideSearchedMovie(const Survey *survey, uint64_t offset) { return offset < survey->searchedUntil; }

void EndSurvey(Survey *survey, MainChoice *main) {
  if (!survey->main.by && survey->main.number) survey->main.by = "size";
  *main = survey->main;
}

const char kLeftOutDamaged[] = "damaged: its bytes only begin like a movie (--keep-damaged writes them)";
const char kLeftOutEncrypted[] = "encrypted: no player runs it without its key (--keep-damaged writes it)";

const char *WhyMovieLeftOut(const FoundMovie *movie, const SaveChoice *choice) {
  if (choice->completeOnly && movie->state != kStateComplete && movie->state != kStatePlayable)
    return movie->state == kStateUnchecked ? "not complete: could not be checked" : "not complete";
  if (choice->check && !choice->keepDamaged && movie->state == kStateDamaged && !movie->main) return kLeftOutDamaged;
  if (!choice->keepDamaged && movie->state == kStateEncrypted) return kLeftOutEncrypted;
  return nullptr;
}

int MovieFileName(uint64_t number, char *out) {
  // A larger number would lose its high bits in the cast and repeat an earlier name: 0x100000001
  // would become 00000001.swf.
  if (number > 0xFFFFFFFFu) return 0;
  snprintf(out, kMovieNameLength + 1, TINDREL_MOVIE_NAME_FORMAT, (unsigned)number);
  return 1;
}
