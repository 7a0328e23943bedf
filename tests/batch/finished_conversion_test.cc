// What -n keeps: only a conversion whose log says it ended well, beside an
// output of whole blocks.
#include "batch/finished_conversion.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/memory_files.h"

namespace fitsfloat {
namespace {

const std::string kLog =
    "INPUT FILE:   m31.fits\r\nOUTPUT FILE:  out/m31.fits\r\n\r\nORIGINAL FILE HEADER:\r\n"
    "SIMPLE  =                    T\r\nOUTPUT FILE HEADER:\r\nSIMPLE  =                    T\r\n"
    "Number of NUL bytes added to end of data (padding) =  2496 \r\n";

TEST(FinishedConversion, OnlyALogThatEndedWellBesideWholeBlocksIsFinished) {
  const std::string whole(2 * 2880, 'x');
  const struct {
    const char* what;
    const char* output;  // nullptr for none
    std::string outputContent;
    const char* log;
    std::string logContent;
    bool finished;
  } kCases[] = {
      {"finished", "out/m31.fits", whole, "out/m31.fits.log", kLog, true},
      // the conversion failed: its error is the log's last line
      {"failed", "out/m31.fits", whole, "out/m31.fits.log",
       kLog + "ERROR: cannot write output file 'out/m31.fits': No space left on device\r\n", false},
      // failed before it wrote any HDU
      {"failed at once", "out/m31.fits", whole, "out/m31.fits.log",
       "INPUT FILE:   m31.fits\r\nOUTPUT FILE:  out/m31.fits\r\n\r\nERROR: cannot open input "
       "file 'm31.fits': No such file or directory\r\n",
       false},
      {"no log", "out/m31.fits", whole, nullptr, "", false},
      {"no output", nullptr, "", "out/m31.fits.log", kLog, false},
      {"an empty log", "out/m31.fits", whole, "out/m31.fits.log", "", false},
      {"an empty output", "out/m31.fits", "", "out/m31.fits.log", kLog, false},
      // an output cut inside a block
      {"a part of a block", "out/m31.fits", whole.substr(0, 4000), "out/m31.fits.log", kLog, false},
      // a log cut inside its last line
      {"a log cut short", "out/m31.fits", whole, "out/m31.fits.log",
       kLog.substr(0, kLog.size() - 3), false},
      // a log of another output, moved here
      {"another output's log", "out/m31.fits", whole, "out/m31.fits.log",
       "INPUT FILE:   m32.fits\r\nOUTPUT FILE:  out/m32.fits\r\n\r\nOUTPUT FILE HEADER:\r\n",
       false},
      // the names only, before any header
      {"no output header", "out/m31.fits", whole, "out/m31.fits.log",
       "INPUT FILE:   m31.fits\r\nOUTPUT FILE:  out/m31.fits\r\n\r\n", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    MemoryFiles files;
    if (c.output != nullptr) files.put(c.output, c.outputContent);
    if (c.log != nullptr) files.put(c.log, c.logContent);
    EXPECT_EQ(isFinishedConversion(files, "out/m31.fits", "out/m31.fits.log"), c.finished);
  }
}

}  // namespace
}  // namespace fitsfloat
