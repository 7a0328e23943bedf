// Fuzzes the dialogue's typing: the line editor reading keys from a terminal
// (bursts of bytes, pauses between them, on screens of any width) and
// firstField on every line it returns and on the raw bytes. Checks that a line
// never holds more than 10,000 bytes or a control character, that the echo
// sends the terminal nothing but characters and the few sequences the screen
// uses, that the screen shows exactly the line typed, that plain typing gives
// the line a simple model of Backspace and Enter gives, and that the first
// field is a trimmed piece of the line.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/terminal_console.h"
#include "console/typed_line.h"
#include "fuzz/fuzz_check.h"
#include "run/console_dialogue.h"
#include "testing/scripted_terminal.h"

namespace fitsfloat {
namespace {

constexpr size_t kMaxLine = kMaxLineBytes;

void checkFirstField(std::string_view line) {
  const std::string field = firstField(line);
  FUZZ_CHECK(field.size() <= line.size());
  FUZZ_CHECK(line.find(field) != std::string_view::npos);
  const size_t start = line.find_first_not_of(' ');
  if (start != std::string_view::npos && line[start] == '"') {
    FUZZ_CHECK(field.find('"') == std::string::npos);
    FUZZ_CHECK(line.substr(start + 1).starts_with(field));
  } else {
    FUZZ_CHECK(field.find(',') == std::string::npos);
    FUZZ_CHECK(field.empty() || (field.front() != ' ' && field.back() != ' '));
    FUZZ_CHECK(start == std::string_view::npos || line.substr(start).starts_with(field));
  }
}

// The lines that typing `bytes` gives when they hold no Escape and no byte
// from 128 up: Backspace (8, 127) takes back one byte, Enter (13) ends the
// line, other control codes do nothing, and a full line takes nothing more.
std::vector<std::string> plainTyping(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (unsigned char byte : bytes) {
    if (byte == 8 || byte == 127) {
      if (!line.empty()) line.pop_back();
    } else if (byte == 13) {
      lines.push_back(line);
      line.clear();
    } else if (byte >= 32 && line.size() < kMaxLine) {
      line.push_back(static_cast<char>(byte));
    }
  }
  return lines;
}

// The rows just above the cursor, where a line of single-byte characters
// that began at column 0 and ended with Enter stands, must show it followed
// by blanks.
void checkScreenShows(const ScreenModel& screen, const std::string& line) {
  const int columns = screen.size().columns;
  const int rows = static_cast<int>(line.size()) / columns + 1;
  const int top = screen.cursor().row - rows;
  FUZZ_CHECK(screen.cursor().column == 0);
  FUZZ_CHECK(top >= 0);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      size_t at = static_cast<size_t>(r) * columns + c;
      std::string want = at < line.size() ? line.substr(at, 1) : " ";
      FUZZ_CHECK(screen.cell(top + r, c).character == want);
    }
  }
}

}  // namespace
}  // namespace fitsfloat

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fitsfloat;
  checkFirstField(std::string_view(reinterpret_cast<const char*>(data), size));

  FuzzedDataProvider provider(data, size);
  const int columns = provider.ConsumeIntegralInRange(20, 120);
  // Tall enough for the longest line, so that its start never scrolls away.
  ScriptedTerminal terminal(columns, static_cast<int>(kMaxLine) / columns + 4);
  std::string typed;
  // Two full lines' worth at most: enough to meet every limit, and fast.
  while (provider.remaining_bytes() > 0 && typed.size() < 2 * kMaxLine + 100) {
    if (provider.ConsumeBool()) {
      terminal.pause();
      continue;
    }
    // A burst, typed once or a few times, or now and then over and over as a
    // held key or a paste would, so that short inputs can fill a line.
    const std::string burst = provider.ConsumeRandomLengthString(64);
    const uint8_t repeat = provider.ConsumeIntegral<uint8_t>();
    const int times = repeat < 240 ? 1 + repeat % 4 : 40 * (repeat - 239);
    std::string bytes;
    for (int i = 0; i < times; ++i) bytes += burst;
    terminal.type(bytes);
    typed += bytes;
  }
  // Keys of single bytes take one cell each; Escape sequences type nothing.
  const bool singleBytes = std::all_of(typed.begin(), typed.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 128; });
  const bool plain = singleBytes && typed.find('\x1b') == std::string::npos;
  const std::vector<std::string> model = plainTyping(typed);

  ConsoleScreen screen(terminal);
  screen.prepareConsole();
  ConsoleLineInput input(terminal, screen);
  size_t count = 0;
  for (std::optional<std::string> line; (line = input.readLine()); ++count) {
    FUZZ_CHECK(line->size() <= kMaxLine);
    for (unsigned char byte : *line) FUZZ_CHECK(byte >= 32 && byte != 127);
    checkFirstField(*line);
    if (singleBytes) checkScreenShows(terminal.screen(), *line);
    if (plain) FUZZ_CHECK(count < model.size() && *line == model[count]);
  }
  if (plain) FUZZ_CHECK(count == model.size());
  FUZZ_CHECK(terminal.screen().unknown().empty());
  return 0;
}
