// The Windows program's console dialogue, typed key by key. The program runs
// under wine in a tmux pane of its own: plain wine gives it a console on the
// pane's terminal, tmux types the keys and shows the screen as a user would
// see it. FITSFLOAT_PROGRAM names the program and FITSFLOAT_BATCH_PROGRAM
// the one for many files, as for the end-to-end tests (a Windows build sets
// both when it runs this test).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/expected_dialogue.h"
#include "testing/expected_log.h"
#include "testing/screen_model.h"
#include "testing/temp_dir.h"

namespace fitsfloat {
namespace {

using Clock = std::chrono::steady_clock;

// Only a bound for a run that went wrong: every wait ends on what it waits
// for (a text on the screen, the end of the pane's command), so a generous
// bound costs a passing run nothing. Alone, a start under wine takes a
// fraction of a second and the longest line typed here some 45 seconds; a
// loaded two-core machine takes several times that.
constexpr auto kPatience = std::chrono::seconds(600);

constexpr std::string_view kPromptEnd = "(.fit)-";

// The words of FITSFLOAT_PROGRAM: the wine runner, then the program.
std::vector<std::string> programCommand() {
  const char* command = std::getenv("FITSFLOAT_PROGRAM");
  if (command == nullptr) throw std::runtime_error("FITSFLOAT_PROGRAM names no program");
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string shellQuoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One tmux server of the test's own, with one pane that runs `shellCommand`
// and stays on the screen when it ends. The pane's shell writes the command's
// exit status to a file of the test's: tmux itself has been seen to leave an
// ended command unreaped, its status unknown, on a busy machine.
class TmuxPane {
 public:
  TmuxPane(const std::string& directory, const std::string& shellCommand, int columns, int rows)
      : socket_(socketDir_.file("tmux")) {
    const std::string status = shellQuoted(socketDir_.file("status"));
    const std::string written = shellQuoted(socketDir_.file("status.written"));
    // Ctrl+C and Ctrl+\ are the program's keys: the shell waits on and
    // reports how the program ended.
    const std::string command = "trap : INT QUIT; " + shellCommand + "; echo $? > " + written +
                                " && mv " + written + " " + status;
    tmux({"start-server", ";", "set-option", "-g", "remain-on-exit", "on", ";", "new-session", "-d",
          "-s", "run", "-x", std::to_string(columns), "-y", std::to_string(rows), "-c", directory,
          command});
  }
  ~TmuxPane() { tmux({"kill-server"}); }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // Types `text` character by character.
  void type(const std::string& text) { tmux({"send-keys", "-t", "run", "-l", text}); }
  // Presses keys by tmux's names for them: Enter, BSpace, Up, F1, M-x, C-c...
  void press(const std::vector<std::string>& keys) {
    std::vector<std::string> arguments{"send-keys", "-t", "run"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    tmux(arguments);
  }
  // The screen's rows, each ended with "\n"; with the colours as escape
  // sequences, and every trailing space, when `colours`.
  std::string screen(bool colours = false) {
    return tmux(colours ? std::vector<std::string>{"capture-pane", "-p", "-e", "-N", "-t", "run"}
                        : std::vector<std::string>{"capture-pane", "-p", "-t", "run"});
  }
  // Whether `text` appears `times` times on the screen before long.
  bool waitFor(std::string_view text, int times = 1) {
    for (auto deadline = Clock::now() + kPatience; Clock::now() < deadline;) {
      std::string shown = screen();
      int found = 0;
      for (size_t at = shown.find(text); at != std::string::npos; at = shown.find(text, at + 1)) {
        ++found;
      }
      if (found >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The exit status of the pane's command (128 + the signal that ended it),
  // or -1 when it has not ended in time. Once it has, the screen is read as
  // the command left it: every process on the pane's terminal has ended.
  int wait() {
    const auto deadline = Clock::now() + kPatience;
    while (!socketDir_.exists("status")) {
      if (Clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    while (Clock::now() < deadline &&
           !tmux({"display-message", "-p", "-t", "run", "#{pane_dead}"}).starts_with("1")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::atoi(socketDir_.read("status").c_str());
  }
  // Waits until the pane's program has read every key sent so far; false when
  // it has not in time. Keys are read by wine's console, which takes an
  // escape sequence read together with the next key as that key with Alt.
  bool waitUntilTaken() {
    // tmux writes the keys to the pane's terminal in its own time; by the
    // answer to a further command it has.
    const std::string terminal = tmux({"display-message", "-p", "-t", "run", "#{pane_tty}"});
    const int fd = ::open(terminal.substr(0, terminal.find('\n')).c_str(),
                          O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open the pane's terminal " + terminal);
    bool taken = false;
    for (auto deadline = Clock::now() + kPatience; !taken && Clock::now() < deadline;) {
      int unread = 0;
      taken = ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
      if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
    return taken;
  }

 private:
  // Runs tmux on this server and returns what it printed.
  std::string tmux(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"tmux", "-S", socket_, "-f", "/dev/null"});
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execvp("tmux", argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string printed;
    char buffer[4096];
    for (ssize_t count; (count = ::read(out[0], buffer, sizeof buffer)) > 0;) {
      printed.append(buffer, static_cast<size_t>(count));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return printed;
  }

  // A server of its own for each pane, its socket in a directory of its own:
  // a server still going away must not take the next pane with it, and no
  // socket is left behind.
  TempDir socketDir_;
  std::string socket_;
};

class WineConsoleTest : public testing::Test {
 protected:
  // The program in a pane of `columns` x `rows`, its streams redirected by
  // `redirections` (shell syntax).
  std::unique_ptr<TmuxPane> start(int columns = 80, int rows = 24,
                                  const std::string& redirections = "") {
    std::string command;
    for (const std::string& word : programCommand()) command += shellQuoted(word) + " ";
    return std::make_unique<TmuxPane>(dir_.path(), command + " " + redirections, columns, rows);
  }
  // Types the two lines, each once its prompt is there: keys sent before the
  // console is up reach the terminal instead.
  void answer(TmuxPane& pane, const std::string& input, const std::string& output) {
    ASSERT_TRUE(pane.waitFor(kPromptEnd, 1)) << pane.screen();
    pane.type(input);
    pane.press({"Enter"});
    ASSERT_TRUE(pane.waitFor(kPromptEnd, 2)) << pane.screen();
    pane.type(output);
    pane.press({"Enter"});
  }
  // The log's first three lines: the names and an empty line.
  std::string loggedNames() const {
    std::string log = dir_.read("FITS-LOG.txt");
    size_t end = log.find("\r\n\r\n");
    return end == std::string::npos ? log : log.substr(0, end + 4);
  }

  TempDir dir_;
};

TEST_F(WineConsoleTest, TheDialogueIsLightGreyOnBlackWhateverTheConsoleColours) {
  // cmd makes the console's colours green on blue, then starts the program.
  std::vector<std::string> command = programCommand();
  std::string windowsPath = "Z:" + command.back();
  for (char& c : windowsPath) c = c == '/' ? '\\' : c;
  std::string shell;
  for (size_t i = 0; i + 1 < command.size(); ++i) shell += shellQuoted(command[i]) + " ";
  shell += "cmd /c " + shellQuoted("color 12 && " + windowsPath);
  // Rows to spare: tmux's "Pane is dead" line must not scroll the screen.
  TmuxPane pane(dir_.path(), shell, 80, 30);
  ASSERT_TRUE(pane.waitFor(kPromptEnd, 1)) << pane.screen();
  pane.type("  \"images\\m 31.fit\"  ");
  pane.press({"Enter"});
  ASSERT_TRUE(pane.waitFor(kPromptEnd, 2)) << pane.screen();
  pane.type("m31.fit, copy");
  // The screen is read while the program still waits for Enter: wine moves
  // the terminal on when the console goes away.
  const std::string dialogue = expectedDialogue("  \"images\\m 31.fit\"", "m31.fit, copy");
  ASSERT_TRUE(pane.waitFor("m31.fit, copy")) << pane.screen();
  std::string shown = pane.screen();
  EXPECT_EQ(shown.substr(0, dialogue.size()), dialogue);

  // tmux gives the colours as escape sequences, which the screen model reads.
  // The console shows its light grey on black in the terminal's default
  // colours, and its own green on blue as such.
  std::string coloured = pane.screen(true);
  std::string lines;
  for (char c : coloured) lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ScreenModel screen(80, 30);
  screen.feed(lines);
  const int rows = static_cast<int>(std::count(dialogue.begin(), dialogue.end(), '\n'));
  int consoleColoured = 0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < 80; ++c) {
      const ScreenModel::Cell& cell = screen.cell(r, c);
      if (cell.background == 4) ++consoleColoured;
      if (cell.character == " ") continue;
      SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
      ASSERT_EQ(cell.foreground, ScreenModel::kDefaultColour) << coloured;
      ASSERT_EQ(cell.background, ScreenModel::kDefaultColour) << coloured;
    }
  }
  EXPECT_GT(consoleColoured, 0) << "the console's own colours did not change\n" << coloured;

  pane.press({"Enter"});
  // There is no such input; cmd passes the program's exit code on.
  EXPECT_TRUE(pane.waitFor("m31.fit, copy\nERROR: cannot open input file 'images\\m 31.fit'"))
      << pane.screen();
  EXPECT_EQ(pane.wait(), 1) << pane.screen();
  EXPECT_EQ(loggedNames(), namesInLog("images\\m 31.fit", "m31.fit"));
}

TEST_F(WineConsoleTest, KeysThatTypeNoCharacterAreIgnored) {
  auto pane = start();
  ASSERT_TRUE(pane->waitFor(kPromptEnd)) << pane->screen();
  // A capital (with its Shift), Up, F1, Home, Alt+x, Tab, Ctrl+C, F5, Delete
  // and Escape among the characters, one key at a time as a person types:
  // each key is read before the next is sent.
  const struct {
    const char* key;
    const char* character;
  } kKeys[] = {
      {nullptr, "M"}, {"Up", "3"},  {"F1", "1"},     {"Home", "."},   {"M-x", nullptr},
      {"Tab", "f"},   {"C-c", "i"}, {"F5", nullptr}, {"DC", nullptr}, {"Escape", "t"},
  };
  std::string echoed = "\n";
  for (const auto& k : kKeys) {
    if (k.key != nullptr) {
      pane->press({k.key});
      ASSERT_TRUE(pane->waitUntilTaken());
    }
    if (k.character != nullptr) {
      pane->type(k.character);
      echoed += k.character;
      ASSERT_TRUE(pane->waitFor(echoed)) << pane->screen();
    }
  }
  pane->press({"Enter"});
  ASSERT_TRUE(pane->waitFor(kPromptEnd, 2)) << pane->screen();
  pane->type("out.fit");
  pane->press({"Enter"});
  EXPECT_EQ(pane->wait(), 1) << pane->screen();
  EXPECT_EQ(loggedNames(), namesInLog("M31.fit", "out.fit"));
  EXPECT_NE(pane->screen().find("\nM31.fit\n"), std::string::npos) << pane->screen();
}

TEST_F(WineConsoleTest, BackspaceStopsAtTheLineStartAndCrossesWrappedRowsAsTheScreenScrolls) {
  // The dialogue needs more rows than 20 x 30: the buffer scrolls from the
  // banner on.
  auto pane = start(20, 30);
  ASSERT_TRUE(pane->waitFor(kPromptEnd)) << pane->screen();
  pane->press({"BSpace", "BSpace"});  // nothing to erase: the prompt stays
  pane->type("abcdefghijklmnopqrstuvwxy");
  pane->press({"BSpace", "BSpace", "BSpace", "BSpace", "BSpace", "BSpace", "BSpace"});
  pane->type("Z");
  pane->press({"Enter"});
  ASSERT_TRUE(pane->waitFor(kPromptEnd, 2)) << pane->screen();
  EXPECT_NE(pane->screen().find("as program) and file\n"
                                " extension (.fit)-\n"
                                "abcdefghijklmnopqrZ\n"
                                "\n"
                                "Enter a name for the"),
            std::string::npos)
      << pane->screen();
  pane->type("out.fit");
  pane->press({"Enter"});
  EXPECT_EQ(pane->wait(), 1) << pane->screen();
  EXPECT_EQ(loggedNames(), namesInLog("abcdefghijklmnopqrZ", "out.fit"));
  // Each row moved up whole: the last ones are the error, wrapped.
  EXPECT_NE(pane->screen().find("out.fit\n"
                                "ERROR: cannot open i\n"
                                "nput file 'abcdefghi\n"
                                "jklmnopqrZ': No such\n"
                                " file or directory\n"),
            std::string::npos)
      << pane->screen();
}

TEST_F(WineConsoleTest, ALineTakesAtMost10000Bytes) {
  auto pane = start();
  ASSERT_TRUE(pane->waitFor(kPromptEnd)) << pane->screen();
  pane->type(std::string(10005, 'a'));
  pane->press({"BSpace"});
  pane->type("b");
  pane->press({"Enter"});
  // The first prompt has scrolled away by then.
  ASSERT_TRUE(pane->waitFor("Enter a name for the output FITS file")) << pane->screen();
  // 10,000 bytes fill 125 rows exactly: the five left over were not shown,
  // and Backspace went back over the row end to the last one taken. The row
  // that "b" filled moved the cursor on, so Enter leaves an empty row before
  // the prompt's own.
  EXPECT_NE(pane->screen().find(std::string(79, 'a') + "b\n\n\nEnter a name"), std::string::npos)
      << pane->screen();
  pane->type("out.fit");
  pane->press({"Enter"});
  EXPECT_EQ(pane->wait(), 1) << pane->screen();
  EXPECT_EQ(loggedNames(), namesInLog(std::string(9999, 'a') + "b", "out.fit"));
}

// Wine's console draws on the terminal of standard output or error and reads
// the keys from standard input, so only this one redirection can be shown
// here: with standard error redirected too the program writes to the console
// itself ("CONOUT$"), and with standard input redirected it reads the keys
// from the console all the same, but wine then has no terminal to use.
TEST_F(WineConsoleTest, ARedirectedStandardOutputLeavesTheDialogueOnTheConsole) {
  auto pane = start(80, 24, "> out.txt");
  answer(*pane, "m31.fit", "out.fit");
  EXPECT_EQ(pane->wait(), 1) << pane->screen();
  EXPECT_NE(pane->screen().find("m31.fit\n\nEnter a name"), std::string::npos) << pane->screen();
  EXPECT_NE(pane->screen().find("\nERROR: "), std::string::npos) << pane->screen();
  EXPECT_EQ(loggedNames(), namesInLog("m31.fit", "out.fit"));
  EXPECT_EQ(dir_.read("out.txt"), "");
}

// fitsfloat-batch, started from cmd, tells its failures at the console by
// their names, in any script: each shown as itself, whatever the console's
// code page, in which the bytes of a UTF-8 name would be other characters.
TEST_F(WineConsoleTest, TheBatchShowsNamesInAnyScriptAsThemselves) {
  const char* batch = std::getenv("FITSFLOAT_BATCH_PROGRAM");
  ASSERT_NE(batch, nullptr) << "FITSFLOAT_BATCH_PROGRAM names no program";
  std::vector<std::string> command;
  std::istringstream words(batch);
  for (std::string word; words >> word;) command.push_back(word);
  std::string windowsPath = "Z:" + command.back();
  for (char& c : windowsPath) c = c == '/' ? '\\' : c;
  // The screen is read while cmd waits for a key: wine moves the terminal on
  // when the console goes away.
  TmuxPane pane(dir_.path(),
                shellQuoted(command.front()) + " cmd /c " +
                    shellQuoted(windowsPath + " -o out Ñandú.fits 星雲.fits & pause"),
                100, 24);
  ASSERT_TRUE(pane.waitFor("Press any key")) << pane.screen();
  const std::string shown = pane.screen();
  for (const std::string name : {"Ñandú.fits", "星雲.fits"}) {
    EXPECT_NE(
        shown.find(name + ": cannot open input file '" + name + "': No such file or directory\n"),
        std::string::npos)
        << shown;
  }
  EXPECT_NE(shown.find("0 converted, 2 failed\n"), std::string::npos) << shown;
  pane.press({"Enter"});
  // The batch's status: pause leaves it.
  EXPECT_EQ(pane.wait(), 1) << pane.screen();
}

}  // namespace
}  // namespace fitsfloat
