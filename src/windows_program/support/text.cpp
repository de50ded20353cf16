/*
 * Builds every changed text in a fresh block and swaps it into the holder at the end. Replacement
 * is composed of the search, the range copy and the append, each of which reports failure by -1,
 * null or 0. Lengths and indexes are int32_t throughout.
 */
#include "text.h"

#include <string.h>

#include "heap.h"

// The upper-case mapping of the "C" locale, without depending on the locale.
static unsigned char UpperCase(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? (unsigned char)(c - 'a' + 'A') : c;
}

int32_t TextLength(const char *text) { return text ? (int32_t)strlen(text) : 0; }

int32_t FindNoCase(const char *text, const char *pattern, int32_t start) {
  int32_t t = TextLength(text);
  int32_t n = TextLength(pattern);
  if (n > t || n == 0 || t == 0 || start < 0) return -1;
  // With t 9 and n 4 the last start tried is 5, which keeps text[p + j] inside the text; a later
  // start skips the loop.
  for (int32_t p = start; p <= t - n; ++p) {
    int32_t j = 0;
    while (j < n && UpperCase((unsigned char)pattern[j]) == UpperCase((unsigned char)text[p + j])) ++j;
    if (j == n) return p;
  }
  return -1;
}

int ReplaceFirstNoCase(char **holder, const char *pattern, const char *replacement) {
  const char *old = *holder;
  int32_t p = FindNoCase(old, pattern, 0);
  if (p < 0) return 0;

  // Built whole before the old text goes, so a failure leaves the holder as it was.
  char *replaced = CopyRange(old, 0, p - 1);  // none when p is 0: the empty start
  // For "a.exe" p is 1: "a" is copied, ".swf" appended, then the empty rest from index 5.
  if ((p > 0 && !replaced) || !AppendText(&replaced, replacement) ||
      !AppendText(&replaced, old + p + TextLength(pattern))) {
    ReleaseText(&replaced);
    return 0;
  }
  ReleaseText(holder);
  *holder = replaced;
  return 1;
}

int AppendText(char **holder, const char *addition) {
  size_t oldLength = (size_t)TextLength(*holder);
  size_t addedLength = (size_t)TextLength(addition);
  char *joined = (char *)AllocateBlock(oldLength + addedLength + 1);
  if (!joined) return 0;
  if (oldLength) memcpy(joined, *holder, oldLength);
  if (addedLength) memcpy(joined + oldLength, addition, addedLength);
  joined[oldLength + addedLength] = '\0';
  // Released only after both copies, so addition may point into the holder's own text.
  ReleaseText(holder);
  *holder = joined;
  return 1;
}

char *CopyRange(const char *text, int32_t first, int32_t last) {
  if (!text || first < 0 || last > TextLength(text)) return nullptr;
  int32_t n = last - first + 1;
  // A range of 1 to 0, as from a tail of two adjacent quotes, gives n 0 and no text.
  if (n <= 0) return nullptr;
  char *copy = (char *)AllocateBlock((size_t)n + 1);
  if (!copy) return nullptr;
  strncpy(copy, text + first, (size_t)n);  // stops at the zero and pads with zeros
  copy[n] = '\0';
  return copy;
}

int32_t LastIndexOf(const char *text, char character) {
  int32_t found = -1;
  // Scans forward and keeps the latest match; a null text leaves -1.
  for (int32_t i = 0; text && text[i]; ++i)
    if (text[i] == character) found = i;
  return found;
}

void ReleaseText(char **holder) {
  ReleaseBlock(*holder);
  *holder = nullptr;
}
