// The program for many files, end to end: every output and log equal to what
// fitsfloat writes for the same pair of names, the refusals that come before
// anything is written, starting a batch again, and an interrupt at a
// terminal.
#include <dirent.h>
#include <fitsio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cfitsio_images.h"
#include "program_runner.h"
#include "terminal_runner.h"
#include "testing/sanitizers.h"
#include "testing/temp_dir.h"

namespace fitsfloat {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// The names in a directory, "." and ".." left out; empty for none or no
// directory.
std::set<std::string> namesIn(const std::string& directory) {
  std::set<std::string> names;
  if (DIR* listing = ::opendir(directory.c_str())) {
    while (dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(listing);
  }
  return names;
}

// The lines of `text`, without their line ends (LF or CR LF).
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

void check(int status) { ASSERT_EQ(status, 0) << cfitsioError(status); }

// Whether `text` returns to a line's start to write it again, as a progress
// line does: a CR that no LF follows (Windows ends lines with CR LF).
bool rewritesALine(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return true;
  }
  return false;
}

// Writes a FITS file at `path` with cfitsio (gzip-compressed when the name
// ends in .gz): `fill` adds its HDUs.
template <typename Fill>
void writeFits(const std::string& path, Fill fill) {
  int status = 0;
  fitsfile* file = nullptr;
  fits_create_file(&file, ("!" + path).c_str(), &status);
  fill(file, &status);
  fits_close_file(file, &status);
  check(status);
}

// An image of `imageType`, 37 x 23 so that its data end inside a block, with
// samples spread over the type's range.
void addImage(fitsfile* file, int imageType, std::optional<double> bscale,
              std::optional<double> bzero, int* status) {
  createImageHdu(file, imageType, {37, 23}, bscale, bzero, std::nullopt, status);
  fits_set_bscale(file, 1.0, 0.0, status);
  std::vector<double> samples(37 * 23);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<double>((i * 7919) % 251) - (imageType == BYTE_IMG ? 0 : 125);
  }
  fits_write_img(file, TDOUBLE, 1, static_cast<LONGLONG>(samples.size()), samples.data(), status);
}

// A 16-bit image of `width` x `height` in `path`.
void writeImage16(const std::string& path, long width, long height) {
  writeFits(path, [&](fitsfile* file, int* status) {
    createImageHdu(file, SHORT_IMG, {width, height}, std::nullopt, std::nullopt, std::nullopt,
                   status);
    std::vector<short> samples(static_cast<size_t>(width * height));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<short>(i * 31);
    fits_write_img(file, TSHORT, 1, static_cast<LONGLONG>(samples.size()), samples.data(), status);
  });
}

// Files of every kind a batch meets: images of every type, extensions of
// every kind, gzip and tile compression, damage, and a name with no file.
// Returns the inputs, as named on the command line.
std::vector<std::string> writeMixedInputs(const TempDir& dir) {
  std::vector<std::string> inputs;
  const struct {
    const char* name;
    int type;
    std::optional<double> bscale, bzero;
  } images[] = {
      {"u8.fits", BYTE_IMG, std::nullopt, std::nullopt},
      {"i16.fits", SHORT_IMG, 0.5, 100.0},
      {"i32.fits", LONG_IMG, std::nullopt, std::nullopt},
      {"i64.fits", LONGLONG_IMG, 2.0, std::nullopt},
      {"f32.fits", FLOAT_IMG, std::nullopt, std::nullopt},
      {"night/f64.fits", DOUBLE_IMG, 1.5, -3.0},
  };
  ::mkdir(dir.file("night").c_str(), 0777);
  for (const auto& image : images) {
    writeFits(dir.file(image.name), [&](fitsfile* file, int* status) {
      addImage(file, image.type, image.bscale, image.bzero, status);
    });
    inputs.push_back(image.name);
  }
  writeFits(dir.file("hdus.fits"), [](fitsfile* file, int* status) {
    addImage(file, SHORT_IMG, std::nullopt, 32768.0, status);
    addImage(file, FLOAT_IMG, std::nullopt, std::nullopt, status);
    addBinaryTable(file, status);
  });
  writeFits(dir.file("zipped.fits.gz"), [](fitsfile* file, int* status) {
    addImage(file, LONG_IMG, std::nullopt, std::nullopt, status);
    addBinaryTable(file, status);
  });
  writeFits(dir.file("tiles.fits.fz"), [](fitsfile* file, int* status) {
    fits_create_img(file, BYTE_IMG, 0, nullptr, status);
    addCompressedImage(file, smallRiceImage(), status);
  });
  // The data cut short, and tiles whose bytes were overwritten.
  std::string whole = readFile(dir.file("i16.fits"));
  std::ofstream(dir.file("short.fits"), std::ios::binary) << whole.substr(0, whole.size() - 2000);
  std::string tiles = readFile(dir.file("tiles.fits.fz"));
  for (size_t i = tiles.size() - 2880; i < tiles.size() - 2700; ++i) tiles[i] = '\x5a';
  std::ofstream(dir.file("damaged.fits.fz"), std::ios::binary) << tiles;
  for (const char* name : {"hdus.fits", "zipped.fits.gz", "tiles.fits.fz", "short.fits",
                           "damaged.fits.fz", "missing.fits"}) {
    inputs.push_back(name);
  }
  return inputs;
}

