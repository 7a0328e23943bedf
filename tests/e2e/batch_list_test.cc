// The program for many files given its names in a list, sharing the list
// among the tasks of a job array, and keeping the inputs' folders: what
// every task writes is what one batch over the whole list writes, and what
// fitsfloat writes for the same pair of names, in whatever script they are.
#include <dirent.h>
#include <fitsio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cfitsio_images.h"
#include "program_runner.h"
#include "testing/temp_dir.h"

namespace fitsfloat {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a program told, its line ends as on Linux: a Windows program ends
// its lines on standard error with CR LF.
std::string told(const ProgramResult& result) {
  std::string text = result.standardError;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
  return text;
}

// Every file under `directory`, by its name there, with its content.
std::map<std::string, std::string> tree(const std::string& directory,
                                        const std::string& under = "") {
  std::map<std::string, std::string> files;
  DIR* listing = ::opendir((directory + "/" + under).c_str());
  if (listing == nullptr) return files;
  while (dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = under.empty() ? name : under + "/" + name;
    struct stat info;
    if (::stat((directory + "/" + path).c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      files.merge(tree(directory, path));
    } else {
      files[path] = readFile(directory + "/" + path);
    }
  }
  ::closedir(listing);
  return files;
}

// A small 16-bit image, its samples told apart by `seed`, at `path` in
// `dir` (folders made as needed).
void writeImage(const TempDir& dir, const std::string& path, int seed) {
  for (size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    ::mkdir(dir.file(path.substr(0, slash)).c_str(), 0777);
  }
  int status = 0;
  fitsfile* file = nullptr;
  const std::string created = std::string("!").append(dir.file(path));
  fits_create_file(&file, created.c_str(), &status);
  createImageHdu(file, SHORT_IMG, {11, 7}, std::nullopt, std::nullopt, std::nullopt, &status);
  std::vector<short> samples(77);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<short>(i * seed);
  fits_write_img(file, TSHORT, 1, 77, samples.data(), &status);
  fits_close_file(file, &status);
  ASSERT_EQ(status, 0) << cfitsioError(status);
}

// Frames of two nights whose names repeat from one folder to the other, a
// name with spaces, a compressed one, and one with no file.
std::vector<std::string> writeNights(const TempDir& dir) {
  const std::vector<std::string> names = {"night1/raw/m31.fits",    "night1/raw/m42.fits",
                                          "night2/raw/m31.fits",    "night2/raw/m42.fits",
                                          "night2/with space.fits", "night1/calib/flat.fits",
                                          "night2/calib/flat.fits"};
  int seed = 3;
  for (const std::string& name : names) writeImage(dir, name, seed++);
  std::vector<std::string> inputs = names;
  inputs.push_back("night1/missing.fits");
  return inputs;
}

std::string joinedBy(const std::vector<std::string>& names, char separator) {
  std::string list;
  for (const std::string& name : names) list.append(name).append(1, separator);
  return list;
}

TEST(BatchListProgram, AListFromAFileOrStandardInputConvertsAsTheSameNamesGiven) {
  TempDir dir;
  const std::vector<std::string> inputs = {"a.fits", "b c.fits", "night/d.fits", "missing.fits"};
  for (size_t i = 0; i + 1 < inputs.size(); ++i)
    ASSERT_NO_FATAL_FAILURE(writeImage(dir, inputs[i], 5 + i));
  // The logs name the outputs: every run writes into "out", the runs to
  // compare one after the other.
  std::vector<std::string> arguments = {"-o", "out"};
  arguments.insert(arguments.end(), inputs.begin(), inputs.end());
  const ProgramResult given = runBatchProgram(dir.path(), arguments);
  ASSERT_EQ(given.exitCode, 1) << given.standardError;  // missing.fits fails
  const auto expected = tree(dir.file("out"));
  ASSERT_EQ(std::system(("rm -rf '" + dir.file("out") + "'").c_str()), 0);
  ASSERT_EQ(expected.size(), 2 * inputs.size() - 1);  // no output for missing.fits

  dir.write("lines.list", joinedBy(inputs, '\n'));
  dir.write("zero.list", joinedBy(inputs, '\0'));
  // The command line's names come first, then the list's.
  dir.write("rest.list", "\n" + joinedBy({inputs.begin() + 1, inputs.end()}, '\n') + "\n\n");
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::string input;
  } kCases[] = {
      {"a file of lines", {"--files-from=lines.list"}, ""},
      {"a file of NUL-ended names", {"--files-from", "zero.list", "-0"}, ""},
      {"lines on standard input", {"--files-from=-"}, joinedBy(inputs, '\n')},
      {"NUL-ended names on standard input", {"--null", "--files-from=-"}, joinedBy(inputs, '\0')},
      {"a name given and the rest in a list", {"a.fits", "--files-from=rest.list"}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> listed = {"-o", "out"};
    listed.insert(listed.end(), c.arguments.begin(), c.arguments.end());
    const ProgramResult run = runBatchProgramWithInput(dir.path(), c.input, listed);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(told(run), told(given));
    EXPECT_TRUE(tree(dir.file("out")) == expected);
    ASSERT_EQ(std::system(("rm -rf '" + dir.file("out") + "'").c_str()), 0);
  }

  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::string input;
    std::string error;
  } kWrong[] = {
      {"a list that is not there",
       {"--files-from=none.list"},
       "",
       "fitsfloat-batch: cannot read the list 'none.list': "},
      {"an empty list",
       {"--files-from=-"},
       "\n\n",
       "fitsfloat-batch: no FITS file to convert: standard input names none\n"},
      // The command line's a.fits claims out/a.fits first.
      {"one output named twice",
       {"a.fits", "--files-from=-"},
       "night/a.fits.gz\n",
       "fitsfloat-batch: 'a.fits' and 'night/a.fits.gz' would both write 'listed/a.fits'; nothing "
       "was converted\n"},
  };
  for (const auto& c : kWrong) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> listed = {"-o", "listed"};
    listed.insert(listed.end(), c.arguments.begin(), c.arguments.end());
    const ProgramResult run = runBatchProgramWithInput(dir.path(), c.input, listed);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(told(run).substr(0, c.error.size()), c.error);
    EXPECT_TRUE(tree(dir.file("listed")).empty());
  }
}

