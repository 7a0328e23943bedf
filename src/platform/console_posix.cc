#include "platform/console_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace fitsfloat {
namespace {

// Console output is best effort: a failed write has nowhere to be reported.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t count = ::write(fd, text.data(), text.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    text.remove_prefix(static_cast<size_t>(count));
  }
}

// One line from `fd`, read a byte at a time so that nothing after the line is
// consumed. LF ends a line and a CR right before it is dropped; the end of the
// input ends the last line.
std::string readLineFrom(int fd) {
  std::string line;
  char byte;
  for (;;) {
    ssize_t count = ::read(fd, &byte, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0 || byte == '\n') break;
    line.push_back(byte);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

PosixConsole::PosixConsole() { terminal_ = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY); }

PosixConsole::~PosixConsole() {
  if (terminal_ >= 0) ::close(terminal_);
}

void PosixConsole::writeText(std::string_view text) {
  if (terminal_ >= 0) writeAll(terminal_, text);
}

void PosixConsole::endLine() { writeText("\n"); }

std::optional<std::string> PosixConsole::readLine() {
  return readLineFrom(terminal_ >= 0 ? terminal_ : STDIN_FILENO);
}

void PosixConsole::showMessage(std::string_view line) {
  int fd = terminal_ >= 0 ? terminal_ : STDERR_FILENO;
  writeAll(fd, line);
  writeAll(fd, "\n");
}

}  // namespace fitsfloat
