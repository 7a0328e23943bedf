// What the bytes a terminal sends for the keys mean to the line editor. A key
// arrives as a byte, as a UTF-8 sequence, or as an escape sequence (arrows,
// function keys, Alt with a key) that stands for no character at all.
#ifndef FITSFLOAT_CONSOLE_TERMINAL_KEYS_H_
#define FITSFLOAT_CONSOLE_TERMINAL_KEYS_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/line_editor.h"
#include "console/terminal.h"

namespace fitsfloat {

// A terminal sends each key's bytes in one burst; an escape sequence still
// open after this long without a further byte was a lone Escape key (or an
// Alt key combination cut short) and the next byte starts a new key.
constexpr std::chrono::milliseconds kKeySequencePause{50};

// Turns typed bytes into keys. Backspace is 8 or 127 and Enter is 13; every
// other control code, every CSI and SS3 sequence with its parameters, and
// Escape followed by a key (Alt) give no key. A valid UTF-8 sequence is one
// character; any other byte from 128 up is a character by itself.
class KeyDecoder {
 public:
  // Takes the next byte typed and appends the keys it completes to `keys`:
  // usually none or one, two when it cuts short an unfinished character.
  void take(unsigned char byte, std::vector<Key>& keys);
  // No byte came for kKeySequencePause: whatever is open is complete. An
  // unfinished character is kept as it is; an escape sequence gives no key.
  void flush(std::vector<Key>& keys);
  // Whether a key is half received, so that its rest is worth a short wait.
  bool pending() const { return state_ != State::kGround; }

 private:
  enum class State {
    kGround,
    kEscape,           // after ESC
    kControlSequence,  // after ESC [
    kLinuxFunction,    // after ESC [ [: the Linux console's F1 to F5
    kSingleShift,      // after ESC O
    kCharacter,        // inside a UTF-8 sequence
    kAltCharacter,     // inside a UTF-8 sequence typed with Alt
  };

  void takeInGround(unsigned char byte, std::vector<Key>& keys);

  State state_ = State::kGround;
  bool firstParameter_ = false;  // no byte yet after ESC [
  std::string character_;        // the UTF-8 sequence so far
  size_t characterSize_ = 0;     // its full length
};

// The length of the character that starts with `text[0]`: the length of the
// UTF-8 sequence there when it is complete and valid, else 1. `text` is not
// empty.
size_t characterSize(std::string_view text);

// Finds the terminal's answer to a cursor position query (ESC [ row ; column R)
// in `bytes`, removes it and returns the position it gives; leaves `bytes`
// alone and returns nothing when no whole answer is there.
std::optional<ScreenPosition> takeCursorReport(std::string& bytes);

}  // namespace fitsfloat

#endif  // FITSFLOAT_CONSOLE_TERMINAL_KEYS_H_
