// Runs the built program on a pseudo-terminal of its own, as a user at a
// terminal would: the program's controlling terminal is the pty, the test
// types keys into it and sees what the program writes on a ScreenModel, which
// also answers the program's cursor position query as a terminal would.
#ifndef FITSFLOAT_TESTS_E2E_TERMINAL_RUNNER_H_
#define FITSFLOAT_TESTS_E2E_TERMINAL_RUNNER_H_

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <string_view>
#include <vector>

#include "testing/screen_model.h"

namespace fitsfloat {

struct TerminalOptions {
  int columns = 80;
  int rows = 24;
  std::string shownBefore;  // on the screen when the program starts
  bool answersCursorQuery = true;
  // Files (in the run's directory) that take the place of the terminal as
  // standard input, output or error; empty: the terminal.
  std::string standardInput;
  std::string standardOutput;
  std::string standardError;
  // The program and its arguments; empty: this build's fitsfloat alone.
  std::vector<std::string> command;
};

class TerminalRun {
 public:
  // Starts the program in `directory`.
  TerminalRun(const std::string& directory, const TerminalOptions& options);
  // Kills the program if it is still running.
  ~TerminalRun();
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  // Types `keys` while taking in what the program writes.
  void type(std::string_view keys);
  // Takes in what the program writes until `text` has appeared `times` times
  // in all; false when it has not after a generous while.
  bool waitFor(std::string_view text, int times = 1);
  // Takes in what the program writes until it has read every key typed so
  // far; false when it has not after a generous while.
  bool waitUntilTaken();
  // Takes in what the program writes for `milliseconds`, typing nothing.
  void idle(int milliseconds);
  // Waits for the program to end: its exit code, 128 + the signal that ended
  // it, or -1 when it had to be killed after a generous while.
  int wait();
  // Sends `signal` to the program.
  void signal(int signal);
  // Closes the terminal's master side, as a closing terminal window does.
  void hangUp();
  // The program's process.
  pid_t pid() const { return child_; }

  // Everything the program wrote to the terminal.
  const std::string& output() const { return output_; }
  const ScreenModel& screen() const { return screen_; }
  // The terminal's mode now, and as it was before the program started.
  termios mode() const;
  const termios& modeBefore() const { return modeBefore_; }

 private:
  // Takes in output for at most `milliseconds`; false when none came.
  bool pump(int milliseconds);

  ScreenModel screen_;
  bool answersCursorQuery_;
  int master_ = -1;
  int slave_ = -1;  // kept open, so that the mode can be read after the end
  pid_t child_ = -1;
  termios modeBefore_{};
  std::string output_;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_TESTS_E2E_TERMINAL_RUNNER_H_
