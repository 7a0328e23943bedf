/*
 * Feeds keys straight to a LineEditor and compares the line it holds with the echo it asked for,
 * so neither a terminal nor a key decoder is involved.
 */
#include "console/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/typed_line.h"

namespace fitsfloat {
namespace {

// Records the echo as text: characters as they are, "<" for an erased cell,
// "|" for a row ended.
class RecordedEcho : public EchoScreen {
 public:
  void writeText(std::string_view text) override { shown += text; }
  void eraseBack() override { shown += "<"; }
  void endLine() override { shown += "|"; }

  std::string shown;
};

// One key carries all bytes of its character, so "\xc3\xa9" is a single key and a single Backspace
// takes both bytes back.
Key character(std::string bytes) { return {Key::Kind::kCharacter, std::move(bytes)}; }
const Key kBackspace{Key::Kind::kBackspace, {}};
const Key kEnter{Key::Kind::kEnter, {}};

TEST(LineEditor, EditsCharactersAsTheyWereTyped) {
  const struct {
    const char* what;
    std::vector<Key> keys;  // Enter follows
    std::string line;
    std::string shown;
  } kCases[] = {
      {"Backspace on an empty line erases nothing", {kBackspace, character("a")}, "a", "a|"},
      {"Backspace takes a whole UTF-8 character back",
       {character("a"), character("\xc3\xa9"), kBackspace, character("b")},
       "ab",
       "a\xc3\xa9<b|"},
      {"a byte that is no UTF-8 is a character of its own",
       {character("\xe9"), character("\xff"), kBackspace},
       "\xe9",
       "\xe9\xff<|"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    RecordedEcho echo;
    LineEditor editor(echo);
    // take() answers true for the key that ends the line, so each key before Enter must answer
    // false.
    for (const Key& key : c.keys) EXPECT_FALSE(editor.take(key));
    EXPECT_TRUE(editor.take(kEnter));
    EXPECT_EQ(editor.line(), c.line);
    EXPECT_EQ(echo.shown, c.shown);
  }
}

TEST(LineEditor, AFullLineTakesNoCharacterThatDoesNotFitWhole) {
  RecordedEcho echo;
  LineEditor editor(echo);
  // Stops one byte short of the limit: a one-byte character still fits, a two-byte one does not.
  for (size_t i = 0; i + 1 < kMaxLineBytes; ++i) editor.take(character("a"));
  editor.take(character("\xc3\xa9"));  // two bytes where one is left
  editor.take(character("b"));
  editor.take(character("c"));
  EXPECT_EQ(editor.line(), std::string(kMaxLineBytes - 1, 'a') + "b");
  // The echo is as long as the line: the refused characters must not show, or the screen would
  // disagree with what is held.
  EXPECT_EQ(echo.shown.size(), kMaxLineBytes);

  editor.clear();  // the next line starts empty
  editor.take(character("x"));
  EXPECT_EQ(editor.line(), "x");
}

}  // namespace
}  // namespace fitsfloat
