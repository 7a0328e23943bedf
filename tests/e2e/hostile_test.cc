// The built program against failing file systems and hostile input files.
// Whatever goes wrong, a run must end by itself, in bounded time and memory,
// with exit code 1 and one ERROR line (or, for the log, a warning), and leave
// every file it was not asked to write exactly as it was.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "program_runner.h"
#include "testing/expected_log.h"
#include "testing/fits_builder.h"
#include "testing/gzip_data.h"
#include "base/sanitizers.h"
#include "testing/temp_dir.h"

namespace fitsfloat {
namespace {

namespace fs = std::filesystem;

// An image of 16-bit samples, `columns` x `rows`.
std::string image16(int columns, int rows) {
  std::vector<int16_t> samples(static_cast<size_t>(columns) * rows);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 7);
  return headerText({valueCard("SIMPLE", "T"), valueCard("BITPIX", "16"), valueCard("NAXIS", "2"),
                     valueCard("NAXIS1", std::to_string(columns)),
                     valueCard("NAXIS2", std::to_string(rows))}) +
         paddedToBlock(bigEndian16(samples));
}

class HostileTest : public testing::Test {
 protected:
  ProgramResult run(const std::string& typed) {
    auto start = std::chrono::steady_clock::now();
    ProgramResult result = runProgramObeyingPermissions(dir_.path(), typed);
    seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
  }
  std::string log() const { return dir_.read("FITS-LOG.txt"); }

  // A checksum of every file and symlink under the directory but the log, by
  // name: what a run must leave as it found it.
  std::map<std::string, size_t> checksums() const {
    std::map<std::string, size_t> sums;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      std::string name = fs::relative(entry.path(), dir_.path()).string();
      if (name == "FITS-LOG.txt") continue;
      if (entry.is_symlink()) {
        sums[name] = std::hash<std::string>()("-> " + fs::read_symlink(entry.path()).string());
      } else if (entry.is_regular_file()) {
        sums[name] = std::hash<std::string>()(dir_.read(name));
      } else {
        sums[name] = 0;  // a directory: its files are listed themselves
      }
    }
    return sums;
  }

  TempDir dir_;
  double seconds_ = 0;
};

TEST_F(HostileTest, FileSystemFaultsAreReportedAndChangeNoOtherFile) {
  dir_.write("in.fit", image16(2, 2));
  ASSERT_EQ(::mkdir(dir_.file("folder").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir_.file("ro").c_str(), 0700), 0);
  dir_.write("ro/old.fit", "kept");
  dir_.write("secret.fit", image16(2, 2));
  ASSERT_EQ(::symlink("in.fit", dir_.file("link.fit").c_str()), 0);
  const std::string padding = "Number of NUL bytes added to end of data (padding) =  2864 \r\n";
  const struct {
    const char* what;
    std::string typed;
    std::string error;
    std::string logBeforeError;  // how the log ends before the ERROR line
  } kCases[] = {
      {"output in a read-only directory", "in.fit\nro/out.fit\n",
       "cannot open output file 'ro/out.fit': Permission denied", padding},
      {"output naming a read-only file", "in.fit\nro/old.fit\n",
       "cannot open output file 'ro/old.fit': Permission denied", padding},
      {"output a symbolic link to the input", "in.fit\nlink.fit\n",
       "cannot open output file 'link.fit': the file is already open in this run", padding},
      {"input a directory", "folder\nout.fit\n", "cannot open input file 'folder': Is a directory",
       namesInLog("folder", "out.fit")},
      {"input without read permission", "secret.fit\nout.fit\n",
       "cannot open input file 'secret.fit': Permission denied",
       namesInLog("secret.fit", "out.fit")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::chmod(dir_.file("ro/old.fit").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(dir_.file("ro").c_str(), 0555), 0);
    ASSERT_EQ(::chmod(dir_.file("secret.fit").c_str(), 0000), 0);
    std::map<std::string, size_t> before = checksums();
    ProgramResult result = run(c.typed);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError, "ERROR: " + c.error + "\n");
    EXPECT_TRUE(log().ends_with(c.logBeforeError + "ERROR: " + c.error + "\r\n")) << log();
    EXPECT_EQ(checksums(), before);
  }
}

