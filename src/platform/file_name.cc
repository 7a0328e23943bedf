#include "platform/file_name.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <climits>
#include <string>

namespace fitsfloat {

Status usableFileName(std::string_view name, std::string* usable) {
  std::string_view counted = name.substr(0, kFileNameLimit);
  if (counted.empty()) return Status::Error("no file name was given");
  if (counted.find_first_of("*?") != std::string_view::npos) {
    return Status::Error("a file name may not contain '*' or '?'");
  }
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

#ifdef _WIN32
bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// `name` with every letter in upper case as the file system has it: each
// character by itself, by no language's rules (the invariant locale's
// mapping, which NTFS's table of upper cases follows). `name` as it is
// when it cannot be mapped.
std::string upperCased(const std::string& name) {
  const int bytes = static_cast<int>(name.size());
  std::wstring wide(::MultiByteToWideChar(CP_ACP, 0, name.data(), bytes, nullptr, 0), L'\0');
  if (wide.empty()) return name;
  const int length = static_cast<int>(wide.size());
  ::MultiByteToWideChar(CP_ACP, 0, name.data(), bytes, wide.data(), length);
  std::wstring upper(wide.size(), L'\0');
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), length, upper.data(),
                      length, nullptr, nullptr, 0) != length) {
    return name;
  }
  std::string mapped(
      ::WideCharToMultiByte(CP_ACP, 0, upper.data(), length, nullptr, 0, nullptr, nullptr), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, upper.data(), length, mapped.data(),
                        static_cast<int>(mapped.size()), nullptr, nullptr);
  return mapped.empty() ? name : mapped;
}
#endif

// Where the last part of `path` begins.
size_t lastPartStart(std::string_view path) {
  size_t start = path.size();
  while (start > 0 && !isPathSeparator(path[start - 1])) --start;
  return start;
}

}  // namespace

std::string comparableFileName(std::string_view name) {
  std::string comparable(name);
#ifdef _WIN32
  // ASCII's letters alone, the most names, need no call of the system's;
  // the upper cases of others are brought to ASCII's lower case as well.
  if (!isAscii(comparable)) comparable = upperCased(comparable);
  for (char& c : comparable) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
#endif
  return comparable;
}

bool isSpelledInNameEncoding(std::string_view name) {
#ifdef _WIN32
  if (isAscii(name)) return true;
  return ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(),
                               static_cast<int>(std::min<size_t>(name.size(), INT_MAX)), nullptr,
                               0) != 0;
#else
  (void)name;
  return true;
#endif
}

std::string nameEncoding() {
#ifdef _WIN32
  const UINT codePage = ::GetACP();
  if (codePage != CP_UTF8) return "code page " + std::to_string(codePage);
#endif
  return "UTF-8";
}

size_t rootLengthOf(std::string_view path) {
  size_t length = 0;
#ifdef _WIN32
  const char first = path.empty() ? '\0' : static_cast<char>(path[0] | 0x20);
  if (path.size() >= 2 && first >= 'a' && first <= 'z' && path[1] == ':') length = 2;
#endif
  while (length < path.size() && isPathSeparator(path[length])) ++length;
  return length;
}

std::string_view baseNameOf(std::string_view path) { return path.substr(lastPartStart(path)); }

std::string_view parentOf(std::string_view path) {
  while (!path.empty() && isPathSeparator(path.back())) path.remove_suffix(1);
  size_t end = lastPartStart(path);
  while (end > 0 && isPathSeparator(path[end - 1])) --end;
  return path.substr(0, end);
}

std::string quotedName(std::string_view name) { return std::string("'").append(name).append("'"); }

void appendPathPart(std::string* path, std::string_view part) {
  if (!path->empty() && !isPathSeparator(path->back())) *path += '/';
  path->append(part);
}

std::string joinedPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  appendPathPart(&path, name);
  return path;
}

std::string directoryOf(std::string_view path) {
  const std::string_view parent = parentOf(path);
  if (!parent.empty()) return std::string(parent);
  return !path.empty() && isPathSeparator(path.front()) ? std::string(path.substr(0, 1)) : ".";
}

// Enough of the output's name to tell a leftover's output, short enough that
// the name stays within what a file system takes for one part.
constexpr size_t kTemporaryStemLimit = 100;

std::string temporaryNameFor(std::string_view path, std::string_view writer, uint64_t serial) {
  const std::string_view base = baseNameOf(path);
  std::string name(path.substr(0, path.size() - base.size()));
  name.append(".").append(base.substr(0, kTemporaryStemLimit)).append(kTemporaryMark);
  return name.append(writer).append("-").append(std::to_string(serial));
}

std::string ownerMarkFor(std::string_view directory, std::string_view owner) {
  std::string name(directory);
  if (!name.empty() && !isPathSeparator(name.back())) name += '/';
  return name.append(kTemporaryMark).append(owner);
}

bool isTemporaryName(std::string_view path) {
  const std::string_view base = baseNameOf(path);
  return base.starts_with('.') && base.find(kTemporaryMark) != std::string_view::npos;
}

}  // namespace fitsfloat
