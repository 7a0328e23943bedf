/*
 * Runs ConsoleScreen and ConsoleLineInput against a scripted terminal and checks the text, cursor
 * and colours that end up in its screen model. Each test calls start() first, which builds the
 * three objects and prepares the console. Keys are queued before readLine() is called, because a
 * script that has run out counts as a terminal that is gone.
 */
#include "console/terminal_console.h"

#include <gtest/gtest.h>

#include <memory>

#include "console/typed_line.h"
#include "testing/scripted_terminal.h"

namespace fitsfloat {
namespace {

constexpr int kLightGrey = 7;
constexpr int kBlack = 0;

class TerminalConsoleTest : public testing::Test {
 protected:
  // A terminal of the given size that shows `before` when the program starts.
  void start(int columns, int rows, std::string_view before = "", bool reportsCursor = true) {
    terminal_ = std::make_unique<ScriptedTerminal>(columns, rows, reportsCursor);
    terminal_->screen().feed(before);
    // `before` stands for what other programs left on the screen; with its marks dropped,
    // expectColours() judges just the cells written from here on.
    terminal_->screen().forgetWritten();
    screen_ = std::make_unique<ConsoleScreen>(*terminal_);
    input_ = std::make_unique<ConsoleLineInput>(*terminal_, *screen_);
    screen_->prepareConsole();
  }
  const ScreenModel& model() { return terminal_->screen(); }
  ScreenPosition cursor() { return terminal_->screen().cursor(); }
  // Every cell the program wrote is light grey on black.
  void expectColours() {
    for (int r = 0; r < model().size().rows; ++r) {
      for (int c = 0; c < model().size().columns; ++c) {
        const ScreenModel::Cell& cell = model().cell(r, c);
        if (!cell.written) continue;
        SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
        EXPECT_EQ(cell.foreground, kLightGrey);
        EXPECT_EQ(cell.background, kBlack);
      }
    }
  }

