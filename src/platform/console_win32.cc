#include "platform/console_win32.h"

#include <algorithm>
#include <string>
#include <vector>

#include "console/typed_line.h"

namespace fitsfloat {
namespace {

constexpr WORD kLightGreyOnBlack = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
constexpr DWORD kProcessedWrappedOutput = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;

// GetConsoleMode succeeds only for a console handle.
bool isConsole(HANDLE handle) {
  DWORD mode;
  return ::GetConsoleMode(handle, &mode) != 0;
}

// Best effort: a failed write has nowhere to be reported.
void writeAll(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    DWORD count = 0;
    const auto chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 1 << 20));
    if (!::WriteFile(handle, text.data(), chunk, &count, nullptr) || count == 0) return;
    text.remove_prefix(count);
  }
}

}  // namespace

std::optional<unsigned char> typedCharacter(const INPUT_RECORD& event) {
  if (event.EventType != KEY_EVENT) return std::nullopt;
  const KEY_EVENT_RECORD& key = event.Event.KeyEvent;
  const auto character = static_cast<unsigned char>(key.uChar.AsciiChar);
  if (!key.bKeyDown || character == 0) return std::nullopt;
  const bool alt = (key.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
  if (alt && key.wVirtualKeyCode >= 'A' && key.wVirtualKeyCode <= 'Z') return std::nullopt;
  return character;
}

Win32Console::Win32Console()
    : standardInput_(::GetStdHandle(STD_INPUT_HANDLE)),
      standardOutput_(::GetStdHandle(STD_OUTPUT_HANDLE)),
      standardError_(::GetStdHandle(STD_ERROR_HANDLE)) {
  input_ =
      ::CreateFileA("CONIN$", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

Win32Console::~Win32Console() {
  if (inputMode_) ::SetConsoleMode(standardInput_, *inputMode_);
  if (outputMode_) ::SetConsoleMode(output_, *outputMode_);
  if (ownOutput_ != INVALID_HANDLE_VALUE) ::CloseHandle(ownOutput_);
  if (input_ != INVALID_HANDLE_VALUE) ::CloseHandle(input_);
}

void Win32Console::prepareConsole() {
  if (scripted()) return;
  if (isConsole(standardOutput_)) {
    output_ = standardOutput_;
  } else if (isConsole(standardError_)) {
    output_ = standardError_;
  } else {
    // Both are redirected, yet there is a console to type on: the user must
    // see what he is answering.
    ownOutput_ =
        ::CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    output_ = ownOutput_;
  }
  // No step tests for failure: a call that fails leaves that part of the
  // console as it was, and the dialogue goes on.
  DWORD mode;
  if (::GetConsoleMode(output_, &mode)) {
    outputMode_ = mode;
    ::SetConsoleMode(output_, kProcessedWrappedOutput);
  }
  // With standard input redirected the console keeps its mode: Ctrl+C then
  // reaches the control handler, which claims it, rather than the line.
  if (::GetConsoleMode(standardInput_, &mode)) {
    inputMode_ = mode;
    ::SetConsoleMode(standardInput_, 0);
  }
  CONSOLE_CURSOR_INFO cursor{};
  const bool known =
      ::GetConsoleCursorInfo(output_, &cursor) || ::GetConsoleCursorInfo(standardOutput_, &cursor);
  if (!known || cursor.dwSize == 0) {
    cursor.dwSize = 10;
    cursor.bVisible = TRUE;
    ::SetConsoleCursorInfo(output_, &cursor);
  }
}

void Win32Console::writeText(std::string_view text) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (text.empty() || scripted() || !::GetConsoleScreenBufferInfo(output_, &info)) return;
  const COORD size = info.dwSize;
  COORD cursor = info.dwCursorPosition;
  std::vector<CHAR_INFO> cells;
  while (!text.empty()) {
    if (cursor.X >= size.X) cursor = nextRow(cursor, size);
    const size_t count = std::min(static_cast<size_t>(size.X - cursor.X), text.size());
    cells.assign(count, CHAR_INFO{});
    for (size_t i = 0; i < count; ++i) {
      cells[i].Char.AsciiChar = text[i];
      cells[i].Attributes = kLightGreyOnBlack;
    }
    SMALL_RECT region{cursor.X, cursor.Y, static_cast<SHORT>(cursor.X + count - 1), cursor.Y};
    ::WriteConsoleOutputA(output_, cells.data(), COORD{static_cast<SHORT>(count), 1}, COORD{0, 0},
                          &region);
    text.remove_prefix(count);
    cursor.X = static_cast<SHORT>(cursor.X + count);
    // The cursor moves on to the next row as soon as a row is full, so that it
    // always stands where the next character goes, and Backspace from column
    // 0 has one place to go back to.
    if (cursor.X == size.X) cursor = nextRow(cursor, size);
  }
  ::SetConsoleCursorPosition(output_, cursor);
}

void Win32Console::endLine() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (scripted() || !::GetConsoleScreenBufferInfo(output_, &info)) return;
  ::SetConsoleCursorPosition(output_, nextRow(info.dwCursorPosition, info.dwSize));
}

void Win32Console::eraseBack() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(output_, &info)) return;
  COORD cursor = info.dwCursorPosition;
  if (cursor.X > 0) {
    --cursor.X;
  } else {
    cursor.X = static_cast<SHORT>(info.dwSize.X - 1);
    if (cursor.Y > 0) --cursor.Y;
  }
  CHAR_INFO blank{};
  blank.Char.AsciiChar = ' ';
  blank.Attributes = kLightGreyOnBlack;
  SMALL_RECT region{cursor.X, cursor.Y, cursor.X, cursor.Y};
  ::WriteConsoleOutputA(output_, &blank, COORD{1, 1}, COORD{0, 0}, &region);
  ::SetConsoleCursorPosition(output_, cursor);
}

