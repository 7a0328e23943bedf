// The built program at a terminal: a pseudo-terminal of its own, keys typed
// into it, and its screen read back.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <memory>

#include "console/terminal_keys.h"
#include "terminal_runner.h"
#include "testing/expected_dialogue.h"
#include "testing/expected_log.h"
#include "testing/fits_builder.h"
#include "testing/temp_dir.h"

namespace fitsfloat {
namespace {

constexpr std::string_view kBannerTop = "***************************************";
// The end of each prompt, on one row even on a narrow screen.
constexpr std::string_view kPromptEnd = "(.fit)-";

void expectSameMode(const termios& got, const termios& want) {
  EXPECT_EQ(got.c_iflag, want.c_iflag);
  EXPECT_EQ(got.c_oflag, want.c_oflag);
  EXPECT_EQ(got.c_cflag, want.c_cflag);
  EXPECT_EQ(got.c_lflag, want.c_lflag);
  EXPECT_TRUE(std::equal(std::begin(got.c_cc), std::end(got.c_cc), std::begin(want.c_cc)));
}

class TerminalTest : public testing::Test {
 protected:
  std::unique_ptr<TerminalRun> start(TerminalOptions options = {}) {
    return std::make_unique<TerminalRun>(dir_.path(), options);
  }
  // Types the two lines, each once its prompt is there.
  void answer(TerminalRun& run, const std::string& input, const std::string& output) {
    ASSERT_TRUE(run.waitFor(kPromptEnd, 1));
    run.type(input + "\r");
    ASSERT_TRUE(run.waitFor(kPromptEnd, 2));
    run.type(output + "\r");
  }
  // The log's first three lines: the names and an empty line.
  std::string loggedNames() const {
    std::string log = dir_.read("FITS-LOG.txt");
    size_t end = log.find("\r\n\r\n");
    return end == std::string::npos ? log : log.substr(0, end + 4);
  }

  TempDir dir_;
};

TEST_F(TerminalTest, TheDialogueAppearsWhereTheCursorStandsInLightGreyOnBlack) {
  TerminalOptions options;
  options.shownBefore = "earlier output\r\n$ ";
  auto run = start(options);
  ASSERT_TRUE(run->waitFor(kPromptEnd));
  termios raw = run->mode();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
  answer(*run, "  \"images\\m 31.fit\"  ", "m31.fit, copy");
  EXPECT_EQ(run->wait(), 1);  // there is no such input

  const ScreenModel& screen = run->screen();
  std::string shown = screen.text();
  // The banner begins where the cursor stood: after the shell's prompt.
  std::string dialogue =
      "earlier output\n$ " + expectedDialogue("  \"images\\m 31.fit\"", "m31.fit, copy");
  EXPECT_EQ(shown.substr(0, dialogue.size()), dialogue);
  EXPECT_EQ(shown.substr(dialogue.size(), 7), "ERROR: ");  // the run's failure, on screen
  EXPECT_TRUE(screen.unknown().empty());
  for (int r = 0; r < screen.size().rows; ++r) {
    for (int c = 0; c < screen.size().columns; ++c) {
      const ScreenModel::Cell& cell = screen.cell(r, c);
      if (!cell.written) continue;
      SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
      ASSERT_EQ(cell.foreground, 7);
      ASSERT_EQ(cell.background, 0);
    }
  }

  EXPECT_EQ(loggedNames(), namesInLog("images\\m 31.fit", "m31.fit"));
  expectSameMode(run->mode(), run->modeBefore());
  EXPECT_EQ(run->output().substr(run->output().size() - 4), "\x1b[0m");
}

TEST_F(TerminalTest, KeysTypedBeforeThePromptsGiveTheFirstFields) {
  const struct {
    const char* typed;  // both lines at once
    const char* in;
    const char* out;
  } kCases[] = {
      {"m31.fit   \r   m31.fit\r", "m31.fit", "m31.fit"},  // spaces around a name
      {"\"abc  \r, m31.fit\r", "abc  ", ""},               // no closing quote; a comma first
      {"\r    \r", "", ""},                                // empty and spaces only
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.typed);
    auto run = start();
    ASSERT_TRUE(run->waitFor(kBannerTop));
    run->type(c.typed);
    EXPECT_EQ(run->wait(), 1);
    EXPECT_EQ(loggedNames(), namesInLog(c.in, c.out));
  }
}

TEST_F(TerminalTest, KeysThatTypeNoCharacterAreIgnored) {
  auto run = start();
  ASSERT_TRUE(run->waitFor(kPromptEnd));
  // Up, F1, Home, Alt+x, Tab, Ctrl+C, F5, Delete, and a lone Escape.
  run->type("m\x1b[A3\x1bOP1\x1b[H.\x1bx\tf\x03i\x1b[15~\x1b[3~");
  // The lone Escape is told from the start of a sequence by the pause after
  // it, which begins when the program has read it: the next key is typed
  // well after that, however late the program came to read it.
  run->type("\x1b");
  ASSERT_TRUE(run->waitUntilTaken());
  run->idle(static_cast<int>(10 * kKeySequencePause.count()));
  run->type("t\r");
  ASSERT_TRUE(run->waitFor(kPromptEnd, 2));
  run->type("out.fit\r");
  EXPECT_EQ(run->wait(), 1);
  EXPECT_EQ(loggedNames(), namesInLog("m31.fit", "out.fit"));
  EXPECT_NE(run->screen().text().find("\nm31.fit\n"), std::string::npos);
}

TEST_F(TerminalTest, BackspaceStopsAtTheLineStartAndCrossesWrappedRows) {
  TerminalOptions narrow;
  narrow.columns = 20;
  auto run = start(narrow);
  ASSERT_TRUE(run->waitFor(kPromptEnd));
  run->type("\x7f\x7f");  // nothing to erase: the prompt stays
  run->type("abcdefghijklmnopqrstuvwxy");
  run->type("\x7f\x7f\x7f\x7f\x7f\x7f\x7fZ\r");
  ASSERT_TRUE(run->waitFor(kPromptEnd, 2));
  EXPECT_NE(run->screen().text().find("as program) and file\n"
                                      " extension (.fit)-\n"
                                      "abcdefghijklmnopqrZ\n"
                                      "\n"
                                      "Enter a name for the"),
            std::string::npos)
      << run->screen().text();
  run->type("out.fit\r");
  EXPECT_EQ(run->wait(), 1);
  EXPECT_EQ(loggedNames(), namesInLog("abcdefghijklmnopqrZ", "out.fit"));
}

TEST_F(TerminalTest, ALineTakesAtMost10000Bytes) {
  auto run = start();
  ASSERT_TRUE(run->waitFor(kPromptEnd));
  size_t echoStart = run->output().size();
  run->type(std::string(10005, 'a') + "\x7f" + "b\r");
  ASSERT_TRUE(run->waitFor(kPromptEnd, 2));
  std::string echo = run->output().substr(echoStart);
  echo = echo.substr(0, echo.find("Enter a name"));
  EXPECT_EQ(std::count(echo.begin(), echo.end(), 'a'), 10000);
  run->type("out.fit\r");
  EXPECT_EQ(run->wait(), 1);
  EXPECT_EQ(loggedNames(), namesInLog(std::string(9999, 'a') + "b", "out.fit"));
}

TEST_F(TerminalTest, RedirectedStandardStreamsLeaveTheDialogueOnTheTerminal) {
  dir_.write("names.txt", "wrong.fit\nwrong-too.fit\n");
  const struct {
    const char* input;  // file names; "": the terminal
    const char* output;
    const char* error;
  } kCases[] = {
      {"", "out.txt", ""},         // output to a file: the text goes to standard error
      {"", "out.txt", "err.txt"},  // both to files: the text goes to the terminal itself
      {"names.txt", "", ""},       // input from a file: the keys come from the terminal
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.input << " " << c.output << " " << c.error);
    TerminalOptions options;
    options.standardInput = c.input;
    options.standardOutput = c.output;
    options.standardError = c.error;
    auto run = start(options);
    answer(*run, "m31.fit", "out.fit");
    EXPECT_EQ(run->wait(), 1);
    EXPECT_NE(run->screen().text().find("m31.fit\n\nEnter a name"), std::string::npos);
    EXPECT_NE(run->screen().text().find("\nERROR: "), std::string::npos);
    EXPECT_EQ(loggedNames(), namesInLog("m31.fit", "out.fit"));
    EXPECT_EQ(dir_.read("out.txt"), "");
    EXPECT_EQ(dir_.read("err.txt"), "");
  }
}

