/*
 * Decodes one gzip, zlib, raw deflate or Brotli body a step at a time, and hands out no more than
 * a limit of bytes. Starting opens the decoder that fits the encoding, each DecodeContent call
 * runs a single step and adds to the running total, and once ended is set later calls give
 * nothing. The Body pair wraps the same loop: its start takes the limit from a Bound, and its end
 * spends the total on that Bound, words the reason for an early end and frees the decoder.
 */
#include "content_decoding.h"

#include <brotli/decode.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

int StartContentDecoding(ContentDecoding *decoding, BodyEncoding encoding, uint64_t limit) {
  // Zeroed, zalloc, zfree and opaque are null, which makes inflateInit2 use zlib's own allocator.
  memset(&decoding->zlib, 0, sizeof decoding->zlib);
  decoding->encoding = encoding;
  decoding->limit = limit;
  decoding->made = 0;
  decoding->brotli = nullptr;
  decoding->open = decoding->ended = decoding->overLimit = decoding->broken = 0;
  if (encoding == kBodyBrotli) {
    decoding->brotli = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    decoding->open = decoding->brotli != nullptr;
    return decoding->open;
  }
  // gzip's header and trailer, zlib's, or none.
  int windowBits = encoding == kBodyGzip ? 15 + 16 : encoding == kBodyZlib ? 15 : -15;
  decoding->open = inflateInit2(&decoding->zlib, windowBits) == Z_OK;
  return decoding->open;
}

// One step of the decoder: 1 when its stream ended, -1 when it broke, else 0.
static int Step(ContentDecoding *decoding, const unsigned char **in, size_t *inLeft, unsigned char **out,
                size_t *outLeft) {
  if (decoding->brotli) {
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoding->brotli, inLeft, in, outLeft, out, nullptr);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return 1;
    return result == BROTLI_DECODER_RESULT_ERROR ? -1 : 0;
  }
  z_stream *z = &decoding->zlib;
  // zlib counts in uInt: at most its largest at a time.
  uInt inCount = *inLeft < 0x40000000u ? (uInt)*inLeft : 0x40000000u;
  uInt outCount = *outLeft < 0x40000000u ? (uInt)*outLeft : 0x40000000u;
  z->next_in = (Bytef *)*in;
  z->avail_in = inCount;
  z->next_out = *out;
  z->avail_out = outCount;
  int status = inflate(z, Z_NO_FLUSH);
  *in += inCount - z->avail_in;
  *inLeft -= inCount - z->avail_in;
  *out += outCount - z->avail_out;
  *outLeft -= outCount - z->avail_out;
  if (status == Z_STREAM_END) return 1;
  // Z_BUF_ERROR only says that no progress was possible with the bytes and room at hand, so it is
  // no break. Anything else, a wanted preset dictionary included, is one.
  return status == Z_OK || status == Z_BUF_ERROR ? 0 : -1;
}

int DecodeContent(ContentDecoding *decoding, const unsigned char *in, size_t count, size_t *used, unsigned char *out,
                  size_t size, size_t *made) {
  *used = *made = 0;
  if (decoding->ended || !decoding->open) return 0;
  // This cannot wrap: a step gets at most room bytes, and a probed byte is never added to made.
  uint64_t room = decoding->limit - decoding->made;
  // At the limit, one byte more would tell a bomb from a stream that ends there.
  unsigned char probe;
  int probing = room == 0;
  unsigned char *to = probing ? &probe : out;
  // With a limit of 100, 90 made and a size of 64, the step gets room for 10 bytes. The call after
  // that finds room 0 and probes.
  size_t toLeft = probing ? 1 : (size < room ? size : (size_t)room);
  const unsigned char *from = in;
  size_t fromLeft = count;
  size_t toCount = toLeft;
  int step = Step(decoding, &from, &fromLeft, &to, &toLeft);
  *used = count - fromLeft;
  size_t produced = toCount - toLeft;
  if (probing) {
    if (produced) decoding->overLimit = 1;
    produced = 0;
  }
  *made = produced;
  decoding->made += produced;
  if (step != 0 || decoding->overLimit) {
    decoding->broken = step < 0;
    decoding->ended = 1;
    return 0;
  }
  // No stored bytes left and nothing came out: its stream was cut.
  if (count == 0 && produced == 0) {
    decoding->broken = 1;
    decoding->ended = 1;
    return 0;
  }
  return 1;
}

void EndContentDecoding(ContentDecoding *decoding) {
  if (decoding->brotli) BrotliDecoderDestroyInstance(decoding->brotli);
  else if (decoding->open) inflateEnd(&decoding->zlib);
  decoding->brotli = nullptr;
  decoding->open = 0;
}

int StartBodyDecoding(ContentDecoding *decoding, BodyEncoding encoding, const Bound *unpacked) {
  // An unlimited bound is passed on as unlimited, whatever its left says.
  return StartContentDecoding(decoding, encoding, unpacked->limit == UINT64_MAX ? UINT64_MAX : unpacked->left);
}

void EndBodyDecoding(ContentDecoding *decoding, int unread, Bound *unpacked, std::string *trouble) {
  trouble->clear();
  // Paid however the decoding ended, so that bodies decoded later against the same bound find less
  // left.
  Spend(unpacked, decoding->made);
  const char *name = BodyEncodingName(decoding->encoding);
  char text[200];
  if (decoding->overLimit) {
    unpacked->reached = 1;
    snprintf(text, sizeof text,
             "its %s body expands past the bound of unpacking (see tindrel(1)): its first %" PRIu64
             " bytes are scanned", name, decoding->made);
    *trouble = text;
  } else if (decoding->broken && !unread) {
    snprintf(text, sizeof text, "its %s body cannot be decoded past its first %" PRIu64 " bytes, which are scanned",
             name, decoding->made);
    *trouble = text;
  }
  EndContentDecoding(decoding);
}
