// The few platform calls the core uses: the Windows API itself on Windows,
// and a stand-in with the same behaviour over POSIX for the native build.
#pragma once
#ifdef _WIN32
#include <windows.h>
#else
#include "platform_posix.h"
#endif
