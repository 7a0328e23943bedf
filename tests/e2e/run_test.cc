// The built program, run as a script runs it: names on standard input, no
// terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "program_runner.h"
#include "testing/expected_log.h"
#include "testing/fits_builder.h"
#include "testing/gzip_data.h"
#include "testing/temp_dir.h"

namespace fitsfloat {
namespace {

// Each test writes its input files to a temporary directory of its own, runs the program there,
// and then compares the exit code, standard error, the log and the output bytes. Googletest builds
// a new fixture for each test, so no file passes from one test to another. Runs within one test do
// share the directory, so a later run finds the log and outputs of an earlier one.
class ProgramTest : public testing::Test {
 protected:
  // The typed text is normally two lines, the input name and then the output name. The default
  // limit of 60 seconds applies. A run that is killed keeps the exit code -1, so it passes for
  // neither success (0) nor a reported error (1).
  ProgramResult run(const std::string& typed, const std::vector<std::string>& arguments = {}) {
    return runProgram(dir_.path(), typed, arguments);
  }
  // Reads the log from the disk at the time of the call. A test that needs the log of one run
  // after starting another must keep a copy first.
  std::string log() const { return dir_.read("FITS-LOG.txt"); }

  TempDir dir_;
};

TEST_F(ProgramTest, ShippedSampleIsWhatItsGeneratorMakes) {
  // Read in binary mode, so that the comparison is byte for byte. A file that cannot be opened
  // gives an empty string, which fails the comparison below.
  std::ifstream shipped(FITSFLOAT_SOURCE_DIR "/examples/sample16.fit", std::ios::binary);
  // The extra parentheses around the first iterator are needed: without them this would declare a
  // function named bytes.
  std::string bytes((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, sampleImage()) << "run `make sample` and commit examples/sample16.fit";
}

// `text` with `card` replaced by `replacement`.
std::string withCard(std::string text, const std::string& card, const std::string& replacement) {
  size_t at = text.find(card);
  // An EXPECT, because an ASSERT returns without a value and so compiles only in functions that
  // return void. The test goes on after the failure, so the next line must cope with a card that
  // was not found.
  EXPECT_NE(at, std::string::npos) << card;
  // With npos, replace would throw std::out_of_range and hide the message above, so the text is
  // returned unchanged.
  return at == std::string::npos ? text : text.replace(at, card.size(), replacement);
}

// Builds the expected output and log independently from the bytes of the sample, then compares
// both files whole, so a change to any byte of either shows up here.
TEST_F(ProgramTest, SampleRunWritesTheLogAndTheOutputSilently) {
  std::string image = sampleImage();
  dir_.write("sample16.fit", image);
  // The names end in CR LF, as in a script with DOS line ends. The CR must not become part of a
  // name, or sample16.fit would not be found.
  ProgramResult result = run("sample16.fit\r\nsample32.fit\r\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, "");

  std::string header = image.substr(0, 2880);
  std::string outputHeader = header;
  // Just the value of a card changes. Its comment is carried over, so the -32 card still says
  // "16-bit signed integers".
  outputHeader = withCard(outputHeader, valueCard("BITPIX", "16", "16-bit signed integers"),
                          valueCard("BITPIX", "-32", "16-bit signed integers"));
  outputHeader =
      withCard(outputHeader, valueCard("BSCALE", "1.0", "physical = BSCALE * stored + BZERO"),
               valueCard("BSCALE", "1.00000000000E00", "physical = BSCALE * stored + BZERO"));
  // The scaling is already applied to the output samples, so the output header must say BZERO 0
  // and BSCALE 1. Leaving 32768 there would make a reader add it twice.
  outputHeader = withCard(outputHeader, valueCard("BZERO", "32768.0", "stored values are unsigned"),
                          valueCard("BZERO", "0.00000000000E00", "stored values are unsigned"));
  std::vector<float> values;
  // 48 x 32 samples of 2 bytes are 3072 bytes after the one header block, which gives the 1536
  // values that the log reports.
  for (size_t at = 2880; at + 1 < 2880 + 48 * 32 * 2; at += 2) {
    // Samples are big-endian. The casts to uint8_t stop a char above 0x7F from being sign-extended
    // into the high byte. For example, the bytes 80 00 give -32768, which becomes 0 with BZERO
    // added, and 7F FF gives 65535; a float holds both exactly.
    auto stored = static_cast<int16_t>(static_cast<uint8_t>(image[at]) << 8 |
                                       static_cast<uint8_t>(image[at + 1]));
    values.push_back(static_cast<float>(stored + 32768));
  }
  EXPECT_EQ(dir_.read("sample32.fit"), outputHeader + paddedToBlock(bigEndian32(values)));

  // The padding figure at the end follows from the output size: 1536 floats take 6144 bytes, the
  // next multiple of 2880 is 8640, and 8640 - 6144 = 2496.
  EXPECT_EQ(log(), namesInLog("sample16.fit", "sample32.fit") + "ORIGINAL FILE HEADER:\r\n" +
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
                       "Hour, minutes, seconds =  21  5  33 \r\n"
                       "\r\n"
                       "Number of 2-byte data strings read from file =  1536 \r\n"
                       "\r\n"
                       "OUTPUT FILE HEADER:\r\n" +
                       outputHeader +
                       "\r\n"
                       "\r\n"
                       "Number of NUL bytes added to end of data (padding) =  2496 \r\n");
  // The conversion must leave its input as it was.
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
    // The same value goes into BSCALE and BZERO, so one run checks how both are logged.
    std::string header =
        headerText({valueCard("SIMPLE", "T"), valueCard("BITPIX", "16"), valueCard("NAXIS", "2"),
                    valueCard("NAXIS1", "2"), valueCard("NAXIS2", "2"),
                    valueCard("BSCALE", c.value), valueCard("BZERO", c.value)});
    dir_.write("in.fit", header + paddedToBlock(bigEndian16({1, 2, 3, 4})));
    ASSERT_EQ(run("in.fit\nout.fit\n").exitCode, 0);
    // The line ends on both sides are part of the search, so a number with extra digits or a
    // different exponent does not match.
    EXPECT_NE(log().find(std::string("\r\nValue of BSCALE = ") + c.text +
                         "\r\n\r\nValue of BZERO = " + c.text + "\r\n"),

              std::string::npos);
  }
}

TEST_F(ProgramTest, CommandLineArgumentsChangeNothing) {
  dir_.write("in.fit", sampleImage());
  ASSERT_EQ(run("in.fit\nout.fit\n").exitCode, 0);
  // Kept now because the next run writes the same log file again. Both runs are given the same
  // typed names, so the two logs must be equal down to the lines that name the files.
  std::string plain = log();
  ProgramResult result = run("in.fit\nout.fit\n", {"--help", "other.fit", "x.fit"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(log(), plain);
  // Neither argument may be taken for an output name.
  EXPECT_FALSE(dir_.exists("other.fit"));
  EXPECT_FALSE(dir_.exists("x.fit"));
}

TEST_F(ProgramTest, AMissingInputIsReportedAndNotCreated) {
  ProgramResult result = run("m31.fit\nout.fit\n");
  // The same text is expected twice: with LF on standard error and with CR LF in the log.
  const std::string error = "ERROR: cannot open input file 'm31.fit': No such file or directory";
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, error + "\n");
  EXPECT_EQ(log(), namesInLog("m31.fit", "out.fit") + error + "\r\n");
  // Opening the input must not create it, as opening for both reading and writing with creation
  // would.
  EXPECT_FALSE(dir_.exists("m31.fit"));
}

TEST_F(ProgramTest, InputThatCannotBeUsedIsReported) {
  // One full header block of blanks: the length is right for a header, but no END card is ever
  // found.
  dir_.write("header-only.fit", std::string(2880, ' '));
  // The order matters. The first case expects FITS-LOG.txt not to exist, which holds just until
  // the first run has written its log, so it must stay first.
  const struct {
    const char* typed;
    const char* error;
  } kCases[] = {
      {"FITS-LOG.txt\nout.fit\n",
       "cannot open input file 'FITS-LOG.txt': No such file or directory"},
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
    // Compares from the last "ERROR" to the end, which skips the lines that name the files and
    // shows that nothing follows the error. A log without an error makes substr throw, which also
    // fails the test.
    EXPECT_EQ(log().substr(log().rfind("ERROR")), std::string("ERROR: ") + c.error + "\r\n");
  }
  EXPECT_FALSE(dir_.exists("m?1.fit"));
}

TEST_F(ProgramTest, AReadOnlyInputIsReadNormally) {
  std::string image = sampleImage();
  dir_.write("ro.fit", image);
  // For an ordinary user a file of mode 0444 cannot be opened for writing, so the run succeeds
  // only if the input is opened just for reading. Root is not held back by the mode here.
  ASSERT_EQ(::chmod(dir_.file("ro.fit").c_str(), 0444), 0);
  ProgramResult result = run("ro.fit\nout.fit\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(log().find("ORIGINAL FILE HEADER:\r\n" + image.substr(0, 2880) + "\r\n"),
            std::string::npos);
}

TEST_F(ProgramTest, ALogHeldByAnotherProgramIsLeftAloneWithAWarning) {
  if (runsWindowsProgram()) {
    GTEST_SKIP() << "a Linux lock holds nothing against a Windows program under wine; "
                    "Win32FilesTest covers a file that another program holds there";
  }
  dir_.write("in.fit", sampleImage());
  dir_.write("FITS-LOG.txt", "another program's log");
  // An flock belongs to this open file description, so it conflicts with the one the program opens
  // for itself. A read-only descriptor is enough for an exclusive lock, and O_CLOEXEC keeps it out
  // of the program that is started.
  int other = ::open(dir_.file("FITS-LOG.txt").c_str(), O_RDONLY | O_CLOEXEC);
  // The lock must last until the run is over, so the descriptor is closed after it.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  ProgramResult result = run("in.fit\nout.fit\n");
  ::close(other);
  // Losing the log is a warning, not an error: the conversion still counts as a success.
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.standardError,
            "WARNING: cannot open the log 'FITS-LOG.txt': the file is in use by another program; "
            "going on without a log\n");
  EXPECT_EQ(log(), "another program's log");
}

// The log is never emptied when it is the input, whether by its name or
// through a link: the run goes on without a log, as when the log is held.
TEST_F(ProgramTest, ALogThatIsTheInputLeavesTheInputWhole) {
  const std::string image = sampleImage();
  const std::string warning =
      "WARNING: cannot open the log 'FITS-LOG.txt': the file is already open in this run; "
      "going on without a log\n";
  dir_.write("sample16.fit", image);
  // An ordinary run gives the output that the cases below must reproduce without a log. It also
  // leaves a FITS-LOG.txt behind, which the loop removes.
  ASSERT_EQ(run("sample16.fit\nwanted.fit\n").exitCode, 0);
  const std::string wanted = dir_.read("wanted.fit");
  const struct {
    const char* what;
    const char* input;
    std::function<int()> link;  // makes FITS-LOG.txt
  } kCases[] = {
      {"the input named as the log", "FITS-LOG.txt",
       [&] {
         return ::rename(dir_.file("sample16.fit").c_str(), dir_.file("FITS-LOG.txt").c_str());
       }},
      {"a hard link", "sample16.fit",
       [&] {
         return ::link(dir_.file("sample16.fit").c_str(), dir_.file("FITS-LOG.txt").c_str());
       }},
      {"a symbolic link", "sample16.fit",
       [&] { return ::symlink("sample16.fit", dir_.file("FITS-LOG.txt").c_str()); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // link and symlink fail when the name exists, so the log left by the run above or by the
    // previous case has to go first. This removes the name alone, not the file that a link leads
    // to.
    std::filesystem::remove(dir_.file("FITS-LOG.txt"));
    // Written again for each case, because the first one renames the file away.
    dir_.write("sample16.fit", image);
    ASSERT_EQ(c.link(), 0);
    ProgramResult result = run(std::string(c.input) + "\nout.fit\n");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardError, warning);
    // If the log had been opened for writing through either name, the image would be cut to
    // nothing or overwritten here.
    EXPECT_EQ(dir_.read(c.input), image);
    EXPECT_EQ(dir_.read("out.fit"), wanted);
  }
}

// A 2 x 2 image of 16-bit samples with the given cards after SIMPLE.
std::string smallImage(const std::vector<std::string>& cards, const std::string& data) {
  // SIMPLE has to be the first card of a FITS primary header, so callers give just the cards after
  // it.
  std::vector<std::string> all{valueCard("SIMPLE", "T")};
  all.insert(all.end(), cards.begin(), cards.end());
  // The data are added as they are, without padding, so that a test can also make a file that ends
  // in the middle of a sample.
  return headerText(all) + data;
}

const std::vector<std::string> kSmallCards{valueCard("BITPIX", "16"), valueCard("NAXIS", "2"),
                                           valueCard("NAXIS1", "2"), valueCard("NAXIS2", "2")};
const std::string kSmallData = paddedToBlock(bigEndian16({1, 2, 3, 4}));

TEST_F(ProgramTest, AnOutputThatCannotBeWrittenIsReportedAndLeftAlone) {
  ASSERT_EQ(::mkdir(dir_.file("folder").c_str(), 0700), 0);
  dir_.write("locked.fit", "another program's file");
  int other = ::open(dir_.file("locked.fit").c_str(), O_RDONLY | O_CLOEXEC);
  // Held through all the cases. The lock is advisory, so the test can still read the file to check
  // its contents.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  // All but the last case fail on opening the output. /dev/full opens normally and then refuses
  // the data, so it reaches the "cannot write" message instead.
  const struct {
    std::string output;
    std::string error;
  } kCases[] = {
      {"in.fit", "cannot open output file 'in.fit': the file is already open in this run"},
      {"FITS-LOG.txt",
       "cannot open output file 'FITS-LOG.txt': the file is already open in this run"},
      {"locked.fit", "cannot open output file 'locked.fit': the file is in use by another program"},
      {"folder", "cannot open output file 'folder': Is a directory"},
      {"nowhere/out.fit", "cannot open output file 'nowhere/out.fit': No such file or directory"},
      {"", "cannot open output file '': no file name was given"},
      {"out?.fit", "cannot open output file 'out?.fit': a file name may not contain '*' or '?'"},
      {"/dev/full", "cannot write output file '/dev/full': No space left on device"},
  };
  const std::string image = smallImage(kSmallCards, kSmallData);
  dir_.write("in.fit", image);
  for (const auto& c : kCases) {
    // A Linux lock holds nothing against a Windows program under wine.
    if (runsWindowsProgram() && c.output == "locked.fit") continue;
    SCOPED_TRACE(c.output);
    ProgramResult result = run("in.fit\n" + c.output + "\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError, "ERROR: " + c.error + "\n");
    // The error comes after the complete account of the conversion. The padding is 2864 because
    // four floats take 16 bytes of a 2880-byte block.
    EXPECT_TRUE(log().ends_with(
        "Number of NUL bytes added to end of data (padding) =  2864 \r\nERROR: " + c.error +
        "\r\n"))
        << log().substr(log().size() - 200);
    // Checked after each case, and above all for the first, where the output name is the input
    // itself.
    EXPECT_EQ(dir_.read("in.fit"), image);
    EXPECT_EQ(dir_.read("locked.fit"), "another program's file");
  }
  ::close(other);
  EXPECT_FALSE(dir_.exists("out?.fit"));
}

TEST_F(ProgramTest, InputsThatCannotBeConvertedAreReported) {
  const struct {
    const char* what;
    std::string image;
    std::string logEnd;
    std::string error;
  } kCases[] = {
      {"BITPIX 24: the output header is still logged",
       smallImage({valueCard("BITPIX", "24"), valueCard("NAXIS", "2"), valueCard("NAXIS1", "2"),
                   valueCard("NAXIS2", "2")},
                  kSmallData),
       "Columns in image =  2        Rows in image =  2 \r\n\r\nOUTPUT FILE HEADER:\r\n",
       "input file 'in.fit' has BITPIX 24; only 8, 16, 32, 64, -32 and -64 can be converted"},
      {"random groups: no image, whatever the BITPIX",
       smallImage({valueCard("BITPIX", "-32"), valueCard("NAXIS", "3"), valueCard("NAXIS1", "0"),
                   valueCard("NAXIS2", "2"), valueCard("NAXIS3", "1"), valueCard("GROUPS", "T"),
                   valueCard("PCOUNT", "0"), valueCard("GCOUNT", "2")},
                  paddedToBlock(bigEndian32({1, 2, 3, 4}))),
       "Columns in image =  0        Rows in image =  2 \r\n\r\nOUTPUT FILE HEADER:\r\n",
       "input file 'in.fit' holds random groups, not an image"},
      {"a negative axis: nothing after the values",
       smallImage({valueCard("BITPIX", "16"), valueCard("NAXIS", "2"), valueCard("NAXIS1", "2"),
                   valueCard("NAXIS2", "-3")},
                  kSmallData),
       "Columns in image =  2        Rows in image = -3 \r\n",
       "input file 'in.fit' has a negative axis length (NAXIS2 = -3)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    dir_.write("in.fit", c.image);
    ProgramResult result = run("in.fit\nout.fit\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError, "ERROR: " + c.error + "\n");
    EXPECT_TRUE(log().ends_with("\r\nERROR: " + c.error + "\r\n"));
    // logEnd may stand anywhere in the log; the check above settles how the log ends. It shows how
    // far the program got before it gave up.
    EXPECT_NE(log().find(c.logEnd), std::string::npos);
    // The line that counts the samples must be absent, since none of these inputs gets as far as
    // having its data converted.
    EXPECT_EQ(log().find("data strings read"), std::string::npos);
    EXPECT_FALSE(dir_.exists("out.fit"));
  }
}

TEST_F(ProgramTest, AnImageWiderThan32767IsConvertedWhole) {
  // 40000 x 2 samples of 8 bits: the axis is logged as it is, the samples
  // counted in their size.
  std::string data;
  // The pattern repeats every 251 bytes, which does not divide the row length: the second row
  // starts at 40000 % 251 = 91, not 0. Rows that were swapped or repeated would therefore differ
  // from the expected output.
  for (int i = 0; i < 80000; ++i) data.push_back(static_cast<char>(i % 251));
  dir_.write("in.fit", smallImage({valueCard("BITPIX", "8"), valueCard("NAXIS", "2"),
                                   valueCard("NAXIS1", "40000"), valueCard("NAXIS2", "2"),
                                   valueCard("BZERO", "-128")},
                                  paddedToBlock(data)));
  ProgramResult result = run("in.fit\nout.fit\n");
  ASSERT_EQ(result.exitCode, 0) << result.standardError;
  EXPECT_NE(log().find("\r\nColumns in image =  40000    Rows in image =  2 \r\n"),
            std::string::npos);
  EXPECT_NE(log().find("\r\n\r\nNumber of 1-byte data strings read from file =  80000 \r\n"),
            std::string::npos);
  std::vector<float> want;
  // FITS stores 8-bit samples unsigned, so a byte of 250 with BZERO -128 must become 122. Read as
  // a signed char it would be -6 and give -134.
  for (int i = 0; i < 80000; ++i) want.push_back(static_cast<float>(i % 251 - 128));
  EXPECT_EQ(dir_.read("out.fit").substr(2880), paddedToBlock(bigEndian32(want)));
}

// A 16-bit image large enough for both workers and for more decompressed
// bytes than a gzip input keeps behind its stream.
std::string largeImage16() {
  // 2048 x 1200 samples of 2 bytes are 4915200 bytes of image data.
  constexpr int kColumns = 2048, kRows = 1200;
  std::vector<int16_t> samples(static_cast<size_t>(kColumns) * kRows);
  for (size_t i = 0; i < samples.size(); ++i) {
    // The three terms depend on the column, the row and the position modulo 7, so that misplaced
    // stretches of data show up. The largest possible sum is 6141 + 5995 + 606 = 12742, which fits
    // 16 bits. Sample 1 is 3 + 0 + 101 = 104, or 152 after scaling by 0.5 and adding 100.
    samples[i] = static_cast<int16_t>(i % kColumns * 3 + i / kColumns * 5 + i % 7 * 101);
  }
  return smallImage(
      {valueCard("BITPIX", "16"), valueCard("NAXIS", "2"),
       valueCard("NAXIS1", std::to_string(kColumns)), valueCard("NAXIS2", std::to_string(kRows)),
       valueCard("BSCALE", "0.5"), valueCard("BZERO", "100")},
      paddedToBlock(bigEndian16(samples)));
}

// An empty primary; a 32-bit image extension whose DATASUM is summed again; a
// table, copied; then bytes that are no HDU.
std::string fileWithExtensions() {
  std::vector<int32_t> samples(3000);
  // The products outgrow 32 bits and wrap in the cast, so the samples take both signs: i = 520
  // gives 2141297600, and i = 521 gives -2145426017. Many of them have more digits than a float
  // can hold, so rounding is exercised too.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int32_t>(i * i * 7919);
  return smallImage({valueCard("BITPIX", "8"), valueCard("NAXIS", "0"), valueCard("EXTEND", "T")},
                    "") +
         headerText({rawCard("XTENSION= 'IMAGE   '"), valueCard("BITPIX", "32"),
                     valueCard("NAXIS", "1"), valueCard("NAXIS1", "3000"), valueCard("PCOUNT", "0"),
                     valueCard("GCOUNT", "1"), stringCard("DATASUM", "0")}) +
         paddedToBlock(bigEndianInt32(samples)) +
         headerText({rawCard("XTENSION= 'BINTABLE'"), valueCard("BITPIX", "8"),
                     valueCard("NAXIS", "2"), valueCard("NAXIS1", "10"), valueCard("NAXIS2", "7"),
                     valueCard("PCOUNT", "0"), valueCard("GCOUNT", "1"), valueCard("TFIELDS", "1"),
                     stringCard("TFORM1", "10A")}) +
         paddedToBlock(std::string(70, 't')) + std::string(100, 'z');
}

// The log without its first lines, which name the files.
std::string withoutNames(const std::string& log, const std::string& in, const std::string& out) {
  EXPECT_TRUE(log.starts_with(namesInLog(in, out)));
  // Clamped because substr throws when the start lies past the end. A log shorter than its
  // expected first lines then gives an empty string, and the check above reports the mismatch.
  return log.substr(std::min(log.size(), namesInLog(in, out).size()));
}

TEST_F(ProgramTest, AGzipInputGivesTheLogAndOutputOfTheFileItHolds) {
  const struct {
    const char* what;
    std::string plain;
  } kFiles[] = {
      {"a 16-bit image", largeImage16()},
      {"a file with extensions", fileWithExtensions()},
  };
  for (const auto& file : kFiles) {
    SCOPED_TRACE(file.what);
    dir_.write("in.fit", file.plain);
    ASSERT_EQ(run("in.fit\nout.fit\n").exitCode, 0);
    // The run on the plain file sets the standard. Its output and log are kept before the runs on
    // the compressed files write the same names again.
    const std::string wantOutput = dir_.read("out.fit");
    const std::string wantLog = withoutNames(log(), "in.fit", "out.fit");

    // Joined gzip members decompress to their contents one after another, so splitting the plain
    // bytes at any point must give the same file back.
    const size_t half = file.plain.size() / 2;
    const struct {
      const char* what;
      std::string compressed;
    } kCompressions[] = {
        {"one member", gzipped(file.plain)},
        // The last member's length says nothing of the first's.
        {"two members",
         gzipped(file.plain.substr(0, half), 1) + gzipped(file.plain.substr(half), 9)},
    };
    for (const auto& compression : kCompressions) {
      SCOPED_TRACE(compression.what);
      // Any name: the first bytes tell a gzip file.
      dir_.write("in.fits", compression.compressed);
      ProgramResult result = run("in.fits\nout.fit\n");
      EXPECT_EQ(result.exitCode, 0) << result.standardError;
      EXPECT_EQ(result.standardError, "");
      // Compared inside EXPECT_TRUE, so that a mismatch does not print outputs of several
      // megabytes.
      EXPECT_TRUE(dir_.read("out.fit") == wantOutput);
      EXPECT_EQ(withoutNames(log(), "in.fits", "out.fit"), wantLog);
    }
  }
}

TEST_F(ProgramTest, ADamagedGzipInputFailsAsAnInputThatEndsEarly) {
  const std::string plain = largeImage16();
  dir_.write("in.fit", plain);
  ASSERT_EQ(run("in.fit\nout.fit\n").exitCode, 0);
  const std::string plainOutput = dir_.read("out.fit");
  const std::string compressed = gzipped(plain);

  // The damage keeps the length in the last two cases. A gzip member ends with a 4-byte CRC and a
  // 4-byte length, so replacing the first four of the last eight bytes spoils the CRC alone.
  // Corrupt data may decode to wrong bytes before the decoder notices, hence the false in the last
  // case.
  const struct {
    const char* what;
    std::string damaged;
    bool decodedIsExact;  // whether every byte before the damage is the plain file's
  } kCases[] = {
      {"cut short", compressed.substr(0, compressed.size() / 2), true},
      {"a wrong check value",
       compressed.substr(0, compressed.size() - 8) + "\1\2\3\4" +
           compressed.substr(compressed.size() - 4),
       true},
      {"corrupt compressed data",
       compressed.substr(0, compressed.size() / 3) + "\x55\xaa" +
           compressed.substr(compressed.size() / 3 + 2),
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    dir_.write("in.fit.gz", c.damaged);
    ProgramResult result = run("in.fit.gz\nout.fit\n");
    EXPECT_EQ(result.exitCode, 1);
    const std::string start =
        "ERROR: input file 'in.fit.gz' has damaged gzip data: decompression fails after ";
    ASSERT_TRUE(result.standardError.starts_with(start)) << result.standardError;
    // Drops the final LF, since the log ends the same message with CR LF.
    const std::string error = result.standardError.substr(0, result.standardError.size() - 1);
    EXPECT_TRUE(log().ends_with("\r\n" + error + "\r\n"));
    // The whole output is written, what was decompressed as it was.
    const std::string output = dir_.read("out.fit");
    EXPECT_EQ(output.size(), plainOutput.size());
    // The number right after the fixed text is the count of decompressed bytes; stoul stops at the
    // first character that is not a digit.
    const size_t decoded = std::stoul(result.standardError.substr(start.size()));
    // The length of output that rests on whole decoded samples. The header keeps its 2880 bytes
    // and each 2-byte sample becomes 4 bytes. With 2885 bytes decoded, 5 / 2 gives 2 whole
    // samples, so 2880 + 8 = 2888 bytes can be compared. The division must come first, to drop a
    // half sample.
    const size_t whole = decoded < 2880 ? 0 : 2880 + (decoded - 2880) / 2 * 4;
    if (c.decodedIsExact) {
      EXPECT_LE(decoded, plain.size());
      EXPECT_TRUE(output.substr(0, whole) == plainOutput.substr(0, whole));
    }
  }

  // Cut before any HDU is whole, nothing is written; cut inside an extension,
  // the HDUs before it are.
  const std::string extensions = fileWithExtensions();
  dir_.write("in.fit", extensions);
  ASSERT_EQ(run("in.fit\nout.fit\n").exitCode, 0);
  // The primary HDU has no data, so its output is one header block.
  const std::string primaryOutput = dir_.read("out.fit").substr(0, 2880);
  const std::string compressedExtensions = gzipped(extensions);
  const struct {
    const char* what;
    std::string damaged;
    std::string subject;
    std::string outputStart;  // none: no output
  } kCuts[] = {
      {"inside the primary header", compressed.substr(0, 40), "input file 'in.fit.gz'", ""},
      {"inside the image extension's data",
       compressedExtensions.substr(0, compressedExtensions.size() / 2),
       "input file 'in.fit.gz' extension 1", primaryOutput},
  };
  for (const auto& c : kCuts) {
    SCOPED_TRACE(c.what);
    // Earlier runs left an out.fit, which would make the check for no output meaningless.
    std::filesystem::remove(dir_.file("out.fit"));
    dir_.write("in.fit.gz", c.damaged);
    ProgramResult result = run("in.fit.gz\nout.fit\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.standardError.starts_with(
        "ERROR: " + c.subject + " has damaged gzip data: decompression fails after "))
        << result.standardError;
    if (c.outputStart.empty()) {
      EXPECT_FALSE(std::filesystem::exists(dir_.file("out.fit")));
    } else {
      EXPECT_TRUE(dir_.read("out.fit").starts_with(c.outputStart));
    }
  }
}

TEST_F(ProgramTest, ShortDataAreConvertedAndReported) {
  // Cutting the 6 bytes to 5 leaves 00 01 00 02 03: two whole samples, half of a third, and
  // nothing of the fourth.
  std::string data = bigEndian16({1, 2, 0x0312});
  dir_.write("in.fit", smallImage(kSmallCards, data.substr(0, 5)));
  ProgramResult result = run("in.fit\nout.fit\n");
  // The half sample counts as missing, so the message says 2 of 4 and the log reports 2 samples
  // read. The cards give no BZERO, so it has its default of 0, and the fourth sample is written as
  // 0.
  const std::string error =
      "input file 'in.fit' ends early: 2 of its 4 samples are missing and were written as BZERO";
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.standardError, "ERROR: " + error + "\n");
  EXPECT_NE(log().find("Number of 2-byte data strings read from file =  2 \r\n"),
            std::string::npos);
  // The padding is the same 2864 as for a complete file, since the output still holds all four
  // samples.
  EXPECT_TRUE(log().ends_with(" =  2864 \r\nERROR: " + error + "\r\n"));
  // The cut sample keeps its high byte 0x03 and has a zero low byte: 768.

  EXPECT_EQ(dir_.read("out.fit").substr(2880), paddedToBlock(bigEndian32({1, 2, 768, 0})));
}

}  // namespace
}  // namespace fitsfloat
