// Heap texts: zero-terminated runs of 8-bit characters in blocks of their own
// from the heap. A holder (char *) holds one text or none (null) and is the
// only owner of it. Characters compare as bytes; only a-z change case.
// When the heap gives no block, an operation leaves its holder as it was.
#pragma once
#include <stdint.h>

// Length of a text; 0 for none.
int32_t TextLength(const char *text);

// First index p >= start where pattern occurs in text, ignoring the case of
// a-z; -1 when there is none, or when text or pattern is empty.
int32_t FindNoCase(const char *text, const char *pattern, int32_t start);

// Replaces the first occurrence of pattern in the holder's text.
// 1 when it was replaced; 0 when there is none or no memory for the new
// text, and the holder is then untouched.
int ReplaceFirstNoCase(char **holder, const char *pattern, const char *replacement);

// The holder's text (none counts as empty) followed by addition (none counts
// as empty) becomes the holder's text. 1 on success, 0 when the heap gave no
// block (the holder is untouched).
int AppendText(char **holder, const char *addition);

// A new text holding the characters first..last inclusive; last may be the
// index of the terminating zero. None when the range is empty or out of the
// text, or when the heap gives no block.
char *CopyRange(const char *text, int32_t first, int32_t last);

// Index of the last occurrence of character in text, or -1.
int32_t LastIndexOf(const char *text, char character);

// Releases the holder's text, if any, and leaves none in it.
void ReleaseText(char **holder);
