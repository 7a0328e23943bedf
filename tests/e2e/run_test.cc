// The built program, run as a script runs it: names on standard input, no
// terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "program_runner.h"
#include "testing/fits_builder.h"
#include "testing/temp_dir.h"

namespace fitsfloat {
namespace {

std::string names(const std::string& in, const std::string& out) {
  return "INPUT FILE:   " + in + "\r\nOUTPUT FILE:  " + out + "\r\n\r\n";
}

class ProgramTest : public testing::Test {
 protected:
  ProgramResult run(const std::string& typed, const std::vector<std::string>& arguments = {}) {
    return runProgram(dir_.path(), typed, arguments);
  }
  std::string log() const { return dir_.read("FITS-LOG.txt"); }

  TempDir dir_;
};

TEST_F(ProgramTest, ShippedSampleIsWhatItsGeneratorMakes) {
  std::ifstream shipped(FITSFLOAT_SOURCE_DIR "/examples/sample16.fit", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, sampleImage()) << "run `make sample` and commit examples/sample16.fit";
}

TEST_F(ProgramTest, SampleRunLogsItsHeaderAndValuesSilently) {
  std::string image = sampleImage();
  dir_.write("sample16.fit", image);
  ProgramResult result = run("sample16.fit\r\nsample32.fit\r\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, "");
  std::string entries1to17 = names("sample16.fit", "sample32.fit") + "ORIGINAL FILE HEADER:\r\n" +
                             image.substr(0, 2880) +
                             "\r\n"
                             "\r\n"
                             "From FITS image header:\r\n"
                             "Image type (BITPIX) =  16 \r\n"
                             "\r\n"
                             "Columns in image =  48       Rows in image =  32 \r\n"
                             "\r\n"
                             "Value of BSCALE =  1 \r\n"
                             "\r\n"
                             "Value of BZERO =  32768 \r\n"
                             "\r\n"
                             "Year, month, day =  2015  6  14 \r\n"
                             "Hour, minutes, seconds =  21  5  33 \r\n";
  EXPECT_EQ(log().substr(0, entries1to17.size()), entries1to17);
  EXPECT_EQ(dir_.read("sample16.fit"), image);
}

TEST_F(ProgramTest, ScalingValuesAreLoggedInTheirShortForm) {
  const struct {
    const char* value;
    const char* text;
  } kCases[] = {
      {"0.00001", " .00001 "},        // the carry runs through seven nines
      {"12345678", " 1.234568E+7 "},  // eight digits need the scientific form
      {"1E39", " 9.999999E+998 "},    // beyond the single-precision range
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    std::string header =
        headerText({valueCard("SIMPLE", "T"), valueCard("BITPIX", "16"), valueCard("NAXIS", "2"),
                    valueCard("NAXIS1", "2"), valueCard("NAXIS2", "2"),
                    valueCard("BSCALE", c.value), valueCard("BZERO", c.value)});
    dir_.write("in.fit", header + paddedToBlock(bigEndian16({1, 2, 3, 4})));
    ASSERT_EQ(run("in.fit\nout.fit\n").exitCode, 0);
    EXPECT_NE(log().find(std::string("\r\nValue of BSCALE = ") + c.text +
                         "\r\n\r\nValue of BZERO = " + c.text + "\r\n"),

              std::string::npos);
  }
}

TEST_F(ProgramTest, CommandLineArgumentsChangeNothing) {
  dir_.write("in.fit", sampleImage());
  ASSERT_EQ(run("in.fit\nout.fit\n").exitCode, 0);
  std::string plain = log();
  ProgramResult result = run("in.fit\nout.fit\n", {"--help", "other.fit", "x.fit"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(log(), plain);
  EXPECT_FALSE(dir_.exists("other.fit"));
  EXPECT_FALSE(dir_.exists("x.fit"));
}

TEST_F(ProgramTest, AMissingInputIsReportedAndNotCreated) {
  ProgramResult result = run("m31.fit\nout.fit\n");
  const std::string error = "ERROR: cannot open input file 'm31.fit': No such file or directory";
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, error + "\n");
  EXPECT_EQ(log(), names("m31.fit", "out.fit") + error + "\r\n");
  EXPECT_FALSE(dir_.exists("m31.fit"));
}

TEST_F(ProgramTest, InputThatCannotBeUsedIsReported) {
  dir_.write("header-only.fit", std::string(2880, ' '));
  const struct {
    const char* typed;
    const char* error;
  } kCases[] = {
      {"FITS-LOG.txt\nout.fit\n",
       "cannot open input file 'FITS-LOG.txt': the file is already open in this run"},
      {"m?1.fit\nout.fit\n",
       "cannot open input file 'm?1.fit': a file name may not contain '*' or '?'"},
      {"\n\n", "cannot open input file '': no file name was given"},
      {"", "cannot open input file '': no file name was given"},  // no input at all
      {"header-only.fit\nout.fit\n",
       "input file 'header-only.fit' ends before the END card of its header"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.typed);
    ProgramResult result = run(c.typed);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError, std::string("ERROR: ") + c.error + "\n");
    EXPECT_EQ(log().substr(log().rfind("ERROR")), std::string("ERROR: ") + c.error + "\r\n");
  }
  EXPECT_FALSE(dir_.exists("m?1.fit"));
}

TEST_F(ProgramTest, AReadOnlyInputIsReadNormally) {
  std::string image = sampleImage();
  dir_.write("ro.fit", image);
  ASSERT_EQ(::chmod(dir_.file("ro.fit").c_str(), 0444), 0);
  ProgramResult result = run("ro.fit\nout.fit\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(log().find("ORIGINAL FILE HEADER:\r\n" + image.substr(0, 2880) + "\r\n"),
            std::string::npos);
}

TEST_F(ProgramTest, ALogHeldByAnotherProgramIsLeftAloneWithAWarning) {
  dir_.write("in.fit", sampleImage());
  dir_.write("FITS-LOG.txt", "another program's log");
  int other = ::open(dir_.file("FITS-LOG.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  ProgramResult result = run("in.fit\nout.fit\n");
  ::close(other);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.standardError,
            "WARNING: cannot open the log 'FITS-LOG.txt': the file is in use by another program; "
            "going on without a log\n");
  EXPECT_EQ(log(), "another program's log");
}

}  // namespace
}  // namespace fitsfloat