COORD Win32Console::nextRow(COORD cursor, COORD size) {
  if (cursor.Y < size.Y - 1) return COORD{0, static_cast<SHORT>(cursor.Y + 1)};
  // Below the last row the whole buffer moves up: the top row is lost and a
  // blank row in the dialogue's colours comes in at the bottom. Rows 1 on go
  // to row 0, rather than all rows to row -1: some consoles refuse an origin
  // outside the buffer.
  SMALL_RECT below{0, 1, static_cast<SHORT>(size.X - 1), static_cast<SHORT>(size.Y - 1)};
  CHAR_INFO blank{};
  blank.Char.AsciiChar = ' ';
  blank.Attributes = kLightGreyOnBlack;
  ::ScrollConsoleScreenBufferA(output_, &below, nullptr, COORD{0, 0}, &blank);
  return COORD{0, cursor.Y};
}

std::optional<std::string> Win32Console::readLine() {
  if (scripted()) {
    // A closed pipe is a failed read: the end of the input.
    return readInputLine([this](char* byte) {
      DWORD count = 0;
      return ::ReadFile(standardInput_, byte, 1, &count, nullptr) && count == 1;
    });
  }
  CONSOLE_CURSOR_INFO cursor;
  const bool hidden = ::GetConsoleCursorInfo(output_, &cursor) && !cursor.bVisible;
  if (hidden) {
    cursor.bVisible = TRUE;
    ::SetConsoleCursorInfo(output_, &cursor);
  }
  editor_.clear();
  std::optional<unsigned char> typed;
  bool ended = false;
  while (!ended && (typed = nextCharacter())) {
    if (*typed == '\b') {
      editor_.take(Key{Key::Kind::kBackspace, {}});
    } else if (*typed == '\r') {
      ended = editor_.take(Key{Key::Kind::kEnter, {}});
    } else if (*typed >= ' ') {
      editor_.take(Key{Key::Kind::kCharacter, std::string(1, static_cast<char>(*typed))});
    }
  }
  if (hidden) {
    cursor.bVisible = FALSE;
    ::SetConsoleCursorInfo(output_, &cursor);
  }
  if (!ended) return std::nullopt;
  return editor_.line();
}

std::optional<unsigned char> Win32Console::nextCharacter() {
  for (;;) {
    INPUT_RECORD event;
    DWORD count = 0;
    if (!::PeekConsoleInputA(input_, &event, 1, &count)) return std::nullopt;
    if (count == 0) {
      // Waits only while nothing is there: keys typed ahead, or pasted, are
      // taken at once rather than a pause apiece.
      ::Sleep(1);
      continue;
    }
    if (!::ReadConsoleInputA(input_, &event, 1, &count)) return std::nullopt;
    if (count == 1) {
      if (std::optional<unsigned char> character = typedCharacter(event)) return character;
    }
  }
}

void Win32Console::showMessage(std::string_view line) {
  if (!scripted()) {
    writeText(line);
    endLine();
    return;
  }
  writeAll(standardError_, line);
  writeAll(standardError_, "\n");
}

}  // namespace fitsfloat
