// The console on a POSIX system. The console is the controlling terminal,
// whatever standard input and output are: the dialogue is held there, key by
// key. Without one (a pipeline, a job started with setsid) the program is
// scripted instead: the names are read as lines from standard input and the
// dialogue's text is not shown, so a successful scripted run prints nothing.
#ifndef FITSFLOAT_PLATFORM_CONSOLE_POSIX_H_
#define FITSFLOAT_PLATFORM_CONSOLE_POSIX_H_

#include <memory>

#include "platform/console.h"

namespace fitsfloat {

class ConsoleLineInput;
class ConsoleScreen;
class PosixTerminal;

class PosixConsole : public Console {
 public:
  PosixConsole();
  // Gives the terminal back as it was found.
  ~PosixConsole() override;

  void prepareConsole() override;
  void writeText(std::string_view text) override;
  void endLine() override;
  std::optional<std::string> readLine() override;
  // On the terminal in its turn with the dialogue; on standard error when
  // scripted.
  void showMessage(std::string_view line) override;

 private:
  std::unique_ptr<PosixTerminal> terminal_;  // null in scripted use
  std::unique_ptr<ConsoleScreen> screen_;
  std::unique_ptr<ConsoleLineInput> lineInput_;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_CONSOLE_POSIX_H_