TEST_F(HostileTest, AReadOnlyLogIsLeftAloneAndTheRunGoesOn) {
  dir_.write("in.fit", image16(2, 2));
  dir_.write("FITS-LOG.txt", "the last run's log");
  ASSERT_EQ(::chmod(dir_.file("FITS-LOG.txt").c_str(), 0444), 0);
  ProgramResult result = run("in.fit\nout.fit\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.standardError,
            "WARNING: cannot open the log 'FITS-LOG.txt': Permission denied; going on without a "
            "log\n");
  EXPECT_EQ(log(), "the last run's log");
  EXPECT_EQ(dir_.read("out.fit").size(), 2u * 2880);
}

TEST_F(HostileTest, AnInputEmptiedSinceTheLastRunIsReportedAndTheLastOutputKept) {
  dir_.write("in.fit", image16(2, 2));
  ASSERT_EQ(run("in.fit\nout.fit\n").exitCode, 0);
  ASSERT_EQ(::truncate(dir_.file("in.fit").c_str(), 0), 0);
  std::map<std::string, size_t> before = checksums();
  ProgramResult result = run("in.fit\nout.fit\n");
  const std::string error = "input file 'in.fit' ends before the END card of its header";
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.standardError, "ERROR: " + error + "\n");
  EXPECT_EQ(log(), namesInLog("in.fit", "out.fit") + "ERROR: " + error + "\r\n");
  EXPECT_EQ(checksums(), before);
}

// A 64 KiB file system mounted in a mount namespace of this test process, so
// that no other process sees it. Only root can make one.
bool mountSmallFileSystem(const std::string& path) {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("none", path.c_str(), "tmpfs", 0, "size=64k") == 0;
}

TEST_F(HostileTest, AFileSystemThatFillsUpStopsTheOutputWithAWriteError) {
  ASSERT_EQ(::mkdir(dir_.file("small").c_str(), 0700), 0);
  if (!mountSmallFileSystem(dir_.file("small"))) {
    GTEST_SKIP() << "cannot mount a file system here (not root?); /dev/full covers ENOSPC";
  }
  dir_.write("in.fit", image16(256, 256));  // 256 KiB of output data
  std::map<std::string, size_t> before = checksums();
  ProgramResult result = run("in.fit\nsmall/out.fit\n");
  const std::string error = "cannot write output file 'small/out.fit': No space left on device";
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.standardError, "ERROR: " + error + "\n");
  EXPECT_TRUE(log().ends_with("(padding) =  2816 \r\nERROR: " + error + "\r\n"));
  std::map<std::string, size_t> after = checksums();
  EXPECT_LE(fs::file_size(dir_.file("small/out.fit")), 65536u);
  after.erase("small/out.fit");  // the file it was asked to write, left incomplete
  EXPECT_EQ(after, before);
  ::umount2(dir_.file("small").c_str(), MNT_DETACH);
}

TEST_F(HostileTest, AHeaderWithoutAnEndCardIsReadOnlyUpToTheLimit) {
  // 100,000 blank blocks, 288 MB: only the first 10,000 are read.
  {
    std::ofstream out(dir_.file("in.fit"), std::ios::binary);
    const std::string block(2880, ' ');
    for (int i = 0; i < 100000; ++i) out << block;
  }
  ProgramResult result = run("in.fit\nout.fit\n");
  const std::string error = "input file 'in.fit' has no END card in its first 10000 header blocks";
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.standardError, "ERROR: " + error + "\n");
  EXPECT_EQ(log(), namesInLog("in.fit", "out.fit") + "ERROR: " + error + "\r\n");
  EXPECT_LT(seconds_, 20);
  // The header limit is 28.8 MB; reading the whole file would take ten times that.
  EXPECT_LT(result.peakMemoryKb, 200 * 1024);
  EXPECT_FALSE(dir_.exists("out.fit"));
}

