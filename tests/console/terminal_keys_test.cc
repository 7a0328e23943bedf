#include "console/terminal_keys.h"

#include <gtest/gtest.h>

namespace fitsfloat {
namespace {

// The keys as text: characters as typed, <BS> and <CR>, separated by "|".
std::string decode(std::string_view bytes) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  for (char c : bytes) decoder.take(static_cast<unsigned char>(c), keys);
  decoder.flush(keys);
  std::string text;
  for (const Key& key : keys) {
    if (!text.empty()) text += "|";
    switch (key.kind) {
      case Key::Kind::kCharacter:
        text += key.character;
        break;
      case Key::Kind::kBackspace:
        text += "<BS>";
        break;
      case Key::Kind::kEnter:
        text += "<CR>";
        break;
    }
  }
  return text;
}

TEST(KeyDecoder, BytesBecomeTheKeysTheLineInputActsOn) {
  const struct {
    const char* bytes;
    const char* keys;
  } kCases[] = {
      {"m1 ~", "m|1| |~"},                   // printable ASCII
      {"\b\x7f\r", "<BS>|<BS>|<CR>"},        // both Backspace codes, Enter
      {"\t\x03\n\x1a\x1c", ""},              // Tab, Ctrl+C, LF, Ctrl+Z, Ctrl+backslash
      {"a\x1b[Ab\x1b[Dc", "a|b|c"},          // arrows between characters
      {"\x1b[1;5C\x1b[1;2H", ""},            // arrows and Home with modifiers
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~", ""},    // Home and End, both forms
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", ""},  // Insert, Delete, Page Up, Page Down
      {"\x1bOP\x1bOA\x1bO2Q", ""},           // SS3: F1, an arrow, Shift+F2 (old xterm)
      {"\x1b[15~\x1b[24;5~", ""},            // F5, Ctrl+F12
      {"\x1b[[A\x1b[[E", ""},                // F1 and F5 on the Linux console
      {"\x1bx\x1b.\x1b\r\x1b\x7f", ""},      // Alt with a letter, a sign, Enter, Backspace
      {"\x1b\x1b[A", ""},                    // Alt+Up: Escape before an arrow
      {"\x1b\xc3\xa9z", "z"},                // Alt with a UTF-8 letter
      {"\x1b[\r", "<CR>"},                   // a broken sequence does not eat Enter
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x99\x82", "\xc3\xa9|\xe2\x82\xac|\xf0\x9f\x99\x82"},  // UTF-8
      {"\xe9m\x80", "\xe9|m|\x80"},  // no UTF-8: single bytes as they are
      {"\xe2\x82", "\xe2\x82"},      // a character cut short is kept
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(decode(c.bytes), c.keys);
  }
}

TEST(KeyDecoder, ASequenceIsOpenUntilItsLastByteOrAPause) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  decoder.take(0x1b, keys);
  EXPECT_TRUE(decoder.pending());
  decoder.flush(keys);  // a lone Escape
  EXPECT_FALSE(decoder.pending());
  decoder.take('x', keys);
  EXPECT_EQ(keys, std::vector<Key>({{Key::Kind::kCharacter, "x"}}));
}

TEST(CursorReport, IsTakenOutOfTheTypedBytes) {
  const struct {
    const char* bytes;
    int row, column;  // -1: no report
    const char* left;
  } kCases[] = {
      {"\x1b[12;40R", 11, 39, ""},                         // the answer alone
      {"ab\x1b[1;1Rcd", 0, 0, "abcd"},                     // keys typed around it stay
      {"\x1b[A\x1b[3;7R", 2, 6, "\x1b[A"},                 // an arrow before it stays
      {"\x1b[12;4", -1, -1, "\x1b[12;4"},                  // not all there yet
      {"\x1b[;5R\x1b[0;1R", -1, -1, "\x1b[;5R\x1b[0;1R"},  // no row, row 0
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    std::string bytes = c.bytes;
    std::optional<ScreenPosition> position = takeCursorReport(bytes);
    EXPECT_EQ(position.has_value(), c.row >= 0);
    if (position) {
      EXPECT_EQ(position->row, c.row);
      EXPECT_EQ(position->column, c.column);
    }
    EXPECT_EQ(bytes, c.left);
  }
}

}  // namespace
}  // namespace fitsfloat
