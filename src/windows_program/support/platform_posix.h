// The Windows file and formatting calls used by the core, over POSIX, so
// that the core builds and runs natively under the sanitizers and fuzzers.
// Sharing modes cannot be expressed on POSIX and are accepted but ignored.
#pragma once
#include <stdint.h>

typedef void *HANDLE;
typedef uint32_t DWORD;
typedef int BOOL;

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define CREATE_NEW 1u
#define OPEN_EXISTING 3u
#define FILE_ATTRIBUTE_NORMAL 0x80u

// Opens an existing regular file (OPEN_EXISTING) or creates one that must not
// exist yet (CREATE_NEW, as O_CREAT | O_EXCL). Folders do not open, as on Windows.
HANDLE CreateFileA(const char *path, DWORD access, DWORD share, void *security,
                   DWORD disposition, DWORD attributes, HANDLE templateFile);
// Low 32 bits of the size; the high part goes to *high when it is given.
// INVALID_FILE_SIZE when the size cannot be had.
DWORD GetFileSize(HANDLE file, DWORD *high);
// Transfer the whole count unless the file ends or fails first; the count
// done goes to *done.
BOOL ReadFile(HANDLE file, void *buffer, DWORD count, DWORD *done, void *overlapped);
BOOL WriteFile(HANDLE file, const void *buffer, DWORD count, DWORD *done, void *overlapped);
BOOL CloseHandle(HANDLE file);
// Like the Windows call: no size argument, at most 1024 characters and the zero.
int wsprintfA(char *buffer, const char *format, ...);
