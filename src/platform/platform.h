// The real file layer and console of the system the program runs on. The
// build compiles one implementation of these: platform_posix.cc or
// platform_win32.cc.
#ifndef FITSFLOAT_PLATFORM_PLATFORM_H_
#define FITSFLOAT_PLATFORM_PLATFORM_H_

#include <memory>

#include "platform/console.h"
#include "platform/files.h"

namespace fitsfloat {

// The system's files: PosixFiles or Win32Files.
std::unique_ptr<Files> makeFiles();

// The user's console: PosixConsole or Win32Console. Finds out at once whether
// there is one, so only one may exist per process.
std::unique_ptr<Console> makeConsole();

// Whether standard error is a terminal (a console on Windows), where a line
// can be rewritten in place.
bool standardErrorIsTerminal();

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_PLATFORM_H_
