/*
 * Replays terminal output on a grid of cells, byte by byte. The feed method is a state machine:
 * plain characters and simple controls act at once, while escape sequences and multi-byte
 * characters gather in pending_ until they are complete, which lets them be split between calls. A
 * finished control sequence moves the cursor, erases, changes the current colours or visibility,
 * or queues an answer, and one that is not recognised goes to unknown_. Printing, line feeds and
 * cursor moves share wrapPending_, the wrap still owed at the right edge.
 */
#include "testing/screen_model.h"

#include <algorithm>

namespace fitsfloat {
namespace {

// The length of the UTF-8 sequence that `byte` starts, or 0 when it starts
// none. The program's key decoder has its own: the model is the judge of what
// the program shows, so it shares none of the program's code.
size_t sequenceLength(unsigned char byte) {
  // 0xC0, 0xC1 and 0xF5 upwards begin no valid UTF-8, and 0x80 to 0xBF only continue a character;
  // all of these give 0.
  if (byte >= 0xC2 && byte <= 0xDF) return 2;
  if (byte >= 0xE0 && byte <= 0xEF) return 3;
  if (byte >= 0xF0 && byte <= 0xF4) return 4;
  return 0;
}

// The numbers of a control sequence's parameters, "" counting as 0.
std::vector<int> parameters(std::string_view text) {
  // Starting with one 0 means that numbers[0] can be read even without parameters. "1;31" gives 1
  // and 31, ";5" gives 0 and 5, and a "?" is skipped.
  std::vector<int> numbers{0};
  for (char c : text) {
    if (c == ';') {
      numbers.push_back(0);
    } else if (c >= '0' && c <= '9') {
      numbers.back() = numbers.back() * 10 + (c - '0');
    }
  }
  return numbers;
}

}  // namespace

ScreenModel::ScreenModel(int columns, int rows)
    : columns_(columns), rows_(rows), cells_(rows, std::vector<Cell>(columns)) {}

void ScreenModel::feed(std::string_view bytes) {
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    switch (state_) {
      case State::kGround:
        if (byte == 0x1b) {
          state_ = State::kEscape;
          pending_.assign(1, '\x1b');
        } else if (byte == '\r') {
          cursor_.column = 0;
          wrapPending_ = false;
        } else if (byte == '\n') {
          lineFeed();
        } else if (byte == '\b') {
          if (cursor_.column > 0) --cursor_.column;
          wrapPending_ = false;
        } else if (byte < 0x20 || byte == 0x7f) {
          unknown_.push_back(std::string(1, c));
        } else if (sequenceLength(byte) > 0) {
          state_ = State::kCharacter;
          pending_.assign(1, c);
          characterSize_ = sequenceLength(byte);
        } else {
          put(std::string(1, c));
        }
        break;
      case State::kEscape:
        pending_.push_back(c);
        if (byte == '[') {
          state_ = State::kControlSequence;
        } else {
          unknown_.push_back(pending_);
          state_ = State::kGround;
        }
        break;
      case State::kControlSequence:
        pending_.push_back(c);
        // This range holds the final bytes; digits, ";" and "?" lie below it and keep the sequence
        // going.
        if (byte >= 0x40 && byte <= 0x7e) {
          controlSequence(pending_);
          state_ = State::kGround;
        }
        break;
      case State::kCharacter:
        if (byte < 0x80 || byte > 0xbf) {
          // Cut short: what came is one character, as terminals show it.
          put(pending_);
          state_ = State::kGround;
          // The byte that broke the character off is not part of it and is read afresh. The state
          // is already kGround, so this call does not recurse again.
          feed(std::string_view(&c, 1));
          break;
        }
        pending_.push_back(c);
        if (pending_.size() == characterSize_) {
          put(pending_);
          state_ = State::kGround;
        }
        break;
    }
  }
}

void ScreenModel::forgetWritten() {
  for (auto& row : cells_) {
    for (Cell& cell : row) cell.written = false;
  }
}

