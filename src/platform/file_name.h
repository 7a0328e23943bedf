// The rules every file name obeys before any file system sees it, shared by
// each implementation of Files.
#ifndef FITSFLOAT_PLATFORM_FILE_NAME_H_
#define FITSFLOAT_PLATFORM_FILE_NAME_H_

#include <cstdint>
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

// Whether `c` separates a path's parts: '/', and on Windows '\\' as well.
bool isPathSeparator(char c);

// The last part of `path`: "m31.fits" of "night/m31.fits". Empty when the
// path ends in a separator.
std::string_view baseNameOf(std::string_view path);

// How many leading bytes of `path` make its root, which a relative name
// lacks: its leading separators, after a drive letter ("C:") on Windows. 0
// for a relative name.
size_t rootLengthOf(std::string_view path);

// `name` in the form in which the file system compares names: two names of
// one form reach one file. Windows ignores the case of letters and takes '\\'
// for '/'.
std::string comparableFileName(std::string_view name);

// The directory that holds `path`'s last part: "a/b" of "a/b/c", empty for a
// path of one part or the root itself.
std::string_view parentOf(std::string_view path);

// The directory that holds `path`, as a name to give Files: parentOf(path),
// or the root or "." for a path of one part.
std::string directoryOf(std::string_view path);

// What every temporary name of Files::openReplacing holds.
constexpr std::string_view kTemporaryMark = ".fitsfloat-tmp-";

// The temporary name in `path`'s directory of a file written to replace
// `path`: "." + the start of its last part + kTemporaryMark + `writer` + "-" +
// `serial`. The leading '.' and the mark keep it from every glob a user types
// for outputs and logs, and the writer's name and the number from every other
// writer's.
std::string temporaryNameFor(std::string_view path, std::string_view writer, uint64_t serial);

// The name in `directory` of the mark that keeps the temporary files of the
// owner `owner` alive for a cleaner: "." + kTemporaryMark less its '.' +
// `owner`, a temporary name too.
std::string ownerMarkFor(std::string_view directory, std::string_view owner);

// Whether the last part of `path` is a name temporaryNameFor or ownerMarkFor
// makes.
bool isTemporaryName(std::string_view path);

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_FILE_NAME_H_
