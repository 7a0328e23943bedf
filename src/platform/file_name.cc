/*
 * Works on path names purely as text, without asking the file system anything. Paths are split at
 * their last separator, found by scanning back from the end. Temporary names are built and
 * recognised through that same split and one shared mark, so both sides must change together.
 */
#include "platform/file_name.h"

namespace fitsfloat {

Status usableFileName(std::string_view name, std::string* usable) {
  // Cut before the checks: a '*' past the limit is dropped, not refused.
  std::string_view counted = name.substr(0, kFileNameLimit);
  if (counted.empty()) return Status::Error("no file name was given");
  if (counted.find_first_of("*?") != std::string_view::npos) {
    return Status::Error("a file name may not contain '*' or '?'");
  }
  // The POSIX layer passes names on as C strings, which would end at the NUL and reach another
  // file.
  if (counted.find('\0') != std::string_view::npos) {
    return Status::Error("a file name may not contain a NUL byte");
  }
  usable->assign(counted);
  return Status::OK();
}

bool isPathSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

namespace {

// Where the last part of `path` begins.
size_t lastPartStart(std::string_view path) {
  // "night/m31.fits" gives 6; without a separator the result is 0, the whole path.
  size_t start = path.size();
  while (start > 0 && !isPathSeparator(path[start - 1])) --start;
  return start;
}

}  // namespace

std::string comparableFileName(std::string_view name) {
  std::string comparable(name);
#ifdef _WIN32
  for (char& c : comparable) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
#endif
  return comparable;
}

size_t rootLengthOf(std::string_view path) {
  size_t length = 0;
#ifdef _WIN32
  // Setting bit 0x20 lowers an ASCII letter: 'C' (0x43) becomes 'c' (0x63).
  const char first = path.empty() ? '\0' : static_cast<char>(path[0] | 0x20);
  if (path.size() >= 2 && first >= 'a' && first <= 'z' && path[1] == ':') length = 2;
#endif
  while (length < path.size() && isPathSeparator(path[length])) ++length;
  return length;
}

std::string_view baseNameOf(std::string_view path) { return path.substr(lastPartStart(path)); }

std::string_view parentOf(std::string_view path) {
  while (!path.empty() && isPathSeparator(path.back())) path.remove_suffix(1);
  // "a//b/" is trimmed to "a//b", its last part starts at 3, and stepping back over both
  // separators leaves "a".
  size_t end = lastPartStart(path);
  while (end > 0 && isPathSeparator(path[end - 1])) --end;
  return path.substr(0, end);
}

std::string directoryOf(std::string_view path) {
  const std::string_view parent = parentOf(path);
  if (!parent.empty()) return std::string(parent);
  // "/m31.fits" gives "/", while "m31.fits" and an empty path give ".".
  return !path.empty() && isPathSeparator(path.front()) ? std::string(path.substr(0, 1)) : ".";
}

// Enough of the output's name to tell a leftover's output, short enough that
// the name stays within what a file system takes for one part.
constexpr size_t kTemporaryStemLimit = 100;

std::string temporaryNameFor(std::string_view path, std::string_view writer, uint64_t serial) {
  const std::string_view base = baseNameOf(path);
  // Keeps the directory with its separator, so the later rename stays within one directory.
  std::string name(path.substr(0, path.size() - base.size()));
  name.append(".").append(base.substr(0, kTemporaryStemLimit)).append(kTemporaryMark);
  return name.append(writer).append("-").append(std::to_string(serial));
}

std::string ownerMarkFor(std::string_view directory, std::string_view owner) {
  std::string name(directory);
  // A root such as "/" gets no second separator, and an empty directory stays relative.
  if (!name.empty() && !isPathSeparator(name.back())) name += '/';
  return name.append(kTemporaryMark).append(owner);
}

bool isTemporaryName(std::string_view path) {
  const std::string_view base = baseNameOf(path);
  return base.starts_with('.') && base.find(kTemporaryMark) != std::string_view::npos;
}

}  // namespace fitsfloat
