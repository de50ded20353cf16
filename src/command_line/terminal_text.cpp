#include "terminal_text.h"

#include <string.h>
#include <wchar.h>
#include <wctype.h>

// One byte as $'...' writes it: \a to \r by their letters, else in octal.
static void AppendEscapedByte(std::string *out, unsigned char byte) {
  static const char kLetters[] = "abtnvfr";  // '\a' (7) to '\r' (13)
  *out += '\\';
  if (byte >= '\a' && byte <= '\r') {
    *out += kLetters[byte - '\a'];
  } else {
    *out += (char)('0' + (byte >> 6));
    *out += (char)('0' + ((byte >> 3) & 7));
    *out += (char)('0' + (byte & 7));
  }
}

std::string TerminalText(const char *name) {
  size_t length = strlen(name);
  std::string quoted = "'";
  int escaping = 0;  // inside $'...'
  int anyEscaped = 0;
  mbstate_t state;
  memset(&state, 0, sizeof state);
  for (size_t i = 0; i < length;) {
    wchar_t c;
    size_t n = mbrtowc(&c, name + i, length - i, &state);
    int printable = 0;
    if (n == (size_t)-1 || n == (size_t)-2 || n == 0) {
      n = 1;  // not valid here: this byte alone is escaped, and decoding starts afresh
      memset(&state, 0, sizeof state);
    } else {
      printable = iswprint((wint_t)c) != 0;
    }
    if (!printable) {
      if (!escaping) quoted += "'$'";
      escaping = anyEscaped = 1;
      for (size_t k = 0; k < n; ++k) AppendEscapedByte(&quoted, (unsigned char)name[i + k]);
    } else if (n == 1 && name[i] == '\'') {
      quoted += "'\\''";  // its first quote also ends a $'...'
      escaping = 0;
    } else {
      if (escaping) quoted += "''";  // ends the $'...' and opens '...' again
      escaping = 0;
      quoted.append(name + i, n);
    }
    i += n;
  }
  if (!anyEscaped) return name;
  quoted += '\'';
  return quoted;
}