TEST_F(HostileTest, HostileHeaderBytesAreLoggedAsReadAndReported) {
  std::string lowerCaseEnds;
  for (int i = 0; i < 3 * 36; ++i) lowerCaseEnds += rawCard("end");
  std::string noise;  // NUL and 0xFF bytes in turn
  for (int i = 0; i < 2880; ++i) noise.push_back(i % 2 == 0 ? '\0' : '\xff');
  // A BSCALE card whose value runs on for 10,000 digits, through the next 125
  // cards (none of them has a keyword the run looks for).
  std::string longBscale = "BSCALE  = ";
  for (int i = 0; i < 10000; ++i) longBscale.push_back(static_cast<char>('1' + i % 9));
  longBscale.resize(126 * 80, ' ');
  const std::string data = paddedToBlock(bigEndian16({1, 2, 3, 4}));
  const struct {
    const char* what;
    std::string header;  // the header as the log must show it; empty: not read
    std::string file;
    int exitCode;
    std::string logLine;  // a line the log must hold
    std::string error;    // the message of the ERROR line; empty: none
  } kCases[] = {
      {"every card END in lower case", "", lowerCaseEnds, 1, "",
       "input file 'in.fit' ends before the END card of its header"},
      {"NUL and 0xFF bytes everywhere, without END", "", noise + noise, 1, "",
       "input file 'in.fit' ends before the END card of its header"},
      {"NUL and 0xFF bytes everywhere, NULs in the BITPIX value, then END",
       noise + valueCard("BITPIX", std::string("\0\0\0", 3) + "16") + rawCard("END") +
           noise.substr(160),
       "", 1, "\r\nImage type (BITPIX) =  0 \r\n",
       "input file 'in.fit' has BITPIX 0; only 8, 16, 32, 64, -32 and -64 can be converted"},
      {"a BSCALE value of 10,000 digits: only columns 11 to 30 are read",
       headerText({valueCard("SIMPLE", "T"), valueCard("BITPIX", "16"), valueCard("NAXIS", "2"),
                   valueCard("NAXIS1", "2"), valueCard("NAXIS2", "2"), longBscale}),
       "", 0, "\r\nValue of BSCALE =  1.234568E+19 \r\n", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string file = c.header.empty() ? c.file : c.header + data;
    dir_.write("in.fit", file);
    ProgramResult result = run("in.fit\nout.fit\n");
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_LT(seconds_, 10);
    EXPECT_EQ(result.standardError, c.error.empty() ? "" : "ERROR: " + c.error + "\n");
    if (!c.header.empty()) {
      EXPECT_TRUE(log().starts_with(namesInLog("in.fit", "out.fit") + "ORIGINAL FILE HEADER:\r\n" +
                                    c.header + "\r\n"));
    }
    EXPECT_NE(log().find(c.logLine), std::string::npos);
    if (!c.error.empty()) {
      EXPECT_TRUE(log().ends_with("\nERROR: " + c.error + "\r\n"));
    }
    EXPECT_EQ(dir_.read("in.fit"), file);
  }
}

TEST_F(HostileTest, AHugeImageOnATinyFileEndsInBoundedTimeAndMemory) {
  // 32767 x 32767 samples, 2 of them in the file: the other 1,073,676,287 are
  // written as BZERO, 4 GiB of them, block by block. /dev/null takes them so
  // that the test measures the program, not the disk.
  dir_.write("in.fit", headerText({valueCard("SIMPLE", "T"), valueCard("BITPIX", "16"),
                                   valueCard("NAXIS", "2"), valueCard("NAXIS1", "32767"),
                                   valueCard("NAXIS2", "32767"), valueCard("BZERO", "32768")}) +
                           bigEndian16({1, 2}));
  ProgramResult result = run("in.fit\n/dev/null\n");
  const std::string error =
      "input file 'in.fit' ends early: 1073676287 of its 1073676289 samples are missing and were "
      "written as BZERO";
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.standardError, "ERROR: " + error + "\n");
  EXPECT_TRUE(
      log().ends_with("Number of NUL bytes added to end of data (padding) =  2684 \r\n"
                      "ERROR: " +
                      error + "\r\n"));
  EXPECT_NE(log().find("\r\nNumber of 2-byte data strings read from file =  2 \r\n"),
            std::string::npos);
  EXPECT_LT(seconds_, 50);
  EXPECT_LT(result.peakMemoryKb, 200 * 1024);  // the image alone would be 4 GiB
}

