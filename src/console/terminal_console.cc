#include "console/terminal_console.h"

#include <algorithm>
#include <vector>

namespace fitsfloat {
namespace {

// SGR 0 first, so that no bold or underline from before is left on.
constexpr std::string_view kLightGreyOnBlack = "\x1b[0;37;40m";
constexpr std::string_view kShowCursor = "\x1b[?25h";

std::string toColumn(int column) { return "\x1b[" + std::to_string(column + 1) + "G"; }

}  // namespace

void ConsoleScreen::prepareConsole() {
  terminal_.prepare();
  terminal_.write(std::string(kLightGreyOnBlack) + std::string(kShowCursor));
  size_ = terminal_.size();
  if (std::optional<ScreenPosition> cursor = terminal_.cursorPosition()) {
    row_ = std::min(cursor->row, size_.rows - 1);
    column_ = std::min(cursor->column, size_.columns - 1);
  }
}

void ConsoleScreen::writeText(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    size_t size = characterSize(text);
    out.append(text.substr(0, size));
    text.remove_prefix(size);
    // The cursor moves on to the next row as soon as a row is full, as a
    // console does, rather than waiting at the edge as terminals do: so the
    // cursor is always where the next character goes, and Backspace from
    // column 0 has one place to go back to.
    if (++column_ == size_.columns) nextRow(out);
  }
  if (!out.empty()) terminal_.write(out);
}

void ConsoleScreen::endLine() {
  std::string out;
  nextRow(out);
  terminal_.write(out);
}

void ConsoleScreen::eraseBack() {
  if (column_ > 0) {
    --column_;
    terminal_.write("\b \b");
    return;
  }
  // Terminals differ in whether Backspace leaves column 0 for the row above,
  // so the cursor is placed there explicitly. The space in the last column
  // leaves some terminals waiting to wrap; placing the cursor again ends that.
  column_ = size_.columns - 1;
  if (row_ && *row_ > 0) --*row_;
  terminal_.write("\x1b[A" + toColumn(column_) + " " + toColumn(column_));
}

void ConsoleScreen::nextRow(std::string& out) {
  out.append("\r\n");
  column_ = 0;
  if (!row_) return;
  if (*row_ < size_.rows - 1) {
    ++*row_;
  } else {
    // The screen scrolled. Not every terminal gives the new row the current
    // background, so it is erased in it explicitly.
    out.append("\x1b[2K");
  }
}

std::optional<std::string> ConsoleLineInput::readLine() {
  editor_.clear();
  std::vector<Key> keys;
  for (;;) {
    size_t used = 0;
    bool ended = false;
    while (used < typed_.size() && !ended) {
      keys.clear();
      decoder_.take(static_cast<unsigned char>(typed_[used++]), keys);
      for (const Key& key : keys) ended = editor_.take(key);
    }
    typed_.erase(0, used);
    if (ended) return editor_.line();

    std::optional<std::chrono::milliseconds> wait;
    if (decoder_.pending()) wait = kKeySequencePause;
    switch (terminal_.read(typed_, wait)) {
      case Terminal::Input::kReady:
        break;
      case Terminal::Input::kTimedOut:
        keys.clear();
        decoder_.flush(keys);
        for (const Key& key : keys) editor_.take(key);
        break;
      case Terminal::Input::kGone:
        return std::nullopt;
    }
  }
}

}  // namespace fitsfloat
