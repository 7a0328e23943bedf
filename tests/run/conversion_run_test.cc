/*
 * Runs whole conversions on in-memory files with a scripted console, then checks the exit code,
 * the messages, the log and the stored bytes. run() types the two names and starts a conversion.
 * The files stay from run to run within a test while the console is new each time, so messages
 * belong to the latest run but files may come from an earlier one. Several tests rest on the order
 * of opening: both names are read first, and the input is opened before the log.
 */
#include "run/conversion_run.h"

#include <gtest/gtest.h>

#include "testing/expected_log.h"
#include "testing/fits_builder.h"
#include "testing/memory_files.h"
#include "testing/scripted_console.h"

namespace fitsfloat {
namespace {

class ConversionRunTest : public testing::Test {
 protected:
  int run(const std::string& inputName, const std::string& outputName) {
    // The two strings are the answers to the two prompts, in that order, and are parsed like typed
    // lines, quotes and spaces included.
    console_ = std::make_unique<ScriptedConsole>(std::deque<std::string>{inputName, outputName});
    return runConversion(files_, *console_);
  }
  std::string log() const { return files_.content("FITS-LOG.txt"); }

  MemoryFiles files_;
  std::unique_ptr<ScriptedConsole> console_;
};

TEST_F(ConversionRunTest, LogsTheNamesAndTheHeaderAsRead) {
  std::string image = sampleImage();
  files_.put("m31.fit", image);
  EXPECT_EQ(run("  m31.fit ", "\"m31 f.fit\""), kExitDone);
  std::string entries1to5 = namesInLog("m31.fit", "m31 f.fit") + "ORIGINAL FILE HEADER:\r\n" +
                            image.substr(0, 2880) + "\r\n";
  // Only the start of the log is compared: the names as parsed, then the first 2880 bytes of the
  // image, which hold its header, copied unchanged.
  EXPECT_EQ(log().substr(0, entries1to5.size()), entries1to5);
  EXPECT_EQ(console_->prepareCount(), 1);
  EXPECT_TRUE(console_->messages().empty());
  EXPECT_EQ(files_.content("m31.fit"), image);
}

TEST_F(ConversionRunTest, FailuresEndTheRunWithAnErrorLine) {
  files_.put("noend.fit", std::string(2880, ' '));
  files_.put("empty.fit", "");
  const struct {
    const char* input;
    const char* error;
  } kCases[] = {
      {"missing.fit", "cannot open input file 'missing.fit': No such file or directory"},
      {"", "cannot open input file '': no file name was given"},
      {"noend.fit", "input file 'noend.fit' ends before the END card of its header"},
      {"empty.fit", "input file 'empty.fit' ends before the END card of its header"},
  };
  // Each expected log is complete, not just an ending, so each run must start the log afresh
  // instead of adding to the last one.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(run(c.input, "out.fit"), kExitFailed);
    EXPECT_EQ(log(), namesInLog(c.input, "out.fit") + "ERROR: " + c.error + "\r\n");
    EXPECT_EQ(console_->messages(), std::vector<std::string>{std::string("ERROR: ") + c.error});
  }
  EXPECT_FALSE(files_.exists("missing.fit"));
  // No output appears in any case, because the input is opened and its header read before the
  // output is created.
  EXPECT_FALSE(files_.exists("out.fit"));
}

TEST_F(ConversionRunTest, OutputFailuresNameTheOutput) {
  std::string image = sampleImage();
  files_.put("m31.fit", image);
  // 3000 bytes leave room for the first 2880-byte block and 120 bytes more, so the failure comes
  // after writing has begun.
  files_.limitSize("full.fit", 3000);
  const struct {
    const char* output;
    const char* error;
  } kCases[] = {
      {"m31.fit", "cannot open output file 'm31.fit': the file is already open in this run"},
      {"full.fit", "cannot write output file 'full.fit': No space left on device"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(run("m31.fit", c.output), kExitFailed);
    // Only the ending is compared, since by then the log already holds what was read from the
    // input.
    EXPECT_TRUE(log().ends_with("\r\nERROR: " + std::string(c.error) + "\r\n"));
    EXPECT_EQ(console_->messages(), std::vector<std::string>{std::string("ERROR: ") + c.error});
  }
  EXPECT_EQ(files_.content("m31.fit"), image);
  // What was written before the disk filled stays in place; a failed run does not remove its
  // partial output.
  EXPECT_EQ(files_.content("full.fit").size(), 3000u);
}

TEST_F(ConversionRunTest, ALostConsoleEndsTheRunBeforeAnythingIsOpened) {
  files_.put("m31.fit", sampleImage());
  // Only one answer is scripted, so the console gives out at the second prompt.
  console_ = std::make_unique<ScriptedConsole>(std::deque<std::string>{"m31.fit"});
  EXPECT_EQ(runConversion(files_, *console_), kExitFailed);
  EXPECT_EQ(console_->messages(), std::vector<std::string>{"ERROR: the console was lost before "
                                                           "both file names were typed"});
  // Not even the log is created, so a log left by an earlier run would survive a lost console.
  EXPECT_FALSE(files_.exists("FITS-LOG.txt"));
}

TEST_F(ConversionRunTest, AnInputNamedAsTheLogIsConvertedAndKept) {
  const std::string image = sampleImage();
  files_.put("m31.fit", image);
  // An ordinary run first makes the reference output that the unusual run is compared with.
  ASSERT_EQ(run("m31.fit", "want.fit"), kExitDone);
  files_.put("FITS-LOG.txt", image);
  // The input is already held when the log is to be opened, so the log is refused and the image is
  // not emptied to make room for it.
  EXPECT_EQ(run("FITS-LOG.txt", "out.fit"), kExitDone);
  EXPECT_EQ(console_->messages(),
            std::vector<std::string>{"WARNING: cannot open the log 'FITS-LOG.txt': the file is "
                                     "already open in this run; going on without a log"});
  EXPECT_EQ(files_.content("FITS-LOG.txt"), image);
  EXPECT_EQ(files_.content("out.fit"), files_.content("want.fit"));
}

TEST_F(ConversionRunTest, ARunWithoutALogWarnsAndGoesOn) {
  files_.put("m31.fit", sampleImage());
  files_.refuseOpen("FITS-LOG.txt", "the file is in use by another program");
  // The exit code is that of a full success: a missing log is worth a warning and does not count
  // as a failure.
  EXPECT_EQ(run("m31.fit", "out.fit"), kExitDone);
  EXPECT_EQ(console_->messages(),
            std::vector<std::string>{"WARNING: cannot open the log 'FITS-LOG.txt': the file is in "
                                     "use by another program; going on without a log"});
}

}  // namespace
}  // namespace fitsfloat
