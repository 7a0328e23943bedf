// The conversion called without a console, as a second program calls it:
// names, a log of its own name and a line reporter in, the same files out as
// the program's dialogue gives.
#include "run/file_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/conversion_run.h"
#include "testing/fits_builder.h"
#include "testing/memory_files.h"
#include "testing/scripted_console.h"

namespace fitsfloat {
namespace {

class FileConversionTest : public testing::Test {
 protected:
  int convert(const std::string& input, const std::string& output, const std::string& log) {
    lines_.clear();
    return convertFile(files_, {input, output, log},
                       [this](const std::string& line) { lines_.push_back(line); });
  }

  MemoryFiles files_;
  std::vector<std::string> lines_;
};

TEST_F(FileConversionTest, GivesWhatTheDialogueGivesWithTheLogWhereAsked) {
  files_.put("m31.fit", sampleImage());
  ScriptedConsole console({"m31.fit", "dialogue.fit"});
  ASSERT_EQ(runConversion(files_, console), kExitDone);
  const std::string dialogueLog = files_.content("FITS-LOG.txt");

  EXPECT_EQ(convert("m31.fit", "called.fit", "called.log"), kExitDone);
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(files_.content("called.fit"), files_.content("dialogue.fit"));
  // The logs differ only in the output's name.
  std::string want = dialogueLog;
  want.replace(want.find("dialogue.fit"), 12, "called.fit");
  EXPECT_EQ(files_.content("called.log"), want);
  EXPECT_EQ(files_.content("FITS-LOG.txt"), dialogueLog);
}

TEST_F(FileConversionTest, ReportsAWarningAndTheErrorAsTheyHappen) {
  files_.put("m31.fit", sampleImage());
  const struct {
    const char* what;
    const char* input;
    const char* log;
    std::vector<std::string> lines;
  } kCases[] = {
      {"a log that is the input",
       "m31.fit",
       "m31.fit",
       {"WARNING: cannot open the log 'm31.fit': the file is already open in this run; going on "
        "without a log"}},
      {"a missing input",
       "none.fit",
       "none.log",
       {"ERROR: cannot open input file 'none.fit': No such file or directory"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const int want = c.lines.back().starts_with("ERROR") ? kExitFailed : kExitDone;
    EXPECT_EQ(convert(c.input, "out.fit", c.log), want);
    EXPECT_EQ(lines_, c.lines);
  }
  EXPECT_EQ(files_.content("m31.fit"), sampleImage());
  EXPECT_TRUE(files_.content("none.log")
                  .ends_with("\r\nERROR: cannot open input file 'none.fit': "
                             "No such file or directory\r\n"));
}

}  // namespace
}  // namespace fitsfloat
