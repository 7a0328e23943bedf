// The dialogue's screen and keyboard on a character terminal that understands
// the usual ANSI escape sequences. ConsoleScreen places text at the cursor in
// light grey on black, wrapping and scrolling as it goes; ConsoleLineInput
// decodes the keys of one line for the line editor, which echoes it there. The terminal cannot tell
// where its cursor is without a round trip, so ConsoleScreen keeps track of it itself from the
// screen width and the column it started in.
#ifndef FITSFLOAT_CONSOLE_TERMINAL_CONSOLE_H_
#define FITSFLOAT_CONSOLE_TERMINAL_CONSOLE_H_

#include <optional>
#include <string>
#include <string_view>

#include "console/line_editor.h"
#include "console/terminal.h"
#include "console/terminal_keys.h"

namespace fitsfloat {

class ConsoleScreen : public EchoScreen {
 public:
  explicit ConsoleScreen(Terminal& terminal) : terminal_(terminal) {}

  // Once, before any text: puts the terminal in raw mode, shows the cursor,
  // makes light grey on black the colours of everything written from now on,
  // and finds the cursor (column 0 of an unknown row when the terminal does
  // not say). Nothing is cleared.
  void prepareConsole();
  // Places each character of `text` (a UTF-8 sequence or a single byte) in
  // one cell from the cursor on. After the last column the cursor goes on at
  // column 0 of the next row, and below the bottom row the screen scrolls up
  // by one. Control characters are not expected here.
  void writeText(std::string_view text) override;
  // Moves the cursor to column 0 of the next row, scrolling at the bottom.
  void endLine() override;
  void eraseBack() override;

 private:
  void nextRow(std::string& out);

  Terminal& terminal_;
  ScreenSize size_;
  int column_ = 0;
  std::optional<int> row_;  // unknown when the terminal did not say
};

class ConsoleLineInput {
 public:
  ConsoleLineInput(Terminal& terminal, ConsoleScreen& screen)
      : terminal_(terminal), editor_(screen) {}
  ConsoleLineInput(const ConsoleLineInput&) = delete;
  ConsoleLineInput& operator=(const ConsoleLineInput&) = delete;

  // Reads keys until Enter and returns the line the editor made of them.
  // Keys typed before the call come first, and those after the Enter are
  // kept for the next call. Returns nothing once the terminal is gone.
  std::optional<std::string> readLine();

 private:
  Terminal& terminal_;
  LineEditor editor_;
  KeyDecoder decoder_;
  std::string typed_;  // read from the terminal, not decoded yet
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_CONSOLE_TERMINAL_CONSOLE_H_
