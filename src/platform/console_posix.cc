/*
 * Sends each console call to the terminal's screen and line input when a terminal could be opened,
 * and otherwise drops dialogue text, reads standard input and reports on standard error. The
 * constructor decides this once; the pointers it leaves null tell the later calls.
 */
#include "platform/console_posix.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "console/terminal_console.h"
#include "console/typed_line.h"
#include "platform/terminal_posix.h"

namespace fitsfloat {
namespace {

bool readByte(int fd, char* byte) {
  for (;;) {
    ssize_t count = ::read(fd, byte, 1);
    // A signal can interrupt the read before any byte arrives, so it is retried; end of input and
    // other errors both return false.
    if (count < 0 && errno == EINTR) continue;
    return count == 1;
  }
}

}  // namespace

PosixConsole::PosixConsole() : terminal_(PosixTerminal::open()) {
  if (!terminal_) return;
  screen_ = std::make_unique<ConsoleScreen>(*terminal_);
  lineInput_ = std::make_unique<ConsoleLineInput>(*terminal_, *screen_);
}

// Defined here because the header only declares the types that the unique_ptrs delete.
PosixConsole::~PosixConsole() = default;

void PosixConsole::prepareConsole() {
  if (screen_) screen_->prepareConsole();
}

void PosixConsole::writeText(std::string_view text) {
  if (screen_) screen_->writeText(text);
}

void PosixConsole::endLine() {
  if (screen_) screen_->endLine();
}

std::optional<std::string> PosixConsole::readLine() {
  if (lineInput_) return lineInput_->readLine();
  return readInputLine([](char* byte) { return readByte(STDIN_FILENO, byte); });
}

void PosixConsole::showMessage(std::string_view line) {
  if (screen_) {
    screen_->writeText(line);
    screen_->endLine();
    return;
  }
  std::string withEnd = std::string(line) + "\n";
  writeAll(STDERR_FILENO, withEnd.data(), withEnd.size());
}

}  // namespace fitsfloat
