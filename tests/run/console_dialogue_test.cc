#include "run/console_dialogue.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/expected_dialogue.h"
#include "testing/scripted_console.h"

namespace fitsfloat {
namespace {

TEST(ConsoleDialogue, BannerIsTenFramedLines) {
  ScriptedConsole console;
  showBanner(console);
  EXPECT_EQ(console.screen(), expectedBanner());
  std::istringstream lines(console.screen());
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    ASSERT_EQ(line.size(), 47u);
    EXPECT_EQ(line[8], '*');
    EXPECT_EQ(line[46], '*');
  }
}

TEST(ConsoleDialogue, AsksForEachNameWithThreeLinesAfterAnEmptyOne) {
  ScriptedConsole console({"  m31.fit, copy", "\"out put.fit\""});
  EXPECT_EQ(askFileName(console, kInputPrompt), "m31.fit");
  EXPECT_EQ(askFileName(console, kOutputPrompt), "out put.fit");
  EXPECT_EQ(console.screen(),
            "\n"
            "Enter the name of the input FITS file\n"
            "including path (if not in same directory\n"
            "as program) and file extension (.fit)-\n"
            "  m31.fit, copy\n"
            "\n"
            "Enter a name for the output FITS file\n"
            "including path (if not in same directory\n"
            "as program) and file extension (.fit)-\n"
            "\"out put.fit\"\n");
}

TEST(ConsoleDialogue, FirstFieldOfATypedLine) {
  const struct {
    const char* line;
    const char* want;
  } kCases[] = {
      {"  \"images\\m 31.fit\"  ", "images\\m 31.fit"},  // quoted: inner space kept
      {"m31.fit, copy", "m31.fit"},                      // a comma ends the field
      {"m31.fit   ", "m31.fit"},                         // trailing spaces dropped
      {"   m31.fit", "m31.fit"},                         // leading spaces dropped
      {"\"abc  ", "abc  "},                              // no closing quote: kept to the end
      {"\"a,b\" rest", "a,b"},                           // a comma inside quotes is kept
      {"m\"31.fit", "m\"31.fit"},                        // a later quote is ordinary
      {"\tm31.fit ", "\tm31.fit"},                       // only spaces are skipped
      {"m 31.fit", "m 31.fit"},                          // an inner space is kept unquoted too
      {"\"\"", ""},                                      // empty quotes
      {"", ""},                                          // empty line
      {"    ", ""},                                      // spaces only
      {", m31.fit", ""},                                 // a leading comma
      {"  ,m31.fit", ""},                                // a comma after the spaces
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(firstField(c.line), c.want);
  }
}

}  // namespace
}  // namespace fitsfloat
