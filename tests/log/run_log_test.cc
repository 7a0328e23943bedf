/*
 * Checks the exact bytes a RunLog leaves in FITS-LOG.txt, using files held in memory. A log is
 * first opened on its files; after that, the calls for whole groups of lines gather their text
 * into a block, while putText, putLineEnd and nextZone add single items. The log tracks the column
 * it has reached, since nextZone pads with spaces to the next multiple of 14. Size limits and a
 * refused open make writes fail on purpose, to show how little of the log is lost.
 */
#include "log/run_log.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testing/memory_files.h"

namespace fitsfloat {
namespace {

class RunLogTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test writes to a log that did not
  // open.
  void SetUp() override { ASSERT_TRUE(log_.openLog(files_).ok()); }
  // Reads the file while the log is still open, so a call's bytes must have arrived by the time it
  // returns.
  std::string written() const { return files_.content("FITS-LOG.txt"); }

  // Declared before log_ and so destroyed after it: the files outlive the log opened on them.
  MemoryFiles files_;
  RunLog log_;
};

// Numbers bring their own space or minus in front and a space behind, hence the two spaces after
// an equals sign. Sample counts take the long form: 16777216 would be 1.677722E+7 in the short
// one, and 2 to the 59th, 576460752303423488, is cut after 15 digits because the next digit is 4.
TEST(RunLog, EachGroupWritesItsLines) {
  const std::string header(2880, 'H');
  const struct {
    const char* what;
    std::function<void(RunLog&)> write;
    std::string want;
  } kCases[] = {
      {"file names", [](RunLog& log) { log.logFileNames("m31.fit", "m31f.fit"); },
       "INPUT FILE:   m31.fit\r\nOUTPUT FILE:  m31f.fit\r\n\r\n"},
      {"empty names keep the spaces", [](RunLog& log) { log.logFileNames("", ""); },
       "INPUT FILE:   \r\nOUTPUT FILE:  \r\n\r\n"},
      {"input header", [&](RunLog& log) { log.logInputHeader(header); },
       "ORIGINAL FILE HEADER:\r\n" + header + "\r\n"},
      {"BITPIX", [](RunLog& log) { log.logBitpix(-32); },
       "\r\nFrom FITS image header:\r\nImage type (BITPIX) = -32 \r\n"},
      {"BSCALE", [](RunLog& log) { log.logBscale(1.5f); }, "\r\nValue of BSCALE =  1.5 \r\n"},
      {"BZERO", [](RunLog& log) { log.logBzero(32768.0f); }, "\r\nValue of BZERO =  32768 \r\n"},
      {"date", [](RunLog& log) { log.logObservationDate(2015, 6, 14, 21, 5, 33); },
       "\r\nYear, month, day =  2015  6  14 \r\nHour, minutes, seconds =  21  5  33 \r\n"},
      {"2-byte samples", [](RunLog& log) { log.logSamplesRead(2, 16777216); },
       "\r\nNumber of 2-byte data strings read from file =  16777216 \r\n"},
      {"4-byte samples", [](RunLog& log) { log.logSamplesRead(4, 0); },
       "\r\nNumber of 4-byte data strings read from file =  0 \r\n"},
      {"1-byte samples", [](RunLog& log) { log.logSamplesRead(1, 80000); },
       "\r\nNumber of 1-byte data strings read from file =  80000 \r\n"},
      {"8-byte samples past 32 bits, long form",
       [](RunLog& log) { log.logSamplesRead(8, int64_t{1} << 59); },
       "\r\nNumber of 8-byte data strings read from file =  5.76460752303423E+17 \r\n"},
      {"output header", [&](RunLog& log) { log.logOutputHeader(header); },
       "\r\nOUTPUT FILE HEADER:\r\n" + header + "\r\n"},
      {"padding", [](RunLog& log) { log.logPaddingLength(896); },
       "\r\nNumber of NUL bytes added to end of data (padding) =  896 \r\n"},
      {"error", [](RunLog& log) { log.logError("disk full"); }, "ERROR: disk full\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // New files and a new log for each case, so the expected text is the whole file and the write
    // count covers this one call.
    MemoryFiles files;
    RunLog log;
    ASSERT_TRUE(log.openLog(files).ok());
    c.write(log);
    EXPECT_EQ(files.content("FITS-LOG.txt"), c.want);
    // A write for each item cost a batch of small files a fifth of its time.
    EXPECT_EQ(files.writeCount("FITS-LOG.txt"), 1u);
  }
}

TEST_F(RunLogTest, AHeaderTooLongToGatherFollowsWhatCameBeforeIt) {
  // 34560 bytes against the 32768 gathered. Only the order and completeness of the text are
  // checked here, not the number of writes.
  const std::string header(12 * 2880, 'H');  // past the 32 KiB a block gathers
  log_.logOutputHeader(header);
  EXPECT_EQ(written(), "\r\nOUTPUT FILE HEADER:\r\n" + header + "\r\n");
}

TEST_F(RunLogTest, ABlockWhoseWriteFailsCostsOnlyItself) {
  files_.limitSize("FITS-LOG.txt", 17);
  log_.logFileNames("m31.fit", "m31f.fit");  // only "INPUT FILE:   m31" is stored
  files_.limitSize("FITS-LOG.txt", 1000);
  // The rest of the failed block, its line ends included, is neither kept nor retried, so this
  // text follows directly after "m31".
  log_.logError("disk full");
  EXPECT_EQ(written(), "INPUT FILE:   m31ERROR: disk full\r\n");
}

// The third zone starts at offset 28, and "Rows" follows one space later, at 29. With 1 column the
// text before it is 22 long and gets 6 spaces; with 10000 it is 26 long and gets 2.
TEST(RunLog, RowsAlwaysStartAtTheThirdZone) {
  const struct {
    int32_t columns, rows;
    const char* want;
  } kCases[] = {
      {1, 1, "Columns in image =  1        Rows in image =  1 "},
      {10000, 32767, "Columns in image =  10000    Rows in image =  32767 "},
      {-1, 5, "Columns in image = -1        Rows in image =  5 "},
      {-32768, 0, "Columns in image = -32768    Rows in image =  0 "},
      {40000, 2, "Columns in image =  40000    Rows in image =  2 "},  // a wide mosaic
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    MemoryFiles files;
    RunLog log;
    ASSERT_TRUE(log.openLog(files).ok());
    log.logDimensions(c.columns, c.rows);
    EXPECT_EQ(files.content("FITS-LOG.txt"), std::string("\r\n") + c.want + "\r\n");
  }
}

// At column 0 the log already stands at a zone start, yet it moves on by all 14. After "abc" it is
// at column 17, so 11 spaces lead to 28.
TEST_F(RunLogTest, NextZoneFillsAWholeZoneAtAZoneStart) {
  log_.nextZone();
  log_.putText("abc");
  log_.nextZone();
  EXPECT_EQ(written(), std::string(14, ' ') + "abc" + std::string(11, ' '));
}

TEST(RunLog, OpeningEmptiesAnExistingLog) {
  MemoryFiles files;
  // Longer than the new text, so a log that merely overwrote from the start would leave a tail of
  // old lines.
  files.put("FITS-LOG.txt", "an older run's lines\r\n");
  RunLog fresh;
  ASSERT_TRUE(fresh.openLog(files).ok());
  fresh.putText("new");
  EXPECT_EQ(files.content("FITS-LOG.txt"), "new");
}

TEST_F(RunLogTest, AFailedWriteCostsOnlyItsItem) {
  files_.limitSize("FITS-LOG.txt", 17);
  log_.putText("INPUT FILE:   ");  // fits: column 14
  log_.putText("abcdef");          // only "abc" is stored; the column stays 14
  log_.putLineEnd();               // fails too; the column still stays
  files_.limitSize("FITS-LOG.txt", 1000);
  // From column 14 this writes 14 spaces. Counting the three stored characters would give 11, and
  // counting all six would give 8.
  log_.nextZone();
  log_.putText("x");
  EXPECT_EQ(written(), "INPUT FILE:   abc" + std::string(14, ' ') + "x");
}

TEST(RunLog, WithoutAFileEveryOperationDoesNothing) {
  MemoryFiles files;
  files.refuseOpen("FITS-LOG.txt", "the file is in use by another program");
  RunLog log;
  EXPECT_EQ(log.openLog(files).message(), "the file is in use by another program");
  // After a refused open these calls must neither crash nor create the file by trying again.
  log.logFileNames("a", "b");
  log.logError("x");
  EXPECT_FALSE(files.exists("FITS-LOG.txt"));
}

}  // namespace
}  // namespace fitsfloat