// The output name of an input: its last part less ".gz", then ".fz".
std::string outputName(std::string input) {
  input = input.substr(input.find_last_of('/') + 1);
  for (const std::string suffix : {".gz", ".fz"}) {
    if (input.ends_with(suffix)) input.resize(input.size() - suffix.size());
  }
  return input;
}

TEST(BatchProgram, WritesWhatTheProgramWritesForEachFile) {
  TempDir dir;
  std::vector<std::string> inputs;
  ASSERT_NO_FATAL_FAILURE(inputs = writeMixedInputs(dir));
  std::vector<std::string> arguments = {"-j", "2", "-o", "out"};
  arguments.insert(arguments.end(), inputs.begin(), inputs.end());
  const ProgramResult batch = runBatchProgram(dir.path(), arguments);
  ASSERT_EQ(::rename(dir.file("out").c_str(), dir.file("batch").c_str()), 0);

  // fitsfloat, given each pair of names in turn in the same directory: the
  // same names in the log, and the outputs to compare with.
  ::mkdir(dir.file("out").c_str(), 0777);
  int failed = 0;
  std::multiset<std::string> failures;
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    const std::string output = "out/" + outputName(input);
    const ProgramResult single = runProgram(dir.path(), input + "\n" + output + "\n");
    ASSERT_TRUE(single.exitCode == 0 || single.exitCode == 1) << single.standardError;
    if (single.exitCode == 1) {
      ++failed;
      // Its reason: the log's last line without "ERROR: ".
      failures.insert(input + ": " + linesOf(readFile(dir.file("FITS-LOG.txt"))).back().substr(7));
    }
    // A file that fails has no output in the batch, whatever fitsfloat
    // left of one: only whole outputs get their names. Its log is the same.
    if (single.exitCode == 0) {
      EXPECT_TRUE(exists(dir.file("batch/" + outputName(input))));
      EXPECT_TRUE(readFile(dir.file(output)) == readFile(dir.file("batch/" + outputName(input))));
    } else {
      EXPECT_FALSE(exists(dir.file("batch/" + outputName(input))));
    }
    EXPECT_EQ(readFile(dir.file("FITS-LOG.txt")),
              readFile(dir.file("batch/" + outputName(input) + ".log")));
  }
  // Short and missing at least (damaged tiles are copied where there is no
  // decompressor); the rest converted.
  EXPECT_GE(failed, 2);
  EXPECT_EQ(batch.exitCode, 1) << batch.standardError;
  // Each failure told once, by name and reason, then the summary; no
  // progress line without a terminal.
  std::vector<std::string> told = linesOf(batch.standardError);
  ASSERT_FALSE(told.empty());
  const int files = static_cast<int>(inputs.size());
  EXPECT_EQ(told.back(),
            std::to_string(files - failed) + " converted, " + std::to_string(failed) + " failed");
  told.pop_back();
  EXPECT_EQ(std::multiset<std::string>(told.begin(), told.end()), failures);
  EXPECT_FALSE(rewritesALine(batch.standardError));
}

