// The file layer: every file the program touches is opened here, by name, for
// exclusive use. Abstract so that tests can use files in memory; the program
// uses PosixFiles or Win32Files, whichever its system is.
#ifndef FITSFLOAT_PLATFORM_FILES_H_
#define FITSFLOAT_PLATFORM_FILES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/status.h"

namespace fitsfloat {

// One open file. Nothing is buffered: each write has reached the file when it
// returns. Offsets are 0-based. Destroying it closes it.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;

  // Reads up to n bytes at the current position and moves past them. *got is
  // the count read: fewer than n only at the end of the file, 0 on failure.
  virtual Status read(char* buffer, size_t n, size_t* got) = 0;
  // Like read, at `offset`; the current position does not move.
  virtual Status readAt(uint64_t offset, char* buffer, size_t n, size_t* got) = 0;
  // Writes all of `data` at the current position and moves past it. On
  // failure whatever part was stored stays in the file.
  virtual Status write(std::string_view data) = 0;
  // Like write, at `offset`; the file grows, with zero bytes, as needed.
  virtual Status writeAt(uint64_t offset, std::string_view data) = 0;
  // The file's length in bytes.
  virtual Status size(uint64_t* bytes) = 0;
  // Closes the file and releases it for other openers. Further calls fail.
  virtual Status close() = 0;
};

class Files {
 public:
  enum class Mode {
    kReadExisting,  // for reading only; the file must exist
    kWriteEmptied,  // for writing; created when missing, emptied when present
  };

  Files() = default;
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  virtual ~Files() = default;

  // Opens `name` (see file_name.h for the naming rules) for exclusive use: the
  // open fails while this run or another program holds the file. A refused
  // open never changes the file: emptying comes after every check. The Files
  // object must outlive every File it opened.
  virtual Status open(std::string_view name, Mode mode, std::unique_ptr<File>* file) = 0;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_FILES_H_
