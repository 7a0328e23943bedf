// The console on a POSIX system. The console is the controlling terminal,
// reached through /dev/tty whatever standard input and output are. Without one
// (a pipeline, a job started with setsid) the program is scripted instead:
// the names are read as lines from standard input and the dialogue's text is
// not shown, so a successful scripted run prints nothing.
#ifndef FITSFLOAT_PLATFORM_CONSOLE_POSIX_H_
#define FITSFLOAT_PLATFORM_CONSOLE_POSIX_H_

#include "platform/console.h"

namespace fitsfloat {

class PosixConsole : public Console {
 public:
  PosixConsole();
  ~PosixConsole() override;

  void prepareConsole() override {}
  void writeText(std::string_view text) override;
  void endLine() override;
  std::optional<std::string> readLine() override;
  void showMessage(std::string_view line) override;

 private:
  int terminal_ = -1;  // /dev/tty, or -1 in scripted use
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_CONSOLE_POSIX_H_