TEST(BatchProgram, RefusesBeforeWritingAnything) {
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    const char* told;
  } cases[] = {
      {"two inputs, one output", {"-o", "out", "x.fits", "sub/x.fits.gz"}, "would both write"},
      {"one input twice", {"-o", "out", "x.fits", "x.fits"}, "would both write"},
      {"an input's log is another's output",
       {"-o", "out", "x.fits", "x.fits.log"},
       "would both write 'out/x.fits.log'"},
      {"the output is the input", {"-o", ".", "x.fits"}, "is the input 'x.fits'"},
      {"the output is the input by another name",
       {"-o", "sub/..", "x.fits"},
       "is the input 'x.fits'"},
      {"the output directory is a file", {"-o", "x.fits/out", "x.fits"}, "output directory"},
      {"no output directory", {"x.fits"}, "no output directory"},
      {"no input", {"-o", "out"}, "no FITS file"},
      {"a wrong number of jobs", {"-j", "0", "-o", "out", "x.fits"}, "-j takes"},
      {"an unknown option", {"--fast", "-o", "out", "x.fits"}, "unknown option '--fast'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ::mkdir(dir.file("sub").c_str(), 0777);
    ASSERT_NO_FATAL_FAILURE(writeImage16(dir.file("x.fits"), 4, 4));
    const std::string input = readFile(dir.file("x.fits"));
    ProgramResult result = runBatchProgram(dir.path(), c.arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.standardError.find(c.told), std::string::npos) << result.standardError;
    EXPECT_EQ(namesIn(dir.file("out")), std::set<std::string>());
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"sub", "x.fits"}));
    EXPECT_TRUE(readFile(dir.file("x.fits")) == input);
  }
}

TEST(BatchProgram, StartedAgainWithNoClobberConvertsOnlyWhatIsMissing) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(writeImage16(dir.file("a.fits"), 8, 8));
  ASSERT_NO_FATAL_FAILURE(writeImage16(dir.file("b.fits"), 9, 9));
  ASSERT_EQ(runBatchProgram(dir.path(), {"-o", "out", "a.fits", "b.fits"}).exitCode, 0);
  const std::string converted = readFile(dir.file("out/b.fits"));
  const std::string log = readFile(dir.file("out/b.fits.log"));
  ASSERT_EQ(::unlink(dir.file("out/b.fits").c_str()), 0);
  // a.fits's conversion is finished: kept, the very file, not written again.
  struct stat before;
  ASSERT_EQ(::stat(dir.file("out/a.fits").c_str(), &before), 0);

  const ProgramResult again = runBatchProgram(dir.path(), {"-n", "-o", "out", "a.fits", "b.fits"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(linesOf(again.standardError),
            std::vector<std::string>{"1 converted, 0 failed, 1 skipped"});
  struct stat after;
  ASSERT_EQ(::stat(dir.file("out/a.fits").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(readFile(dir.file("out/b.fits")) == converted);
  EXPECT_EQ(readFile(dir.file("out/b.fits.log")), log);

  // Quiet: nothing told, the exit code says it all.
  const ProgramResult quiet = runBatchProgram(dir.path(), {"-q", "-o", "out", "a.fits", "c.fits"});
  EXPECT_EQ(quiet.exitCode, 1);
  EXPECT_EQ(quiet.standardError, "");
}

// The processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const std::string& name : namesIn("/proc")) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readFile("/proc/" + name + "/stat");
    // pid (comm) state ppid ...: comm may hold spaces, so count from ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
      children.push_back(std::stoi(name));
    }
  }
  return children;
}