  std::unique_ptr<ScriptedTerminal> terminal_;
  std::unique_ptr<ConsoleScreen> screen_;
  std::unique_ptr<ConsoleLineInput> input_;
};

TEST_F(TerminalConsoleTest, TextStartsAtTheCursorAndWrapsAtTheRightEdge) {
  // Leaves the cursor hidden at row 1, column 2, so the visible cursor checked below has to come
  // from prepareConsole().
  start(10, 7, "top\r\n$ \x1b[?25l");
  EXPECT_EQ(terminal_->prepareCount(), 1);
  EXPECT_TRUE(model().cursorVisible());
  // Eight characters fit in columns 2 to 9; "ijk" wraps to row 2 and leaves the cursor at column
  // 3.
  screen_->writeText("abcdefghijk");
  EXPECT_EQ(cursor().row, 2);
  EXPECT_EQ(cursor().column, 3);
  screen_->endLine();
  screen_->writeText("");
  screen_->writeText("0123456789");  // a full row moves the cursor on at once
  // The full row 3 has already moved the cursor to row 4, so this ends an empty row and "x" lands
  // on row 5.
  screen_->endLine();
  screen_->writeText("x");
  EXPECT_EQ(model().text(), "top\n$ abcdefgh\nijk\n0123456789\n\nx\n");
  expectColours();
  EXPECT_TRUE(model().unknown().empty());
}

TEST_F(TerminalConsoleTest, ScrollingBringsInABlankRowInTheTextColours) {
  // The cursor starts on the last row, so ending "abc" scrolls once and filling the row with
  // "defghi" scrolls again.
  start(6, 3, "\r\n\r\n");
  screen_->writeText("abc");
  screen_->endLine();
  screen_->writeText("defghij");
  EXPECT_EQ(model().text(), "abc\ndefghi\nj\n");
  // Only column 0 holds text; the other five cells are checked here because expectColours() passes
  // over cells that were not written.
  for (int c = 0; c < 6; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(model().cell(2, c).background, kBlack);
  }
  expectColours();
}

TEST_F(TerminalConsoleTest, WithoutACursorReportTextStartsAtColumnZero) {
  start(6, 3, "", /*reportsCursor=*/false);
  screen_->writeText("abcdefg");
  screen_->endLine();
  EXPECT_EQ(model().text(), "abcdef\ng\n");
  EXPECT_EQ(cursor().row, 2);
}

TEST_F(TerminalConsoleTest, BackspaceErasesBackAcrossAWrappedRow) {
  start(5, 4, "x-\r\n");
  terminal_->type("\x7f\b");  // on the empty line: nothing to erase
  // "abcde" fills row 1 and "fg" goes to row 2, so the third Backspace has to step back over the
  // wrap to erase "e".
  terminal_->type("abcdefg\x7f\x7f\x7f");
  terminal_->type("X\r");
  EXPECT_EQ(input_->readLine(), "abcdX");
  EXPECT_EQ(model().text(), "x-\nabcdX\n");
  EXPECT_EQ(cursor().row, 3);
  EXPECT_EQ(cursor().column, 0);
  expectColours();
  EXPECT_TRUE(model().unknown().empty());
}

TEST_F(TerminalConsoleTest, AMultiByteCharacterIsOneCellAndOneBackspace) {
  start(4, 3);
  // The literal is split because a hex escape takes in every hex digit after it, and "d" is one.
  terminal_->type(
      "ab\xc3\xa9"
      "d\x7f\x7f\r");
  EXPECT_EQ(input_->readLine(), "ab");
  EXPECT_EQ(model().text(), "ab\n");
  terminal_->type("\xc3\xa9\xe2\x82\xac\r");
  EXPECT_EQ(input_->readLine(), "\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(model().row(1), "\xc3\xa9\xe2\x82\xac");
}

TEST_F(TerminalConsoleTest, ALineHoldsAtMost10000Bytes) {
  // 10000 bytes fill rows 0 to 99 and the cursor moves on to row 100; Enter then reaches row 101,
  // the last, without scrolling.
  start(100, 102);
  std::string full(kMaxLineBytes - 1, 'a');
  terminal_->type(full);
  terminal_->type("\xc3\xa9");  // one byte too many: not taken at all
  terminal_->type("b");         // fills the line
  // "c" is refused, so the Backspace takes back "b", and "d" gets the last byte.
  terminal_->type(
      "c\x7f"
      "d\r");
  EXPECT_EQ(input_->readLine(), full + "d");
  EXPECT_EQ(model().row(99), std::string(99, 'a') + "d");
  EXPECT_EQ(model().row(100), "");
  EXPECT_EQ(cursor().row, 101);
}

TEST_F(TerminalConsoleTest, KeysTypedAheadAreTakenInOrder) {
  start(20, 5);
  // The first readLine() stops at Enter but has already received "tw", which must be kept for the
  // second call.
  terminal_->type("one\rtw");
  terminal_->type("o\r");
  EXPECT_EQ(input_->readLine(), "one");
  EXPECT_EQ(input_->readLine(), "two");
  EXPECT_EQ(model().text(), "one\ntwo\n");
  EXPECT_EQ(input_->readLine(), std::nullopt);  // the terminal is gone
}

TEST_F(TerminalConsoleTest, APauseEndsAnOpenKeySequence) {
  const struct {
    std::vector<std::optional<std::string>> script;  // nullopt: a pause
    const char* line;
  } kCases[] = {
      {{"\x1b", std::nullopt, "x\r"}, "x"},    // a lone Escape, then x
      {{"\x1bx\r"}, ""},                       // Alt+x
      {{"\x1b[", std::nullopt, "A\r"}, "A"},   // Alt+[ then A, not an arrow
      {{"\xc3", std::nullopt, "\r"}, "\xc3"},  // a character cut short is kept
      {{"\x1b", "[", "A", "b\r"}, "b"},        // an arrow in pieces, no pause
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    // A new terminal and input for each case, so no open sequence carries over.
    start(20, 5);
    // Each burst is a read of its own, so an arrow in three pieces tests that an open sequence
    // outlasts a read.
    for (const auto& step : c.script) {
      if (step) {
        terminal_->type(*step);
      } else {
        terminal_->pause();
      }
    }
    EXPECT_EQ(input_->readLine(), c.line);
  }
}

TEST_F(TerminalConsoleTest, AGoneTerminalEndsTheLineWithNothing) {
  start(20, 5);
  terminal_->type("abc");
  // No Enter came, so the typed "abc" is dropped; nullopt keeps this apart from an empty line.
  EXPECT_EQ(input_->readLine(), std::nullopt);
}

}  // namespace
}  // namespace fitsfloat
