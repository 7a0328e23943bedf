// The console on Windows, through the console's own calls: text is placed in
// the screen buffer cell by cell in light grey on black, and the names are
// typed key by key on the console input device ("CONIN$"), whatever standard
// input is. Without a console (a pipeline, a scheduled task) the program is
// scripted instead, as on POSIX: the names are read as lines from standard
// input and the dialogue's text is not shown.
#ifndef FITSFLOAT_PLATFORM_CONSOLE_WIN32_H_
#define FITSFLOAT_PLATFORM_CONSOLE_WIN32_H_

#include <windows.h>

#include <optional>

#include "console/line_editor.h"
#include "platform/console.h"

namespace fitsfloat {

// The character a console input event types into a line: only a key press
// that delivers a non-zero character counts, and not a letter key pressed
// with Alt (AltGr included). Releases, keys without a character (arrows,
// function keys, Shift alone) and mouse, focus, menu and size events give
// nothing.
std::optional<unsigned char> typedCharacter(const INPUT_RECORD& event);

class Win32Console : public Console {
 public:
  // Opens the console input device; when that fails the console is scripted.
  Win32Console();
  // Gives the console back the modes it had before prepareConsole.
  ~Win32Console() override;

  // Picks the screen buffer (standard output's, else standard error's, else
  // the console's own) with processed output and wrapping, turns the console's
  // line editing, echo and Ctrl+C off (mode 0 on standard input), and makes
  // sure the cursor has a size. Nothing is cleared and no colour of the
  // console is changed: each cell written carries its own.
  void prepareConsole() override;
  // From the cursor on, one cell per byte, wrapping at the last column and
  // scrolling the whole buffer up by a row below its last one.
  void writeText(std::string_view text) override;
  void endLine() override;
  // Backspace (8) and Enter (13) are the line editor's keys, bytes 32 to 255
  // its characters, and other codes below 32 are ignored. The cursor is shown
  // while the line is typed. Returns nothing once the console input cannot
  // be read. Scripted: the next line of standard input, cut to
  // kMaxLineBytes.
  std::optional<std::string> readLine() override;
  // On the screen in its turn with the dialogue; on standard error when
  // scripted.
  void showMessage(std::string_view line) override;

 private:
  // The screen buffer as the line editor echoes on it.
  class Echo : public EchoScreen {
   public:
    explicit Echo(Win32Console& console) : console_(console) {}
    void writeText(std::string_view text) override { console_.writeText(text); }
    void eraseBack() override { console_.eraseBack(); }
    void endLine() override { console_.endLine(); }

   private:
    Win32Console& console_;
  };

  bool scripted() const { return input_ == INVALID_HANDLE_VALUE; }
  // Blanks the cell before the cursor and leaves the cursor on it; from
  // column 0 that cell is the last one of the row above.
  void eraseBack();
  // Column 0 of the row below `cursor`, scrolling at the bottom of a buffer
  // of `size`.
  COORD nextRow(COORD cursor, COORD size);
  // Waits for the next character typed; nothing when the input is gone.
  std::optional<unsigned char> nextCharacter();

  HANDLE standardInput_;
  HANDLE standardOutput_;
  HANDLE standardError_;
  HANDLE input_ = INVALID_HANDLE_VALUE;      // "CONIN$"
  HANDLE output_ = INVALID_HANDLE_VALUE;     // the screen buffer of the dialogue
  HANDLE ownOutput_ = INVALID_HANDLE_VALUE;  // "CONOUT$", when opened here
  std::optional<DWORD> inputMode_;           // standard input's, to give back
  std::optional<DWORD> outputMode_;          // output_'s, to give back
  Echo echo_{*this};
  LineEditor editor_{echo_};
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_CONSOLE_WIN32_H_
