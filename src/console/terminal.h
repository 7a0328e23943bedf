// A character terminal as the console uses it: bytes out to the screen,
// bytes in from the keyboard, its size and where its cursor stands. Abstract
// so that the screen and the line input can be tested with scripted keys; the
// real implementation is PosixTerminal.
#ifndef FITSFLOAT_CONSOLE_TERMINAL_H_
#define FITSFLOAT_CONSOLE_TERMINAL_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace fitsfloat {

// A place on the screen, counted from 0 at the top left.
struct ScreenPosition {
  int row = 0;
  int column = 0;
};

struct ScreenSize {
  int columns = 80;
  int rows = 24;
};

class Terminal {
 public:
  enum class Input {
    kReady,     // bytes were appended
    kTimedOut,  // nothing was typed in time
    kGone,      // the terminal hung up or cannot be read; it stays gone
  };

  Terminal() = default;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  virtual ~Terminal() = default;

  // Makes every key reach the program as it is typed, without echo, line
  // editing, signal keys or flow control. The previous mode and colours come
  // back when the process ends, however it ends.
  virtual void prepare() = 0;
  // Shows `bytes`. Best effort: what a gone terminal cannot take is lost.
  virtual void write(std::string_view bytes) = 0;
  // Waits for typed bytes, without limit when `timeout` is empty, and appends
  // those that came to `bytes`.
  virtual Input read(std::string& bytes, std::optional<std::chrono::milliseconds> timeout) = 0;
  // The size of the screen; a sensible default when it cannot be told.
  virtual ScreenSize size() = 0;
  // Where the cursor stands now; empty when the terminal does not say.
  // Keys typed meanwhile are kept for read.
  virtual std::optional<ScreenPosition> cursorPosition() = 0;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_CONSOLE_TERMINAL_H_
