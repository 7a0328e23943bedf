// The user's console: the dialogue's text goes to it and the two file names
// come from it. Abstract so that tests can script the dialogue; the program
// uses PosixConsole or Win32Console, whichever its system is.
#ifndef FITSFLOAT_PLATFORM_CONSOLE_H_
#define FITSFLOAT_PLATFORM_CONSOLE_H_

#include <optional>
#include <string>
#include <string_view>

namespace fitsfloat {

class Console {
 public:
  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  virtual ~Console() = default;

  // Gets the console ready; called once, before anything is shown.
  virtual void prepareConsole() = 0;
  // Places `text` at the cursor and leaves the cursor after it.
  virtual void writeText(std::string_view text) = 0;
  // Moves the cursor to the start of the next row.
  virtual void endLine() = 0;
  // Waits for one typed line and returns it without its line end. Returns
  // nothing when the console is gone (a terminal hung up or cannot be read);
  // without a terminal, the end of standard input gives an empty line.
  virtual std::optional<std::string> readLine() = 0;
  // Shows one line that reports a failure or a warning where the user sees
  // it, even when there is no screen for the dialogue (then: standard error).
  virtual void showMessage(std::string_view line) = 0;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_CONSOLE_H_
