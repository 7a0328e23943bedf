// The real file layer and console of the system the program runs on. The
// build compiles one implementation of these: platform_posix.cc or
// platform_win32.cc.
#ifndef FITSFLOAT_PLATFORM_PLATFORM_H_
#define FITSFLOAT_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/status.h"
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

// Writes `text` to standard error at once. A Windows console is given the
// characters that its bytes spell in the program's code page (UTF-8 in
// fitsfloat-batch), whatever the console's own, so that a name in any script
// shows as itself; anywhere else the bytes go as they are.
void writeStandardError(std::string_view text);

// A stream of bytes read once from start to end, as they come: no line ends
// translated, so that a list of NUL-separated names stays whole.
class ByteSource {
 public:
  ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  virtual ~ByteSource() = default;
  // Reads up to n bytes into `buffer`; *got is the count read, 0 at the end
  // or on failure.
  virtual Status read(char* buffer, size_t n, size_t* got) = 0;
};

// Opens the file `name` for reading alongside any other reader or writer,
// unlike Files::open: a list that every task of a job array reads at once.
Status openSharedReading(std::string_view name, std::unique_ptr<ByteSource>* source);

// Standard input, as a ByteSource.
std::unique_ptr<ByteSource> standardInput();

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_PLATFORM_H_
