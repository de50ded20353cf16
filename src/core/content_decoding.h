// The decoding of a cached body stored with its Content-Encoding (gzip,
// deflate as zlib or raw, br), as zlib's own protocol goes: the front end
// gives the stored bytes, takes what comes out, and calls again.
//
//   StartContentDecoding(&decoding, encoding, limit);
//   while (DecodeContent(&decoding, stored, count, &used, out, size, &made) > 0)
//     keep the made bytes; give the bytes not used again, or the next ones;
//   decoding.overLimit, decoding.broken: why it ended early
//   EndContentDecoding(&decoding);
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

#include "browser_cache.h"

struct BrotliDecoderStateStruct;

struct ContentDecoding {
  BodyEncoding encoding;
  uint64_t limit, made;  // what may come out, and what has
  z_stream zlib;
  BrotliDecoderStateStruct *brotli;
  int open;
  int ended;      // its stream ended, the limit was reached, or it broke
  int overLimit;  // it would have given more than limit bytes
  int broken;     // its bytes could not be decoded (or ended before its stream)
};

// 1, or 0 without memory for the decoder (EndContentDecoding still frees).
// encoding is not kBodyAsStored.
int StartContentDecoding(ContentDecoding *decoding, BodyEncoding encoding, uint64_t limit);

// Gives count stored bytes (none at their end, count 0: what is left is
// then told broken unless the stream ended), of which *used are taken; up
// to size bytes go to out, *made of them. 1 while more could come; 0 at
// the end of the stream, at the limit, or where it broke.
int DecodeContent(ContentDecoding *decoding, const unsigned char *in, size_t count, size_t *used, unsigned char *out,
                  size_t size, size_t *made);

void EndContentDecoding(ContentDecoding *decoding);
