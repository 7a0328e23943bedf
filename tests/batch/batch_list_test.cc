// The names of a batch that come from a list and are shared among the tasks
// of a job array: reading the list, the options that ask for it, the names
// with -p, and plans that every task of a share decides alike while it
// looks only at its own files.
#include <gtest/gtest.h>

#include <set>

#include "batch/batch_options.h"
#include "batch/batch_plan.h"
#include "platform/file_name.h"
#include "testing/memory_files.h"

namespace fitsfloat {
namespace {

TEST(BatchListCommandLine, ReadsTheListShareAndParentsOptions) {
  BatchOptions options;
  std::string error;
  ASSERT_EQ(readCommandLine({"fitsfloat-batch", "a.fits", "--files-from=frames.list", "-0p",
                             "--share=3/16", "-o", "out"},
                            &options, &error),
            CommandLine::kRun)
      << error;
  EXPECT_TRUE(options.listGiven);
  EXPECT_EQ(options.listFile, "frames.list");
  EXPECT_TRUE(options.listNulSeparated);
  EXPECT_TRUE(options.request.parents);
  EXPECT_EQ(options.request.shareIndex, 3u);
  EXPECT_EQ(options.request.shareCount, 16u);
  EXPECT_EQ(options.request.inputs, std::vector<std::string>{"a.fits"});

  // A list alone names the files; without the options, one share of all.
  ASSERT_EQ(
      readCommandLine({"fitsfloat-batch", "--files-from", "-", "--null", "--parents", "-o", "out"},
                      &options, &error),
      CommandLine::kRun)
      << error;
  EXPECT_EQ(options.listFile, "-");
  EXPECT_TRUE(options.request.inputs.empty());
  ASSERT_EQ(readCommandLine({"fitsfloat-batch", "-o", "out", "a"}, &options, &error),
            CommandLine::kRun);
  EXPECT_FALSE(options.listGiven || options.request.parents || options.listNulSeparated);
  EXPECT_EQ(options.request.shareIndex, 0u);
  EXPECT_EQ(options.request.shareCount, 1u);

  const struct {
    std::vector<std::string> arguments;
    const char* error;
  } wrong[] = {
      // the task's number is from 0 to N - 1
      {{"fitsfloat-batch", "--share=4/4", "-o", "out", "a"},
       "--share takes K/N, task K of N numbered from 0 (0 <= K < N), not '4/4'"},
      {{"fitsfloat-batch", "--share=0/0", "-o", "out", "a"},
       "--share takes K/N, task K of N numbered from 0 (0 <= K < N), not '0/0'"},
      {{"fitsfloat-batch", "--share=-1/4", "-o", "out", "a"},
       "--share takes K/N, task K of N numbered from 0 (0 <= K < N), not '-1/4'"},
      {{"fitsfloat-batch", "--share=1", "-o", "out", "a"},
       "--share takes K/N, task K of N numbered from 0 (0 <= K < N), not '1'"},
      {{"fitsfloat-batch", "--share=1/4x", "-o", "out", "a"},
       "--share takes K/N, task K of N numbered from 0 (0 <= K < N), not '1/4x'"},
      {{"fitsfloat-batch", "--share=/4", "-o", "out", "a"},
       "--share takes K/N, task K of N numbered from 0 (0 <= K < N), not '/4'"},
      // -0 means nothing without a list
      {{"fitsfloat-batch", "-0", "-o", "out", "a"},
       "-0 tells how the names of a list end: give the list with --files-from"},
      {{"fitsfloat-batch", "--files-from=", "-o", "out"},
       "--files-from needs a file name, or - for standard input"},
      {{"fitsfloat-batch", "--files-from=a", "--files-from=b", "-o", "out"},
       "--files-from is given twice: give one list"},
      {{"fitsfloat-batch", "-p", "-o", "out"}, "no FITS file to convert"},
  };
  for (const auto& c : wrong) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(readCommandLine(c.arguments, &options, &error), CommandLine::kWrong);
    EXPECT_EQ(error, c.error);
  }
}

// A list read `piece` bytes at a time, so that names are cut at every place.
std::vector<std::string> readInPieces(const std::string& list, char separator, size_t piece) {
  size_t at = 0;
  std::vector<std::string> names;
  Status read = readNameList(
      [&](char* buffer, size_t n, size_t* got) {
        *got = std::min({n, piece, list.size() - at});
        list.copy(buffer, *got, at);
        at += *got;
        return Status::OK();
      },
      separator, &names);
  EXPECT_TRUE(read.ok());
  return names;
}

TEST(BatchNameList, ReadsNamesWhereverTheReadsCutThem) {
  using Names = std::vector<std::string>;
  const struct {
    std::string list;
    char separator;
    Names names;
  } kCases[] = {
      {"a.fits\nb/c.fits\n", '\n', {"a.fits", "b/c.fits"}},      // lines
      {"a.fits\nlast", '\n', {"a.fits", "last"}},                // no end to the last line
      {"\n\na\n\nb\n\n", '\n', {"a", "b"}},                      // blank lines are skipped
      {"with space \t\n", '\n', {"with space \t"}},              // a line is a name whole
      {std::string("a\nb\0c d\0\0", 9), '\0', {"a\nb", "c d"}},  // find -print0
      {"", '\n', {}},                                            // nothing
  };
  for (const auto& c : kCases) {
    for (size_t piece : {1, 2, 3, 7, 1 << 20}) {
      SCOPED_TRACE(c.list + " in pieces of " + std::to_string(piece));
      EXPECT_EQ(readInPieces(c.list, c.separator, piece), c.names);
    }
  }

  std::vector<std::string> names;
  int calls = 0;
  Status failed = readNameList(
      [&](char* buffer, size_t, size_t* got) {
        if (calls++ > 0) return Status::Error("the disk went away");
        std::string("a\nb").copy(buffer, 3);
        *got = 3;
        return Status::OK();
      },
      '\n', &names);
  EXPECT_EQ(failed.message(), "the disk went away");
  EXPECT_EQ(names, std::vector<std::string>{"a"});
}

TEST(BatchNameList, NamesAreShownWithTheirControlCharactersEscaped) {
  const std::pair<std::string, const char*> kCases[] = {
      {"a\nERROR: forged.fit", "a\\nERROR: forged.fit"},  // a forged log line
      {"tab\there\r", "tab\\there\\r"},                   // letters as ls -b
      {"\x1b[2J\x7f", "\\033[2J\\177"},                   // the rest in octal
      {"back\\slash", "back\\\\slash"},                   // '\' itself, so that none is taken
      {"caf\xc3\xa9.fits", "caf\xc3\xa9.fits"},           // UTF-8 stays
  };
  for (const auto& [name, shown] : kCases) {
    SCOPED_TRACE(shown);
    EXPECT_EQ(escapedName(name), shown);
  }
}

TEST(BatchParents, OutputsKeepTheInputsFolders) {
  const std::pair<const char*, const char*> kCases[] = {
      {"night1/raw/m31.fits", "night1/raw/m31.fits"},
      {"night1/raw/m31.fits.gz", "night1/raw/m31.fits"},  // the output is never compressed
      {"m31.fits.fz", "m31.fits"},
      {"/data/a.fits", "data/a.fits"},            // the root is dropped, as cp --parents does
      {"//data//./x/./a.fits", "data/x/a.fits"},  // so are empty and "." parts
      {"./a.fits", "a.fits"},
      {"night/", ""},  // no name at all
      {"/", ""},
#ifdef _WIN32
      {"C:\\data\\a.fits", "data/a.fits"},  // a drive as the root
      {"c:night\\a.fits", "night/a.fits"},
      {"night\\raw/a.fits", "night/raw/a.fits"},  // either separator
#endif
  };
  for (const auto& [input, output] : kCases) EXPECT_EQ(outputPathOf(input), output) << input;
}

// Memory files that remember what the plan asked of them.
class RecordingFiles : public MemoryFiles {
 public:
  Status lookUp(std::string_view name, std::optional<FoundFile>* found) override {
    lookedUp.insert(std::string(name));
    return MemoryFiles::lookUp(name, found);
  }
  Status makeDirectory(std::string_view name) override {
    made.insert(std::string(name));
    return MemoryFiles::makeDirectory(name);
  }
  Status listDirectory(std::string_view name, std::vector<std::string>* names) override {
    listed.insert(std::string(name));
    return MemoryFiles::listDirectory(name, names);
  }
  std::set<std::string> lookedUp, made, listed;
};

TEST(BatchShare, EachTaskPlansItsOwnEntriesAndLooksOnlyAtThem) {
  const std::vector<std::string> inputs = {"n1/a.fits", "n2/a.fits", "n1/b.fits.gz", "n2/b.fits",
                                           "/abs/c.fits"};
  std::multiset<std::string> everyOutput;
  for (size_t task = 0; task < 3; ++task) {
    SCOPED_TRACE("task " + std::to_string(task));
    RecordingFiles files;
    files.put("n1/a.fits", "a");
    files.put("n2/b.fits", "bb");
    // A finished conversion of an earlier run, which -n keeps.
    ASSERT_TRUE(files.MemoryFiles::makeDirectory("out/n2").ok());
    files.put("out/n2/b.fits", std::string(2880, ' '));
    files.put("out/n2/b.fits.log",
              "INPUT FILE:   n2/b.fits\r\nOUTPUT FILE:  out/n2/b.fits\r\n\r\n"
              "OUTPUT FILE HEADER:\r\nEND\r\n");
    std::vector<BatchItem> items;
    BatchRequest request{"out", inputs, true, true, task, 3};
    ASSERT_TRUE(planBatch(files, request, &items).ok());
    std::set<std::string> own;
    for (size_t i = task, k = 0; i < inputs.size(); i += 3, ++k) {
      ASSERT_LT(k, items.size());
      EXPECT_EQ(items[k].input, inputs[i]);
      own.insert({items[k].input, items[k].output, items[k].log});
      everyOutput.insert(items[k].output);
      // -n skips within the share what was converted.
      EXPECT_EQ(items[k].skipped, items[k].output == "out/n2/b.fits");
      EXPECT_TRUE(files.isDirectory(std::string(parentOf(items[k].output))));
    }
    EXPECT_EQ(items.size(), own.size() / 3);
    // The folders of its own outputs, and no other, are listed and made
    // (one that is not there yet is looked up); of the names, its own that
    // are there, and then its inputs.
    std::set<std::string> folders = {"out"};
    for (const BatchItem& item : items) folders.insert(std::string(parentOf(item.output)));
    EXPECT_EQ(files.made, folders);
    folders.erase("out");
    EXPECT_EQ(files.listed, folders);
    std::set<std::string> looked = folders;
    looked.erase("out/n2");
    if (own.count("out/n2/b.fits") != 0) {
      for (const BatchItem& item : items) looked.insert(item.input);
      looked.insert({"out/n2/b.fits", "out/n2/b.fits.log"});
    }
    EXPECT_EQ(files.lookedUp, looked);
  }
  EXPECT_EQ(everyOutput,
            (std::multiset<std::string>{"out/n1/a.fits", "out/n2/a.fits", "out/n1/b.fits",
                                        "out/n2/b.fits", "out/abs/c.fits"}));

  // A task whose share is empty has nothing to do, and that is no refusal.
  MemoryFiles files;
  std::vector<BatchItem> items;
  EXPECT_TRUE(planBatch(files, {"out", inputs, false, true, 7, 8}, &items).ok());
  EXPECT_TRUE(items.empty());
}

TEST(BatchShare, EveryTaskRefusesAlikeWithTheFirstRefusalOfTheWholeList) {
  const struct {
    std::vector<std::string> inputs;
    bool parents;
    std::string refusal;
  } kCases[] = {
      // one output, written by entries of different shares
      {{"a/x.fits", "b.fits", "c.fits", "b/x.fits.gz"},
       false,
       "'a/x.fits' and 'b/x.fits.gz' would both write 'out/x.fits'"},
      // with -p, one folder spelled two ways
      {{"n1/x.fits", "q.fits", "n1//./x.fits"},
       true,
       "'n1/x.fits' and 'n1//./x.fits' would both write 'out/n1/x.fits'"},
      // an output that is another entry's log
      {{"a.fits.log", "b.fits", "c/a.fits"},
       false,
       "'a.fits.log' and 'c/a.fits' would both write 'out/a.fits.log'"},
      // the first refusal of the list wins, whoever's share it is in
      {{"ok.fits", "one/d.fits", "two/d.fits", std::string("e\nERROR: x"), "f/../g.fits"},
       false,
       "'one/d.fits' and 'two/d.fits' would both write 'out/d.fits'"},
      {{"ok.fits", std::string("e\nERROR: x"), "one/d.fits", "two/d.fits"},
       false,
       "the name 'e\\nERROR: x' holds a control character"},
      {{"ok.fits", "f/../g.fits", "h.fits"},
       true,
       "'f/../g.fits': with -p its output 'out/f/../g.fits' has a '..' part, which may lead out "
       "of 'out'"},
      {{"ok.fits", "..", "h.fits"},
       true,
       "'..': with -p its output 'out/..' has a '..' part, which may lead out of 'out'"},
      // a ".." made of a name less its ".gz", "...gz"
      {{"ok.fits", "a/...gz", "b.fits"},
       true,
       "'a/...gz': with -p its output 'out/a/..' has a '..' part, which may lead out of 'out'"},
      {{"ok.fits", "p.fits", "night/"}, false, "no output name can be made of 'night/'"},
      // with -p the folders count towards the length
      {{"ok.fits", std::string(200, 'l') + "/" + std::string(50, 'n')},
       true,
       ("'out/" + std::string(200, 'l') + "/" + std::string(50, 'n') +
        ".log' is longer than 255 bytes")},
      // an output named as another task's input, though that does not exist
      {{"out/b.fits", "x.fits", "b.fits"},
       true,
       "'out/b.fits' is the input 'out/b.fits': it would be overwritten"},
      {{"x.fits", "./out//b.fits"},
       false,
       "'out/b.fits' is the input './out//b.fits': it would be overwritten"},
      // the output "." names the directory itself
      {{"x.fits", "out//."}, false, "'out/.' is the input 'out//.': it would be overwritten"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.refusal);
    for (size_t task = 0; task < 3; ++task) {
      SCOPED_TRACE("task " + std::to_string(task));
      RecordingFiles files;
      std::vector<BatchItem> items;
      const Status planned = planBatch(files, {"out", c.inputs, false, c.parents, task, 3}, &items);
      EXPECT_EQ(planned.message(), c.refusal);
      // Decided before the file system is asked anything.
      EXPECT_TRUE(files.lookedUp.empty());
      EXPECT_TRUE(files.empty());
    }
  }
}

TEST(BatchShare, AnOutputDirectoryWithAControlCharacterIsRefused) {
  MemoryFiles files;
  std::vector<BatchItem> items;
  EXPECT_EQ(planBatch(files, {"out\r", {"a.fits"}}, &items).message(),
            "the output directory 'out\\r' holds a control character");
  EXPECT_TRUE(files.empty());
}

}  // namespace
}  // namespace fitsfloat
