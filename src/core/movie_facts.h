// What a movie's body says about it, gathered while its tags are walked:
// the frame rectangle, frame rate and count, and a few of its tags. Only
// the first SetBackgroundColor, FileAttributes and Metadata tags count.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum {
  kMetadataLimit = 64 << 10,  // bytes of the Metadata tag's text kept
  kPixelsTextSize = 24,       // FormatPixels' longest text, "-461168601842738790.35", and its NUL
  kFrameRateTextSize = 16,    // FormatFrameRate's longest, "255.99609375", and its NUL
};

struct MovieFacts {
  int headerRead;                  // the rectangle, frame rate and frame count were read
  int64_t xMin, xMax, yMin, yMax;  // the frame rectangle, in twips (signed fields of up to 31 bits)
  uint16_t frameRate;              // 8.8 fixed point, as stored
  uint16_t frameCount;
  int hasBackgroundColor;          // a SetBackgroundColor tag (code 9): its first three body bytes
  uint8_t backgroundColor[3];      // red, green, blue
  int hasFileAttributes;           // a FileAttributes tag (code 69) with its flags byte
  int actionScript3, usesNetwork;  // that byte's ActionScript3 (0x08) and UseNetwork (0x01) bits; 0 without it
  int hasMetadata;                 // a Metadata tag (code 77)
  // Its text is a STRING: the bytes up to its first NUL, or to the body's
  // end when it has none.
  // The text was longer than kMetadataLimit bytes: then it is kept up to
  // them, or up to the UTF-8 character that they would split (one to three
  // bytes fewer), so that what is shown ends with a whole character.
  int metadataCut;
  uint32_t metadataLength;         // bytes of its text kept in metadata
  char *metadata;                  // kMetadataLimit bytes, the caller's, or none (then nothing is kept)
  // The caller's, or none: where the walk notes the movie's DefineBinaryData
  // tags and the names its SymbolClass and ExportAssets tags give, for the
  // movies inside it.
  struct MovieParts *parts;
};

// The frame rectangle from its bytes: 5 bits of field size n, then four
// signed fields of n bits, most significant bit first.
void ReadFrameRectangle(MovieFacts *facts, const unsigned char *rectangle);

// Exact decimal texts for JSON and the text report, never rounded:
// a length in twips as pixels (twips / 20: "550", "27.5", "-0.05", "0.15"),
// and an 8.8 frame rate ("24", "29.96875", "0.00390625"). A text longer
// than size is cut to fit (see the sizes above).
void FormatPixels(int64_t twips, char *out, size_t size);
void FormatFrameRate(uint16_t fixed88, char *out, size_t size);
