// The controlling terminal on a POSIX system, reached through /dev/tty
// whatever standard input is. Text goes to standard output when that is this
// terminal, else to standard error when that is, else to /dev/tty itself, so
// that the user always sees what he is answering.
#ifndef FITSFLOAT_PLATFORM_TERMINAL_POSIX_H_
#define FITSFLOAT_PLATFORM_TERMINAL_POSIX_H_

#include <cstddef>
#include <memory>

#include "console/terminal.h"

namespace fitsfloat {

// Writes `size` bytes to `fd`, best effort: a failed write to a screen or to
// standard error has nowhere to be reported. Safe in a signal handler.
void writeAll(int fd, const char* data, size_t size);

class PosixTerminal : public Terminal {
 public:
  // The process's controlling terminal, or nothing when it has none.
  static std::unique_ptr<PosixTerminal> open();
  // Gives the terminal back in the mode and colours it had before prepare.
  ~PosixTerminal() override;

  // Raw mode for the rest of the process. The terminal's mode and colours are
  // also given back on SIGTERM (which then ends the process as it would have)
  // and on SIGHUP, which is taken as the terminal hanging up: from then on
  // read reports the terminal gone, and the process goes on. Only one
  // terminal per process may be prepared.
  void prepare() override;
  void write(std::string_view bytes) override;
  Input read(std::string& bytes, std::optional<std::chrono::milliseconds> timeout) override;
  ScreenSize size() override;
  // Asks the terminal and waits at most 100 ms for its answer.
  std::optional<ScreenPosition> cursorPosition() override;

 private:
  PosixTerminal(int terminal, int output) : terminal_(terminal), output_(output) {}
  // Waits for bytes from the keyboard itself, past what is kept in typeahead_.
  Input receive(std::string& bytes, std::optional<std::chrono::milliseconds> timeout);

  int terminal_;  // /dev/tty
  int output_;    // standard output, standard error or terminal_
  bool gone_ = false;
  std::string typeahead_;  // typed while waiting for the cursor position
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_TERMINAL_POSIX_H_