TEST_F(HostileTest, AGzipInputIsDecompressedAsAStreamInBoundedMemory) {
  // 16384 x 8192 zero samples, 256 MiB, in 17 members of a few KiB: decompressed
  // whole they would show, under AddressSanitizer too. The last member's
  // length does not tell the whole's, so the stream is decompressed twice.
  constexpr size_t kMember = size_t{16} << 20;
  std::string file = gzipped(
      headerText({valueCard("SIMPLE", "T"), valueCard("BITPIX", "16"), valueCard("NAXIS", "2"),
                  valueCard("NAXIS1", "16384"), valueCard("NAXIS2", "8192")}));
  const std::string zeros = gzipped(std::string(kMember, '\0'), 9);
  for (int i = 0; i < 16; ++i) file += zeros;
  dir_.write("in.fit.gz", file);
  ProgramResult result = run("in.fit.gz\n/dev/null\n");
  EXPECT_EQ(result.exitCode, 0) << result.standardError;
  EXPECT_NE(log().find("\r\nNumber of 2-byte data strings read from file =  134217728 \r\n"),
            std::string::npos);
#ifdef FITSFLOAT_ADDRESS_SANITIZER
  // The sanitizer's own memory comes on top.
  EXPECT_LT(result.peakMemoryKb, 200 * 1024);
#else
  EXPECT_LT(result.peakMemoryKb, 16 * 1024);
#endif
}

TEST_F(HostileTest, AnImageOfTooManySamplesIsRefusedBeforeTheOutputIsOpened) {
  // NAXIS = 999, every axis 32767: far more samples than any file could hold
  // or a 64-bit byte count could count.
  std::vector<std::string> cards{valueCard("SIMPLE", "T"), valueCard("BITPIX", "16"),
                                 valueCard("NAXIS", "999")};
  for (int axis = 1; axis <= 999; ++axis) {
    cards.push_back(valueCard("NAXIS" + std::to_string(axis), "32767"));
  }
  dir_.write("in.fit", headerText(cards) + bigEndian16({1, 2}));
  ProgramResult result = run("in.fit\nout.fit\n");
  const std::string error =
      "input file 'in.fit' has an image of more than 576460752303423488 samples, too large to "
      "convert";
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.standardError, "ERROR: " + error + "\n");
  EXPECT_TRUE(log().ends_with("Rows in image =  32767 \r\nERROR: " + error + "\r\n"));
  EXPECT_LT(seconds_, 10);
  EXPECT_FALSE(dir_.exists("out.fit"));
}

TEST_F(HostileTest, AnOverlongTypedNameKeepsItsFirst10000Bytes) {
  // Standard input without a line end must not fill the memory: a typed line
  // holds at most 10,000 bytes, as at the terminal.
  const std::string typed(30000, 'a');
  ProgramResult result = run(typed + "\nout.fit\n");
  const std::string name(10000, 'a');
  const std::string error = "cannot open input file '" + name + "': No such file or directory";
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.standardError, "ERROR: " + error + "\n");
  EXPECT_EQ(log(), namesInLog(name, "out.fit") + "ERROR: " + error + "\r\n");
}

TEST_F(HostileTest, PipesAreRefusedRatherThanWaitedFor) {
  // Opening a pipe waits for a program at its other end, for ever if none
  // comes; and a pipe has no positions to read or write at.
  dir_.write("in.fit", image16(2, 2));
  ASSERT_EQ(::mkfifo(dir_.file("pipe.fit").c_str(), 0600), 0);
  const struct {
    const char* typed;
    std::string error;
  } kCases[] = {
      {"pipe.fit\nout.fit\n", "cannot open input file 'pipe.fit': it is a pipe, not a file"},
      {"in.fit\npipe.fit\n", "cannot open output file 'pipe.fit': it is a pipe, not a file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.typed);
    std::map<std::string, size_t> before = checksums();
    ProgramResult result = run(c.typed);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError, "ERROR: " + c.error + "\n");
    EXPECT_TRUE(log().ends_with("ERROR: " + c.error + "\r\n"));
    EXPECT_EQ(checksums(), before);
  }

  // A log that is a pipe costs the run its log, nothing more.
  ASSERT_EQ(::unlink(dir_.file("FITS-LOG.txt").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir_.file("FITS-LOG.txt").c_str(), 0600), 0);
  ProgramResult result = run("in.fit\nout.fit\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.standardError,
            "WARNING: cannot open the log 'FITS-LOG.txt': it is a pipe, not a file; going on "
            "without a log\n");
  EXPECT_EQ(dir_.read("out.fit").size(), 2u * 2880);
}

}  // namespace
}  // namespace fitsfloat