std::string ScreenModel::takeAnswers() {
  std::string answers;
  answers.swap(answers_);
  return answers;
}

std::string ScreenModel::row(int row) const {
  std::string text;
  for (const Cell& cell : cells_[row]) text += cell.character;
  // For a blank row the search gives npos, and npos + 1 wraps to 0, which makes the result empty.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::string ScreenModel::text() const {
  std::string text;
  for (int r = 0; r < rows_; ++r) text += row(r) + "\n";
  return text.substr(0, text.find_last_not_of('\n') + 1) + "\n";
}

void ScreenModel::put(const std::string& character) {
  // On 80 columns the 80th character leaves the cursor at column 79, and only the 81st moves to
  // the next row.
  if (wrapPending_) {
    cursor_.column = 0;
    lineFeed();
  }
  cells_[cursor_.row][cursor_.column] = {character, foreground_, background_, true};
  if (cursor_.column == columns_ - 1) {
    wrapPending_ = true;
  } else {
    ++cursor_.column;
  }
}

void ScreenModel::lineFeed() {
  wrapPending_ = false;
  if (cursor_.row < rows_ - 1) {
    ++cursor_.row;
    return;
  }
  // On the bottom row the screen scrolls instead: the top row is lost and the cursor stays where
  // it is.
  cells_.erase(cells_.begin());
  cells_.emplace_back(columns_);
}

void ScreenModel::controlSequence(const std::string& sequence) {
  // Leaves out ESC, "[" and the final byte: "\x1b[31m" gives "31".
  std::string_view body = std::string_view(sequence).substr(2, sequence.size() - 3);
  char final = sequence.back();
  std::vector<int> numbers = parameters(body);
  bool isPrivate = !body.empty() && body[0] == '?';
  // A missing or zero parameter moves by 1, so "\x1b[A" goes up one row.
  int count = std::max(numbers[0], 1);
  if (isPrivate && body == "?25" && (final == 'h' || final == 'l')) {
    cursorVisible_ = final == 'h';
  } else if (isPrivate) {
    unknown_.push_back(sequence);
  } else if (final == 'A') {
    cursor_.row = std::max(cursor_.row - count, 0);
    wrapPending_ = false;
  } else if (final == 'G') {
    // Columns count from 1 in the sequence and from 0 in the cells; a number beyond the width
    // stops at the last column.
    cursor_.column = std::min(count, columns_) - 1;
    wrapPending_ = false;
  } else if (final == 'K' && numbers[0] == 0) {
    erase(cursor_.row, cursor_.column, columns_);
  } else if (final == 'K' && numbers[0] == 2) {
    erase(cursor_.row, 0, columns_);
  } else if (final == 'm') {
    // Applied in order, so "0;31" resets both colours and then sets foreground 1. An empty list
    // counts as 0 and resets.
    for (int n : numbers) {
      if (n == 0) {
        foreground_ = background_ = kDefaultColour;
      } else if (n >= 30 && n <= 37) {
        foreground_ = n - 30;
      } else if (n >= 40 && n <= 47) {
        background_ = n - 40;
      } else if (n == 39) {
        foreground_ = kDefaultColour;
      } else if (n == 49) {
        background_ = kDefaultColour;
      } else {
        unknown_.push_back(sequence);
      }
    }
  } else if (final == 'n' && numbers[0] == 6) {
    // Answers count from 1: a cursor at row 0, column 4 is reported as "1;5".
    answers_ +=
        "\x1b[" + std::to_string(cursor_.row + 1) + ";" + std::to_string(cursor_.column + 1) + "R";
  } else {
    unknown_.push_back(sequence);
  }
}

void ScreenModel::erase(int row, int fromColumn, int toColumn) {
  for (int c = fromColumn; c < toColumn; ++c) {
    cells_[row][c] = {" ", foreground_, background_, true};
  }
}

}  // namespace fitsfloat