TEST(BatchTerminal, ShowsProgressAndAnInterruptKeepsOnlyWholeFiles) {
  if (runsWindowsProgram()) GTEST_SKIP() << "a POSIX terminal";
  constexpr int kFiles = 40;
  // Ctrl+C at the terminal, and SIGTERM to every process of the batch, as a
  // batch system ends a job.
  const struct {
    const char* what;
    bool typed;
    int exitCode;
  } kInterrupts[] = {{"Ctrl+C", true, 130}, {"SIGTERM", false, 143}};
  // The worker held still by the test once it has begun, so that the
  // interrupt finds the batch under way whatever the machine's speed; or
  // held by a library between the names of a file's output and its log,
  // which it gives once a signal comes.
#if defined(FITSFLOAT_HOLD_NAMING_LIBRARY) && !defined(FITSFLOAT_ADDRESS_SANITIZER)
  const std::string holdNaming = FITSFLOAT_HOLD_NAMING_LIBRARY;
#else
  const std::string holdNaming;
#endif
  for (const bool betweenNames : {false, true}) {
    for (const auto& interrupt : kInterrupts) {
      if (betweenNames && holdNaming.empty()) continue;
      SCOPED_TRACE(std::string(interrupt.what) + (betweenNames ? ", held between the names" : ""));
      TempDir dir;
      ASSERT_NO_FATAL_FAILURE(writeImage16(dir.file("0.fits"), 1024, 1024));
      const std::string image = readFile(dir.file("0.fits"));
      std::vector<std::string> command;
      if (betweenNames) {
        ::mkdir(dir.file("held").c_str(), 0777);
        command = {"/usr/bin/env", "LD_PRELOAD=" + holdNaming, "HOLD_DIR=" + dir.file("held")};
      }
      for (const std::string& word : batchProgramCommand()) command.push_back(word);
      for (const char* word : {"-j", "1", "-o", "out"}) command.push_back(word);
      for (int i = 0; i < kFiles; ++i) {
        if (i > 0) std::ofstream(dir.file(std::to_string(i) + ".fits"), std::ios::binary) << image;
        command.push_back(std::to_string(i) + ".fits");
      }
      ASSERT_EQ(runProgram(dir.path(), "0.fits\nwhole.fits\n").exitCode, 0);
      const std::string whole = readFile(dir.file("whole.fits"));

      TerminalOptions options;
      options.command = command;
      TerminalRun run(dir.path(), options);
      ASSERT_TRUE(run.waitFor("/40 files, "));
      // (The deadline only keeps a broken program from hanging the test.)
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      auto held = [&] {
        return betweenNames ? !namesIn(dir.file("held")).empty() : exists(dir.file("out/0.fits"));
      };
      while (!held() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      ASSERT_TRUE(held()) << run.output();
      const std::vector<pid_t> workers = childrenOf(run.pid());
      ASSERT_EQ(workers.size(), 1u);
      if (!betweenNames) {
        for (pid_t worker : workers) ::kill(worker, SIGSTOP);
      }
      if (interrupt.typed) {
        run.type("\x03");
      } else {
        ::kill(-::getpgid(run.pid()), SIGTERM);
      }
      EXPECT_EQ(run.wait(), interrupt.exitCode);

      // Every file is whole, with its log, or not there at all; the summary
      // counts them.
      int kept = 0;
      for (int i = 0; i < kFiles; ++i) {
        const std::string output = dir.file("out/" + std::to_string(i) + ".fits");
        EXPECT_EQ(exists(output), exists(output + ".log")) << i;
        if (!exists(output)) continue;
        ++kept;
        EXPECT_TRUE(readFile(output) == whole) << i;
      }
      EXPECT_LT(kept, kFiles);
      const std::string summary = std::to_string(kept) + " converted, 0 failed, " +
                                  std::to_string(kFiles - kept) + " not converted (interrupted)";
      EXPECT_NE(run.output().find(summary), std::string::npos) << run.output();
      EXPECT_TRUE(rewritesALine(run.output()));
      // The batch waited for its worker's end, and left nothing hidden.
      for (pid_t worker : workers)
        EXPECT_NE(::kill(worker, 0), 0) << "worker " << worker << " is left";
      for (const std::string& name : namesIn(dir.file("out"))) {
        EXPECT_FALSE(name.starts_with('.')) << name << " is left";
      }
      // Held between its names, the file was let finish.
      if (betweenNames) {
        EXPECT_TRUE(exists(dir.file("out/0.fits.log")));
      }
    }
  }
}

}  // namespace
}  // namespace fitsfloat
