// The decoding of a cached body stored with its Content-Encoding (gzip,
// deflate as zlib or raw, br), as zlib's own protocol goes: the front end
// gives the stored bytes, takes what comes out, and calls again.
//
//   StartContentDecoding(&decoding, encoding, limit);
//   while (DecodeContent(&decoding, stored, count, &used, out, size, &made) > 0)
//     keep the made bytes; give the bytes not used again, or the next ones;
//   decoding.overLimit, decoding.broken: why it ended early
//   EndContentDecoding(&decoding);
//
// A cache entry's body is decoded within its FILE's bound of unpacking:
// StartBodyDecoding, the same loop, then EndBodyDecoding, which spends
// what came out and says why it ended early, in one text for every front
// end.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

#include <string>

#include "browser_cache.h"
#include "file_bounds.h"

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

// StartContentDecoding with what is left of unpacked as its limit.
int StartBodyDecoding(ContentDecoding *decoding, BodyEncoding encoding, const Bound *unpacked);

// Ends the decoding of a body (unread: its stored bytes could not all be
// read, or what came out could not be kept): spends what came out from
// unpacked, which is reached where the body expands past it; *trouble is
// then why it ended early, told as the input's failure, or empty.
void EndBodyDecoding(ContentDecoding *decoding, int unread, Bound *unpacked, std::string *trouble);
