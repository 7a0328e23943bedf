// The rules every file name obeys before any file system sees it, shared by
// each implementation of Files.
#ifndef FITSFLOAT_PLATFORM_FILE_NAME_H_
#define FITSFLOAT_PLATFORM_FILE_NAME_H_

#include <string>
#include <string_view>

#include "base/status.h"

namespace fitsfloat {

// Only this many leading bytes of a name are used.
constexpr size_t kFileNameLimit = 255;

// Sets *usable to the name as the file system is to see it: its first 255
// bytes. Fails for an empty name, a name with "*" or "?" in those bytes, and
// one with a NUL byte (which no path can hold).
Status usableFileName(std::string_view name, std::string* usable);

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_FILE_NAME_H_