TEST(BatchListProgram, SharesOfAListWriteTogetherWhatOneBatchOverItWrites) {
  TempDir dir;
  std::vector<std::string> inputs;
  ASSERT_NO_FATAL_FAILURE(inputs = writeNights(dir));
  dir.write("frames.list", joinedBy(inputs, '\0'));
  const ProgramResult whole =
      runBatchProgram(dir.path(), {"-p", "-0", "--files-from=frames.list", "-o", "out"});
  ASSERT_EQ(whole.exitCode, 1) << whole.standardError;
  EXPECT_NE(whole.standardError.find("7 converted, 1 failed"), std::string::npos);
  // The logs name the outputs: the shares write into "out" as well.
  const auto expected = tree(dir.file("out"));
  ASSERT_EQ(std::system(("rm -rf '" + dir.file("out") + "'").c_str()), 0);
  ASSERT_EQ(expected.size(), 15u) << whole.standardError;  // 7 outputs and 8 logs

  // Three tasks of an array, each with its own share, into one directory.
  const char* const kSummaries[] = {"3 converted, 0 failed", "2 converted, 1 failed",
                                    "2 converted, 0 failed"};
  for (int task = 0; task < 3; ++task) {
    SCOPED_TRACE("task " + std::to_string(task));
    const ProgramResult run =
        runBatchProgram(dir.path(), {"-p", "-0", "--files-from=frames.list",
                                     "--share=" + std::to_string(task) + "/3", "-o", "out"});
    EXPECT_EQ(run.exitCode, task == 1 ? 1 : 0) << run.standardError;
    EXPECT_NE(run.standardError.find(kSummaries[task]), std::string::npos) << run.standardError;
  }
  EXPECT_TRUE(tree(dir.file("out")) == expected);

  // Started again with -n, every task skips its own share, and only it.
  const ProgramResult again = runBatchProgram(
      dir.path(), {"-p", "-0", "-n", "--files-from=frames.list", "--share=1/3", "-o", "out"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.standardError.find("0 converted, 1 failed, 2 skipped"), std::string::npos)
      << again.standardError;

  // A share beyond the list's end has nothing to do.
  const ProgramResult beyond = runBatchProgram(
      dir.path(), {"-0", "-p", "--files-from=frames.list", "--share=20/21", "-o", "out"});
  EXPECT_EQ(beyond.exitCode, 0);
  EXPECT_EQ(told(beyond), "0 converted, 0 failed\n");
}

TEST(BatchListProgram, ParentsKeepTheFoldersAndWriteWhatTheProgramWrites) {
  TempDir dir;
  std::vector<std::string> inputs;
  ASSERT_NO_FATAL_FAILURE(inputs = writeNights(dir));
  inputs.pop_back();
  // An absolute name loses its root: DIR/tmp/... . Under wine a name of the
  // host is no Windows name.
  // (A file of its own: two workers would not open one file at once.)
  if (!runsWindowsProgram()) {
    ASSERT_NO_FATAL_FAILURE(writeImage(dir, "elsewhere/m51.fits", 2));
    inputs.push_back(dir.file("elsewhere/m51.fits"));
  }
  std::vector<std::string> arguments = {"-p", "-o", "out"};
  arguments.insert(arguments.end(), inputs.begin(), inputs.end());
  const ProgramResult batch = runBatchProgram(dir.path(), arguments);
  ASSERT_EQ(batch.exitCode, 0) << batch.standardError << batch.standardOutput;
  ASSERT_EQ(std::system(("mv '" + dir.file("out") + "' '" + dir.file("batch") + "'").c_str()), 0);

  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    const std::string relative = input.front() == '/' ? input.substr(1) : input;
    const std::string output = "out/" + relative;
    const std::string folder = output.substr(0, output.rfind('/'));
    ASSERT_EQ(std::system(("mkdir -p '" + dir.file(folder) + "'").c_str()), 0);
    const ProgramResult single = runProgram(dir.path(), input + "\n" + output + "\n");
    ASSERT_EQ(single.exitCode, 0) << single.standardError;
    EXPECT_TRUE(readFile(dir.file(output)) == readFile(dir.file("batch/" + relative)));
    EXPECT_EQ(readFile(dir.file("FITS-LOG.txt")), readFile(dir.file("batch/" + relative + ".log")));
  }

  const ProgramResult up =
      runBatchProgram(dir.path(), {"-p", "-o", "up", "night1/../night2/raw/m31.fits"});
  EXPECT_EQ(up.exitCode, 2);
  EXPECT_EQ(told(up),
            "fitsfloat-batch: 'night1/../night2/raw/m31.fits': with -p its output "
            "'up/night1/../night2/raw/m31.fits' has a '..' part, which may lead out of 'up'; "
            "nothing was converted\n");
  EXPECT_TRUE(tree(dir.file("up")).empty());
}

