#include "console/terminal_keys.h"

namespace fitsfloat {
namespace {

constexpr unsigned char kBackspace = 8;
constexpr unsigned char kEnter = 13;
constexpr unsigned char kEscape = 27;
constexpr unsigned char kDelete = 127;

// The length of the UTF-8 sequence that `byte` starts, or 0 when it starts
// none (ASCII, a continuation byte, or a byte that never occurs in UTF-8).
size_t sequenceLength(unsigned char byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return 2;
  if (byte >= 0xE0 && byte <= 0xEF) return 3;
  if (byte >= 0xF0 && byte <= 0xF4) return 4;
  return 0;
}

bool isContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// ECMA-48: parameter and intermediate bytes come before the final byte.
bool isParameter(unsigned char byte) { return byte >= 0x20 && byte <= 0x3F; }
bool isFinal(unsigned char byte) { return byte >= 0x40 && byte <= 0x7E; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void KeyDecoder::take(unsigned char byte, std::vector<Key>& keys) {
  switch (state_) {
    case State::kGround:
      takeInGround(byte, keys);
      return;
    case State::kEscape:
      if (byte == '[') {
        state_ = State::kControlSequence;
        firstParameter_ = true;
      } else if (byte == 'O') {
        state_ = State::kSingleShift;
      } else if (byte == kEscape) {
        // The first Escape was a key of its own; this one starts the next.
      } else if (sequenceLength(byte) > 0) {
        state_ = State::kAltCharacter;
        characterSize_ = sequenceLength(byte);
        character_.assign(1, static_cast<char>(byte));
      } else {
        state_ = State::kGround;  // Alt with a key: no character
      }
      return;
    case State::kControlSequence:
      if (firstParameter_ && byte == '[') {
        state_ = State::kLinuxFunction;
      } else if (isParameter(byte)) {
        firstParameter_ = false;
      } else if (isFinal(byte)) {
        state_ = State::kGround;
      } else {
        // Not a sequence after all: the byte is a key of its own.
        state_ = State::kGround;
        takeInGround(byte, keys);
      }
      return;
    case State::kLinuxFunction:
      state_ = State::kGround;
      return;
    case State::kSingleShift:
      if (isFinal(byte)) {
        state_ = State::kGround;
      } else if (!isParameter(byte)) {
        state_ = State::kGround;
        takeInGround(byte, keys);
      }
      return;
    case State::kCharacter:
    case State::kAltCharacter:
      if (!isContinuation(byte)) {
        flush(keys);
        takeInGround(byte, keys);
        return;
      }
      character_.push_back(static_cast<char>(byte));
      if (character_.size() == characterSize_) {
        if (state_ == State::kCharacter) keys.push_back({Key::Kind::kCharacter, character_});
        state_ = State::kGround;
      }
      return;
  }
}

void KeyDecoder::flush(std::vector<Key>& keys) {
  // The bytes of a cut-short character were typed all the same, so they are
  // kept; they may be a single-byte character set's letters.
  if (state_ == State::kCharacter) keys.push_back({Key::Kind::kCharacter, character_});
  state_ = State::kGround;
}

void KeyDecoder::takeInGround(unsigned char byte, std::vector<Key>& keys) {
  if (byte == kBackspace || byte == kDelete) {
    keys.push_back({Key::Kind::kBackspace, {}});
  } else if (byte == kEnter) {
    keys.push_back({Key::Kind::kEnter, {}});
  } else if (byte == kEscape) {
    state_ = State::kEscape;
  } else if (byte < 0x20) {
    // Tab, Ctrl+C and the other control codes type nothing.
  } else if (sequenceLength(byte) > 0) {
    state_ = State::kCharacter;
    characterSize_ = sequenceLength(byte);
    character_.assign(1, static_cast<char>(byte));
  } else {
    keys.push_back({Key::Kind::kCharacter, std::string(1, static_cast<char>(byte))});
  }
}

size_t characterSize(std::string_view text) {
  size_t length = sequenceLength(static_cast<unsigned char>(text[0]));
  if (length == 0 || text.size() < length) return 1;
  for (size_t i = 1; i < length; ++i) {
    if (!isContinuation(static_cast<unsigned char>(text[i]))) return 1;
  }
  return length;
}

std::optional<ScreenPosition> takeCursorReport(std::string& bytes) {
  for (size_t start = bytes.find("\x1b["); start != std::string::npos;
       start = bytes.find("\x1b[", start + 1)) {
    size_t i = start + 2;
    int numbers[2] = {0, 0};
    bool ok = true;
    for (int n = 0; n < 2 && ok; ++n) {
      size_t digits = i;
      while (i < bytes.size() && isDigit(bytes[i]) && i - digits < 5) {
        numbers[n] = numbers[n] * 10 + (bytes[i] - '0');
        ++i;
      }
      ok = i > digits && i < bytes.size() && bytes[i] == (n == 0 ? ';' : 'R');
      ++i;
    }
    if (!ok || numbers[0] < 1 || numbers[1] < 1) continue;
    bytes.erase(start, i - start);
    return ScreenPosition{numbers[0] - 1, numbers[1] - 1};
  }
  return std::nullopt;
}

}  // namespace fitsfloat
