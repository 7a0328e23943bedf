// A small model of a character terminal's screen, for tests that need to see
// what the program's output looks like rather than which bytes it sent. It
// knows the sequences the console uses (CR, LF, BS, cursor up, cursor to
// column, erase in line, colours, cursor visibility, the cursor position
// query) and collects any other one, so that a test can insist there is none.
// Like most terminals it waits at the right edge until the next character
// before wrapping. Rows brought in by scrolling are blank in the default
// colours, as on terminals that do not use the current background there;
// erasing uses the current colours.
#ifndef FITSFLOAT_TESTING_SCREEN_MODEL_H_
#define FITSFLOAT_TESTING_SCREEN_MODEL_H_

#include <string>
#include <string_view>
#include <vector>

#include "console/terminal.h"

namespace fitsfloat {

class ScreenModel {
 public:
  static constexpr int kDefaultColour = -1;

  struct Cell {
    std::string character = " ";
    int foreground = kDefaultColour;
    int background = kDefaultColour;
    bool written = false;  // a character or an erase has reached it
  };

  ScreenModel(int columns, int rows);

  // Interprets output sent to the terminal; sequences may be split anywhere.
  void feed(std::string_view bytes);
  // Forgets which cells have been written, so that what was on the screen
  // before can be told apart from what comes next.
  void forgetWritten();
  // What the terminal has to say back (answers to cursor position queries),
  // each once.
  std::string takeAnswers();

  ScreenSize size() const { return {columns_, rows_}; }
  ScreenPosition cursor() const { return cursor_; }
  bool cursorVisible() const { return cursorVisible_; }
  const Cell& cell(int row, int column) const { return cells_[row][column]; }
  // The characters of a row, without trailing spaces.
  std::string row(int row) const;
  // Every row, each ended with "\n", without the empty rows at the bottom.
  std::string text() const;
  // Escape sequences and control characters the model does not know.
  const std::vector<std::string>& unknown() const { return unknown_; }

 private:
  void put(const std::string& character);
  void lineFeed();
  void controlSequence(const std::string& sequence);
  void erase(int row, int fromColumn, int toColumn);

  int columns_;
  int rows_;
  std::vector<std::vector<Cell>> cells_;
  ScreenPosition cursor_;
  bool wrapPending_ = false;
  bool cursorVisible_ = true;
  int foreground_ = kDefaultColour;
  int background_ = kDefaultColour;
  std::string answers_;
  std::vector<std::string> unknown_;

  enum class State { kGround, kEscape, kControlSequence, kCharacter };
  State state_ = State::kGround;
  std::string pending_;  // an unfinished sequence or character
  size_t characterSize_ = 0;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_TESTING_SCREEN_MODEL_H_
