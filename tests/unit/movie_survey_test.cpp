#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/movie_survey.h"
#include "projector_bytes.h"

namespace {

// An x86-64 ELF file of 600 bytes: its header, then its section header
// table of 5 entries of 64 bytes at its end.
std::string ElfPlayer64() {
  std::string head(64, '\0');
  head.replace(0, 7, std::string("\x7F" "ELF\x02\x01\x01", 7));
  head.replace(0x28, 8, Little(600 - 5 * 64, 8));
  head.replace(0x3A, 2, Little(64, 2));
  head.replace(0x3C, 2, Little(5, 2));
  return head + std::string(600 - 64, 'p');
}

unsigned char gPiece[kSurveyFirstPiece], gDecoded[kDecodeBufferSize];
char gMetadata[kMetadataLimit];

// A front end's reads before the scan, the one numbered failAt (from 1)
// giving gotWhenFailing bytes; what the survey then knows of the
// projector's own movie.
struct Known {
  std::string by;
  uint64_t offset, length;
};

Known SurveyBefore(const std::string &input, int failAt, size_t gotWhenFailing) {
  Survey survey;
  SurveyBuffers buffers = {gPiece, sizeof gPiece, gDecoded, gMetadata, nullptr};
  StartSurvey(&survey, input.size(), 1, &buffers);
  uint64_t at;
  size_t count;
  for (int read = 1; ProjectorBytesWanted(&survey, &at, &count); ++read) {
    EXPECT_LE(count, sizeof gPiece);
    EXPECT_LE(at + count, input.size());
    size_t got = read == failAt ? gotWhenFailing : count;
    memcpy(gPiece, input.data() + at, got);
    GiveProjectorBytes(&survey, got);
    if (read > 3) {
      ADD_FAILURE() << "more than three reads";
      break;
    }
  }
  return {survey.ownMovieBy ? survey.ownMovieBy : "", survey.ownMovieOffset, survey.ownMovieLength};
}

TEST(MovieSurvey, WhereTheProjectorSaysItsMovieIs) {
  const std::string movie(40, 'm'), player = ElfPlayer64();
  const std::string linux64 = player + Little(40, 8) + kMarker64 + movie;
  // A movie whose last bytes make a trailer naming 8 of them.
  const std::string endsLikeATrailer = std::string(32, 'm') + kMarker32 + Little(8, 4);
  struct Case {
    const char *what;
    std::string input;
    int failAt;  // the read that fails, or 0
    size_t gotWhenFailing;
    const char *by;
    uint64_t offset, length;
  } cases[] = {
      {"x86-64", linux64, 0, 0, "header", 616, 40},
      {"a Windows trailer", std::string(100, 'p') + movie + kMarker32 + Little(40, 4), 0, 0, "trailer", 100, 40},
      {"the 64-bit trailer after an ELF file", player + movie + kMarker64 + Little(40, 8), 0, 0, "trailer", 600, 40},
      {"the header over a trailer its movie's end makes",
       player + Little(40, 8) + kMarker64 + endsLikeATrailer, 0, 0, "header", 616, 40},
      {"the trailer unread", linux64, 1, 0, "header", 616, 40},
      {"the ELF header unread", linux64, 2, 0, "", 0, 0},
      {"the ELF header read short", linux64, 2, 63, "", 0, 0},
      {"the length and marker read short", linux64, 3, 15, "", 0, 0},
      {"a file of 3 bytes", "FWS", 0, 0, "", 0, 0},
      {"an empty file", "", 0, 0, "", 0, 0},
  };
  for (const Case &c : cases) {
    Known known = SurveyBefore(c.input, c.failAt, c.gotWhenFailing);
    EXPECT_EQ(c.by, known.by) << c.what;
    EXPECT_EQ(c.offset, known.offset) << c.what;
    EXPECT_EQ(c.length, known.length) << c.what;
  }
}

}  // namespace
