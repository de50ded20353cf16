/*
 * Appends JSON values to the caller's string and keeps no state between calls. Utf8SequenceLength
 * is the single judge of UTF-8: a text in which AppendJsonString must replace bytes is one for
 * which AppendJsonHexUnlessUtf8 gives hexadecimal, so both must keep using it.
 */
#include "json.h"

#include <stdio.h>
#include <string.h>

// Reads p[0] before looking at left, so left must be at least 1.
size_t Utf8SequenceLength(const unsigned char *p, size_t left) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) length = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;  // not the surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;  // not above U+10FFFF
  } else {
    return 0;
  }
  // The length test comes first, so a sequence cut off by the end is refused before p[1] is read.
  if (left < length || p[1] < low || p[1] > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return length;
}

int IsUtf8(const char *bytes, size_t length) {
  const unsigned char *p = (const unsigned char *)bytes;
  for (size_t i = 0; i < length;) {
    size_t n = Utf8SequenceLength(p + i, length - i);
    if (n == 0) return 0;
    i += n;
  }
  return 1;
}

void AppendJsonString(std::string *out, const char *bytes, size_t length) {
  const unsigned char *p = (const unsigned char *)bytes;
  *out += '"';
  for (size_t i = 0; i < length;) {
    unsigned char c = p[i];
    size_t n = Utf8SequenceLength(p + i, length - i);
    if (n == 0) {
      *out += "\xEF\xBF\xBD";  // U+FFFD, the replacement character
      // Steps one byte, not a whole sequence: E2 82 41 gives two replacements, then "A" survives.
      ++i;
    } else if (c == '"' || c == '\\') {
      *out += '\\';
      *out += (char)c;
      ++i;
    } else if (c < 0x20) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", c);
      *out += escape;
      ++i;
    } else {
      out->append(bytes + i, n);
      i += n;
    }
  }
  *out += '"';
}

void AppendJsonHex(std::string *out, const unsigned char *bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  *out += '"';
  for (size_t i = 0; i < length; ++i) {
    *out += kDigits[bytes[i] >> 4];
    *out += kDigits[bytes[i] & 15];
  }
  *out += '"';
}

// Empty input counts as UTF-8 and gives null.
void AppendJsonHexUnlessUtf8(std::string *out, const char *bytes, size_t length) {
  if (IsUtf8(bytes, length)) *out += "null";
  else AppendJsonHex(out, (const unsigned char *)bytes, length);
}

void AppendJsonText(std::string *out, const char *text) {
  if (text) AppendJsonString(out, text, strlen(text));
  else *out += "null";
}