TEST_F(TerminalTest, KeysTypedWhileNoCursorPositionComesAreKept) {
  TerminalOptions silent;
  silent.answersCursorQuery = false;
  auto run = start(silent);
  ASSERT_TRUE(run->waitFor("\x1b[6n"));
  run->type("m31.fit\rout.fit\r");
  EXPECT_EQ(run->wait(), 1);
  EXPECT_EQ(run->screen().row(0), std::string("        ") + std::string(kBannerTop));
  EXPECT_EQ(loggedNames(), namesInLog("m31.fit", "out.fit"));
}

TEST_F(TerminalTest, InterruptSignalsChangeNothing) {
  dir_.write("sample16.fit", sampleImage());
  auto run = start();
  ASSERT_TRUE(run->waitFor(kPromptEnd));
  run->signal(SIGINT);
  run->signal(SIGQUIT);
  run->type("sample16.fit\r");
  ASSERT_TRUE(run->waitFor(kPromptEnd, 2));
  run->type("sample32.fit\r");
  run->signal(SIGINT);
  EXPECT_EQ(run->wait(), 0);
  EXPECT_EQ(loggedNames(), namesInLog("sample16.fit", "sample32.fit"));
}

TEST_F(TerminalTest, TerminationGivesTheTerminalBack) {
  auto run = start();
  ASSERT_TRUE(run->waitFor(kPromptEnd));
  run->type("m31");
  run->signal(SIGTERM);
  EXPECT_EQ(run->wait(), 128 + SIGTERM);
  expectSameMode(run->mode(), run->modeBefore());
  EXPECT_EQ(run->output().substr(run->output().size() - 4), "\x1b[0m");
}

TEST_F(TerminalTest, AHangupDuringTheDialogueEndsTheRunWithNothingDone) {
  for (bool closeTerminal : {false, true}) {
    SCOPED_TRACE(closeTerminal ? "terminal closed" : "SIGHUP");
    auto run = start();
    ASSERT_TRUE(run->waitFor(kPromptEnd));
    run->type("m31.fit\r");
    ASSERT_TRUE(run->waitFor(kPromptEnd, 2));
    if (closeTerminal) {
      run->hangUp();
    } else {
      run->signal(SIGHUP);
    }
    EXPECT_EQ(run->wait(), 1);
    EXPECT_FALSE(dir_.exists("FITS-LOG.txt"));
    if (!closeTerminal) expectSameMode(run->mode(), run->modeBefore());
  }
}

}  // namespace
}  // namespace fitsfloat
