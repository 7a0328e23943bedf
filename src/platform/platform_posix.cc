// The platform objects of a POSIX system.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/console_posix.h"
#include "platform/file_name.h"
#include "platform/files_posix.h"
#include "platform/platform.h"
#include "platform/posix_error.h"

namespace fitsfloat {

std::unique_ptr<Files> makeFiles() { return std::make_unique<PosixFiles>(); }

std::unique_ptr<Console> makeConsole() { return std::make_unique<PosixConsole>(); }

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void writeStandardError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

namespace {

// Keeps no buffer, so a call returns what one read gives: 10 bytes waiting in a pipe yield 10,
// though 4096 were asked for.
class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FdSource() override {
    // Standard input is only borrowed, so it stays open when its source is destroyed.
    if (owned_) ::close(fd_);
  }
  Status read(char* buffer, size_t n, size_t* got) override {
    *got = 0;
    for (;;) {
      const ssize_t count = ::read(fd_, buffer, n);
      // Zero is a success too: the caller learns of the end from *got.
      if (count >= 0) {
        *got = static_cast<size_t>(count);
        return Status::OK();
      }
      // A signal that interrupts the wait before any byte arrives only restarts the read.
      if (errno != EINTR) return posixError(errno);
    }
  }

 private:
  int fd_;
  bool owned_;
};

}  // namespace

Status openSharedReading(std::string_view name, std::unique_ptr<ByteSource>* source) {
  // Cleared first, so that after any failure the caller holds nullptr, not an earlier source.
  source->reset();
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  // O_CLOEXEC keeps the descriptor from passing to a program this process executes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return posixError(errno);
  *source = std::make_unique<FdSource>(fd, true);
  return Status::OK();
}

std::unique_ptr<ByteSource> standardInput() {
  return std::make_unique<FdSource>(STDIN_FILENO, false);
}

}  // namespace fitsfloat
