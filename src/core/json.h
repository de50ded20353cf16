// JSON text, for the reports of every front end.
#pragma once
#include <stddef.h>

#include <string>

// The length of the well-formed UTF-8 sequence at p, of left bytes at most
// (Unicode's table 3-7: no overlong forms, no surrogates, nothing above
// U+10FFFF), or 0 when none starts there.
size_t Utf8SequenceLength(const unsigned char *p, size_t left);

// 1 when bytes[0..length) are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF), else 0.
int IsUtf8(const char *bytes, size_t length);

// Appends bytes as a JSON string, quotes included: valid UTF-8 as it is,
// each byte that is not part of it as U+FFFD, and '"', '\' and the control
// characters escaped. The result is always valid JSON.
void AppendJsonString(std::string *out, const char *bytes, size_t length);

// Appends the text's exact bytes in lower-case hexadecimal, quoted, when
// they are not UTF-8 (so that such a name can be given back byte for
// byte); null when they are.
void AppendJsonHexUnlessUtf8(std::string *out, const char *bytes, size_t length);

// Appends bytes in lower-case hexadecimal, quoted.
void AppendJsonHex(std::string *out, const unsigned char *bytes, size_t length);

// Appends a NUL-terminated text as a JSON string, or null when there is none.
void AppendJsonText(std::string *out, const char *text);