// Names in scripts beyond any one code page: Latin with accents and CJK,
// in a folder, an output directory and a tile-compressed input (whose
// decompressor, on Windows a new start of the program, must reach the same
// file). Given on the command line, by wildcards (on Windows, where the
// program expands them) and in a UTF-8 list, they name the outputs and logs
// alike, and the logs and messages hold them as UTF-8: byte for byte what
// the Linux program, to which a name is its bytes, writes for the same pair.
TEST(BatchListProgram, NamesInAnyScriptNameTheirOutputsAndLogsAsUtf8) {
  TempDir dir;
  const std::string out = "出力";
  const std::string nandu = "Ñandú.fits";
  const std::string nebula = "星雲.fits";
  const std::string comet = "銀河/彗星.fits.fz";
  const std::string missing = "無い.fits";
  ASSERT_NO_FATAL_FAILURE(writeImage(dir, nandu, 3));
  ASSERT_NO_FATAL_FAILURE(writeImage(dir, nebula, 4));
  ASSERT_EQ(::mkdir(dir.file(comet.substr(0, comet.find('/'))).c_str(), 0777), 0);
  int status = 0;
  fitsfile* file = nullptr;
  fits_create_file(&file, ("!" + dir.file(comet)).c_str(), &status);
  fits_create_img(file, BYTE_IMG, 0, nullptr, &status);
  addCompressedImage(file, smallRiceImage(), &status);
  fits_close_file(file, &status);
  ASSERT_EQ(status, 0) << cfitsioError(status);
  const std::vector<std::string> inputs = {nandu, nebula, comet, missing};

  std::vector<std::string> arguments = {"-o", out};
  arguments.insert(arguments.end(), inputs.begin(), inputs.end());
  const ProgramResult given = runBatchProgram(dir.path(), arguments);
  EXPECT_EQ(given.exitCode, 1) << given.standardError;
  const auto written = tree(dir.file(out));
  ASSERT_EQ(std::system(("rm -rf '" + dir.file(out) + "'").c_str()), 0);

  // The Linux fitsfloat, given each pair of names: the outputs and logs, and
  // the failure to tell, as the log's last line gives it.
  std::map<std::string, std::string> expected;
  std::string failures;
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    const std::string name = input.substr(input.rfind('/') + 1);
    const std::string output = out + "/" + name.substr(0, name.find(".fits") + 5);
    ::mkdir(dir.file(out).c_str(), 0777);
    const ProgramResult single = runThisBuildsProgram(dir.path(), input + "\n" + output + "\n");
    ASSERT_TRUE(single.exitCode == 0 || single.exitCode == 1) << single.standardError;
    const std::string log = readFile(dir.file("FITS-LOG.txt"));
    if (single.exitCode == 0) {
      expected[output.substr(out.size() + 1)] = readFile(dir.file(output));
    } else {
      const size_t reason = log.rfind("ERROR: ") + 7;
      failures += input + ": " + log.substr(reason, log.find('\r', reason) - reason) + "\n";
    }
    expected[output.substr(out.size() + 1) + ".log"] = log;
    ASSERT_EQ(std::system(("rm -rf '" + dir.file(out) + "'").c_str()), 0);
  }
  ASSERT_EQ(expected.size(), 7u);
  // What the log names, in bytes: the input as given, the output in the
  // directory as given, each character in UTF-8.
  const std::string named = std::string("INPUT FILE:   \xC3\x91") + "and\xC3\xBA.fits\r\n" +
                            "OUTPUT FILE:  \xE5\x87\xBA\xE5\x8A\x9B/\xC3\x91" +
                            "and\xC3\xBA.fits\r\n\r\n";
  EXPECT_EQ(expected[nandu + ".log"].substr(0, named.size()), named);
  EXPECT_TRUE(written == expected);
  EXPECT_EQ(told(given), failures + "3 converted, 1 failed\n");

  dir.write("names.list", joinedBy(inputs, '\n'));
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
  };
  std::vector<Case> cases = {{"a list", {"-o", out, "--files-from=names.list"}}};
  if (runsWindowsProgram()) {
    // Patterns of their own scripts, each matching one file.
    cases.push_back({"wildcards", {"-o", out, "Ñ*", "*雲.fits", "銀河/*.fz", missing}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramResult run = runBatchProgram(dir.path(), c.arguments);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(told(run), told(given));
    EXPECT_TRUE(tree(dir.file(out)) == expected);
    ASSERT_EQ(std::system(("rm -rf '" + dir.file(out) + "'").c_str()), 0);
  }
}

// A list's name whose bytes are not UTF-8, as in a list written in Latin-1:
// on Windows the system would read them as U+FFFD, and so reach another
// file (here one whose name holds U+FFFD), and two such names one: the name
// is refused, shown escaped. On Linux a name is its bytes, and it converts.
TEST(BatchListProgram, ANameThatIsNotUtf8IsRefusedOnWindows) {
  TempDir dir;
  const std::string latin1 = "caf\xE9.fits";
  ASSERT_NO_FATAL_FAILURE(writeImage(dir, "b.fits", 9));
  ASSERT_NO_FATAL_FAILURE(writeImage(dir, runsWindowsProgram() ? "caf\uFFFD.fits" : latin1, 7));
  dir.write("frames.list", joinedBy({"b.fits", latin1}, '\n'));
  const ProgramResult run = runBatchProgram(dir.path(), {"-o", "out", "--files-from=frames.list"});
  if (runsWindowsProgram()) {
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(told(run),
              "fitsfloat-batch: the name 'caf\\351.fits' is not valid UTF-8; nothing was "
              "converted\n");
    EXPECT_TRUE(tree(dir.file("out")).empty());
  } else {
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_EQ(tree(dir.file("out")).count(latin1 + ".log"), 1u);
  }
}

TEST(BatchListProgram, ANameWithAControlCharacterIsRefusedAndShownEscaped) {
  TempDir dir;
  const std::string forged = "a\nERROR: forged.fit";
  // A Windows name cannot hold a line end: there the refusal, which comes
  // before any file is looked at, is all there is to see.
  if (!runsWindowsProgram()) {
    ASSERT_NO_FATAL_FAILURE(writeImage(dir, forged, 7));
  }
  ASSERT_NO_FATAL_FAILURE(writeImage(dir, "b.fits", 9));
  dir.write("frames.list", joinedBy({"b.fits", forged}, '\0'));
  const std::string refusal =
      "fitsfloat-batch: the name 'a\\nERROR: forged.fit' holds a control character; nothing was "
      "converted\n";
  const struct {
    const char* what;
    std::vector<std::string> arguments;
  } kCases[] = {
      {"in a NUL-separated list", {"-0", "--files-from=frames.list"}},
      {"on the command line", {"b.fits", forged}},
      {"in another task's share", {"-0", "--files-from=frames.list", "--share=0/2"}},
      {"a tab", {"b.fits", "c\td.fits"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = {"-o", "out"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProgramResult run = runBatchProgram(dir.path(), arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(told(run), c.what == std::string("a tab")
                             ? "fitsfloat-batch: the name 'c\\td.fits' holds a control "
                               "character; nothing was converted\n"
                             : refusal);
    EXPECT_TRUE(tree(dir.file("out")).empty());
  }
}

}  // namespace
}  // namespace fitsfloat
