// The editing of a typed line, the same on every console: a platform turns
// what is typed into keys and shows the echo; this decides what the keys do.
#ifndef FITSFLOAT_CONSOLE_LINE_EDITOR_H_
#define FITSFLOAT_CONSOLE_LINE_EDITOR_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fitsfloat {

// A key as the line editor acts on it. Keys that act on nothing never appear.
struct Key {
  enum class Kind { kCharacter, kBackspace, kEnter };
  Kind kind;
  std::string character;  // kCharacter only: its bytes, as typed

  bool operator==(const Key&) const = default;
};

// Where the line editor shows its echo.
class EchoScreen {
 public:
  EchoScreen() = default;
  EchoScreen(const EchoScreen&) = delete;
  EchoScreen& operator=(const EchoScreen&) = delete;
  virtual ~EchoScreen() = default;

  // Places `text`, one character, at the cursor and leaves the cursor after
  // it, on the next row when the row is full.
  virtual void writeText(std::string_view text) = 0;
  // Blanks the cell before the cursor and leaves the cursor on it; from
  // column 0 that cell is the last one of the row above.
  virtual void eraseBack() = 0;
  // Moves the cursor to the start of the next row.
  virtual void endLine() = 0;
};

class LineEditor {
 public:
  explicit LineEditor(EchoScreen& screen) : screen_(screen) {}
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  // Starts a new, empty line.
  void clear();
  // Acts on one key: a character is taken and echoed while the line has room
  // for all of it (kMaxLineBytes), Backspace takes back the last character
  // and erases it, and Enter ends the row. Returns true for Enter, when the
  // line is complete.
  bool take(const Key& key);
  // The characters taken, as typed.
  const std::string& line() const { return line_; }

 private:
  EchoScreen& screen_;
  std::string line_;
  std::vector<uint8_t> characterSizes_;  // of each character in line_
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_CONSOLE_LINE_EDITOR_H_
