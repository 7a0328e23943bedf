// Windows' error codes translated into a Status, once, for every Windows
// platform file. The common errors read as they do in the POSIX build ("No
// such file or directory"), so that a log means the same on either system;
// the rest are the system's own words.
#ifndef FITSFLOAT_PLATFORM_WIN32_ERROR_H_
#define FITSFLOAT_PLATFORM_WIN32_ERROR_H_

#include "base/status.h"

namespace fitsfloat {

// A failure that says what the error code `error` (GetLastError's, a DWORD)
// means: a POSIX build's words where it has them, else the system's message,
// else "system error N".
Status win32Error(unsigned long error);

// The failure of the system call `call` with `error`, for calls whose
// failure no user could act on but a developer must find: "CreateProcess
// failed: " and win32Error's words.
Status win32Error(const char* call, unsigned long error);

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_WIN32_ERROR_H_
