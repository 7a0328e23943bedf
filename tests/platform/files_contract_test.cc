// What files.h promises, held against every file layer: the system's (POSIX
// or Windows, whichever this build is for) in a temporary directory, and the
// files in memory that the other tests use in its place. What only one
// system does (links, sharing with other programs, case-blind names) is in
// files_posix_test.cc and files_win32_test.cc.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_name.h"
#include "platform/platform.h"
#include "testing/memory_files.h"
#include "testing/temp_dir.h"

namespace fitsfloat {
namespace {

// A file layer with a view of its files that does not go through it, which
// the tests use to set files up and to see what the layer did. Names are
// relative to where the layer's files are.
class FileSpace {
 public:
  virtual ~FileSpace() = default;
  virtual Files& files() = 0;
  // The name the layer is given for `relative`.
  virtual std::string name(const std::string& relative) const = 0;
  virtual void put(const std::string& relative, const std::string& content) = 0;
  // The content of a file, or nothing when no file has the name.
  virtual std::optional<std::string> content(const std::string& relative) const = 0;
  virtual bool isDirectory(const std::string& relative) const = 0;
  // Whether nothing at all has been made.
  virtual bool empty() const = 0;
  // The names of the files in the directory `relative`.
  virtual std::set<std::string> namesIn(const std::string& relative) const = 0;
};

class SystemSpace : public FileSpace {
 public:
  Files& files() override { return *files_; }
  std::string name(const std::string& relative) const override { return dir_.file(relative); }
  void put(const std::string& relative, const std::string& content) override {
    dir_.write(relative, content);
  }
  std::optional<std::string> content(const std::string& relative) const override {
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(dir_.file(relative), ignored)) return std::nullopt;
    return dir_.read(relative);
  }
  bool isDirectory(const std::string& relative) const override {
    std::error_code ignored;
    return std::filesystem::is_directory(dir_.file(relative), ignored);
  }
  bool empty() const override { return std::filesystem::is_empty(dir_.path()); }
  std::set<std::string> namesIn(const std::string& relative) const override {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.file(relative))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

 private:
  TempDir dir_;
  std::unique_ptr<Files> files_ = makeFiles();
};

class MemorySpace : public FileSpace {
 public:
  Files& files() override { return files_; }
  std::string name(const std::string& relative) const override { return relative; }
  void put(const std::string& relative, const std::string& content) override {
    files_.put(relative, content);
  }
  std::optional<std::string> content(const std::string& relative) const override {
    if (!files_.exists(relative)) return std::nullopt;
    return files_.content(relative);
  }
  bool isDirectory(const std::string& relative) const override {
    return files_.isDirectory(relative);
  }
  bool empty() const override { return files_.empty(); }
  std::set<std::string> namesIn(const std::string& relative) const override {
    std::set<std::string> names;
    for (const std::string& name : files_.names()) {
      if (parentOf(name) == relative) names.insert(std::string(baseNameOf(name)));
    }
    return names;
  }

 private:
  MemoryFiles files_;
};

using MakeSpace = std::unique_ptr<FileSpace> (*)();

template <typename Space>
std::unique_ptr<FileSpace> makeSpace() {
  return std::make_unique<Space>();
}

class FilesContract : public testing::TestWithParam<MakeSpace> {
 protected:
  Status open(const std::string& name, Files::Mode mode, std::unique_ptr<File>* file) {
    return files().open(space_->name(name), mode, file);
  }
  Files& files() { return space_->files(); }
  std::string name(const std::string& relative) const { return space_->name(relative); }

  std::unique_ptr<FileSpace> space_ = GetParam()();
};

constexpr Files::Mode kRead = Files::Mode::kReadExisting;
constexpr Files::Mode kWrite = Files::Mode::kWriteEmptied;

TEST_P(FilesContract, ReadingNeverCreatesAndWritingCreatesOrEmpties) {
  std::unique_ptr<File> file;
  EXPECT_EQ(open("missing.fit", kRead, &file).message(), "No such file or directory");
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(space_->content("missing.fit"), std::nullopt);

  space_->put("m31.fit", "original");
  ASSERT_TRUE(open("m31.fit", kRead, &file).ok());
  ASSERT_TRUE(file->close().ok());
  EXPECT_EQ(space_->content("m31.fit"), "original");

  for (const char* name : {"m31.fit", "new.fit"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(open(name, kWrite, &file).ok());
    uint64_t size = 1;
    ASSERT_TRUE(file->size(&size).ok());
    EXPECT_EQ(size, 0u);
    ASSERT_TRUE(file->close().ok());
    EXPECT_EQ(space_->content(name), "");
  }
}

TEST_P(FilesContract, AFileHeldByThisRunIsRefusedAndLeftUnchanged) {
  space_->put("m31.fit", "original");
  for (Files::Mode held : {kRead, kWrite}) {
    SCOPED_TRACE(held == kRead ? "held for reading" : "held for writing");
    std::unique_ptr<File> first;
    ASSERT_TRUE(open("m31.fit", held, &first).ok());
    if (held == kWrite) {
      ASSERT_TRUE(first->write("written").ok());
    }
    for (Files::Mode mode : {kRead, kWrite}) {
      std::unique_ptr<File> second;
      EXPECT_EQ(open("m31.fit", mode, &second).message(), "the file is already open in this run");
      EXPECT_EQ(second, nullptr);
    }
    ASSERT_TRUE(first->close().ok());
    EXPECT_EQ(space_->content("m31.fit"), held == kRead ? "original" : "written");
  }
  // Closed, it is free again.
  std::unique_ptr<File> again;
  ASSERT_TRUE(open("m31.fit", kRead, &again).ok());
}

TEST_P(FilesContract, WritesGoWhereTheyAreAimedAndReadsGiveWhatIsThere) {
  std::unique_ptr<File> out;
  ASSERT_TRUE(open("out.fit", kWrite, &out).ok());
  ASSERT_TRUE(out->write("head").ok());
  ASSERT_TRUE(out->writeAt(8, "data").ok());  // past the end: zeros between
  ASSERT_TRUE(out->write("er").ok());         // the current position did not move
  uint64_t size = 0;
  ASSERT_TRUE(out->size(&size).ok());
  EXPECT_EQ(size, 12u);
  const struct {
    uint64_t offset;
    uint64_t length;
    uint64_t held;
  } kHeld[] = {
      {0, 4, 4},    // within the file
      {10, 5, 2},   // across its end
      {12, 5, 0},   // at its end
      {40, 5, 0},   // past it
      {0, 100, 12}  // longer than the file
  };
  for (const auto& c : kHeld) {
    SCOPED_TRACE(c.offset);
    uint64_t bytes = 99;
    ASSERT_TRUE(out->held(c.offset, c.length, &bytes).ok());
    EXPECT_EQ(bytes, c.held);
  }
  ASSERT_TRUE(out->close().ok());
  EXPECT_EQ(space_->content("out.fit"), std::string("header\0\0data", 12));

  std::unique_ptr<File> in;
  ASSERT_TRUE(open("out.fit", kRead, &in).ok());
  const struct {
    uint64_t offset;
    size_t n;
    std::string got;
  } kReads[] = {
      {0, 3, "hea"},                     // part of the file
      {8, 16, "data"},                   // across its end: what is there
      {4, 4, std::string("er\0\0", 4)},  // bytes no write reached are zeros
      {12, 16, ""},                      // at its end: no failure
      {40, 16, ""},                      // past it: no failure either
  };
  for (const auto& c : kReads) {
    SCOPED_TRACE(c.offset);
    char buffer[16];
    size_t got = 99;
    ASSERT_TRUE(in->readAt(c.offset, buffer, c.n, &got).ok());
    EXPECT_EQ(std::string(buffer, got), c.got);
  }
}

TEST_P(FilesContract, TruncateSetsTheLengthAndLeavesThePosition) {
  std::unique_ptr<File> out;
  ASSERT_TRUE(open("out.fit", kWrite, &out).ok());
  ASSERT_TRUE(out->write("header").ok());
  ASSERT_TRUE(out->truncate(4).ok());  // cut short
  uint64_t size = 0;
  ASSERT_TRUE(out->size(&size).ok());
  EXPECT_EQ(size, 4u);
  ASSERT_TRUE(out->truncate(5).ok());  // grown with a zero byte
  ASSERT_TRUE(out->write("!").ok());   // still where the writes had come to
  ASSERT_TRUE(out->close().ok());
  EXPECT_EQ(space_->content("out.fit"), std::string("head\0\0!", 7));
}

TEST_P(FilesContract, AClosedFileRefusesEverything) {
  std::unique_ptr<File> file;
  ASSERT_TRUE(open("out.fit", kWrite, &file).ok());
  ASSERT_TRUE(file->write("data").ok());
  ASSERT_TRUE(file->close().ok());
  char buffer[4];
  size_t got = 99;
  uint64_t bytes = 99;
  const std::string kClosed = "Bad file descriptor";
  EXPECT_EQ(file->write("x").message(), kClosed);
  EXPECT_EQ(file->writeAt(0, "x").message(), kClosed);
  EXPECT_EQ(file->readAt(0, buffer, sizeof buffer, &got).message(), kClosed);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(file->size(&bytes).message(), kClosed);
  EXPECT_EQ(file->held(0, 4, &bytes).message(), kClosed);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(file->truncate(0).message(), kClosed);
  EXPECT_EQ(file->close().message(), kClosed);
  EXPECT_EQ(space_->content("out.fit"), "data");
}

TEST_P(FilesContract, OpenFailuresSayWhy) {
  space_->put("m31.fit", "12345");
  ASSERT_TRUE(files().makeDirectory(name("folder")).ok());
  const struct {
    const char* name;
    Files::Mode mode;
    const char* message;
  } kCases[] = {
      {"missing.fit", kRead, "No such file or directory"},
      {"nowhere/out.fit", kWrite, "No such file or directory"},  // no directory to make it in
      {"folder", kRead, "Is a directory"},
      {"folder", kWrite, "Is a directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<File> file;
    EXPECT_EQ(open(c.name, c.mode, &file).message(), c.message);
    EXPECT_EQ(file, nullptr);
  }
  EXPECT_EQ(space_->content("missing.fit"), std::nullopt);
  EXPECT_EQ(space_->content("nowhere/out.fit"), std::nullopt);
  EXPECT_TRUE(space_->isDirectory("folder"));
}

TEST_P(FilesContract, RefusedNamesNeverReachTheFileSystem) {
  const struct {
    std::string name;  // as the layer is given it
    const char* message;
  } kCases[] = {
      {"", "no file name was given"},
      {name("m?1.fit"), "a file name may not contain '*' or '?'"},
      {name("*.fit"), "a file name may not contain '*' or '?'"},
      {name(std::string("a\0b", 3)), "a file name may not contain a NUL byte"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    std::unique_ptr<File> file;
    std::optional<FoundFile> found;
    EXPECT_EQ(files().open(c.name, kWrite, &file).message(), c.message);
    EXPECT_EQ(files().lookUp(c.name, &found).message(), c.message);
    EXPECT_EQ(files().makeDirectory(c.name).message(), c.message);
    EXPECT_EQ(files().remove(c.name).message(), c.message);
  }
  EXPECT_TRUE(space_->empty()) << "a refused name made a file";
}

TEST_P(FilesContract, OnlyTheFirst255BytesOfANameCount) {
  std::string full = name("n");
  full.resize(kFileNameLimit, 'n');
  const std::string relative = full.substr(name("").size());
  std::unique_ptr<File> file;
  ASSERT_TRUE(files().open(full + "?ignored", kWrite, &file).ok());
  ASSERT_TRUE(file->close().ok());
  EXPECT_EQ(space_->content(relative), "");
  std::optional<FoundFile> found;
  ASSERT_TRUE(files().lookUp(full + "*ignored", &found).ok());
  EXPECT_TRUE(found);
}

TEST_P(FilesContract, LookUpTellsEachFileAndItsLengthWithoutOpeningIt) {
  space_->put("m31.fit", "12345");
  space_->put("m33.fit", "");
  ASSERT_TRUE(files().makeDirectory(name("night")).ok());
  std::optional<FoundFile> m31, again, m33, night, nightSlash, missing, underFile;
  ASSERT_TRUE(files().lookUp(name("m31.fit"), &m31).ok());
  ASSERT_TRUE(files().lookUp(name("m31.fit"), &again).ok());
  ASSERT_TRUE(files().lookUp(name("m33.fit"), &m33).ok());
  ASSERT_TRUE(files().lookUp(name("night"), &night).ok());
  ASSERT_TRUE(files().lookUp(name("night/"), &nightSlash).ok());
  ASSERT_TRUE(files().lookUp(name("none.fit"), &missing).ok());
  ASSERT_TRUE(files().lookUp(name("m31.fit/x"), &underFile).ok());
  ASSERT_TRUE(m31 && again && m33 && night && nightSlash);
  EXPECT_EQ(m31->bytes, 5u);
  EXPECT_EQ(m33->bytes, 0u);
  EXPECT_EQ(night->bytes, 0u);
  EXPECT_TRUE(m31->identity == again->identity);
  EXPECT_FALSE(m31->identity == m33->identity);
  EXPECT_FALSE(m31->identity == night->identity);
  EXPECT_TRUE(nightSlash->identity == night->identity);
  EXPECT_FALSE(missing);
  EXPECT_FALSE(underFile) << "a file holds no names";

  // Looking opened nothing: the file is free to open.
  std::unique_ptr<File> file;
  EXPECT_TRUE(open("m31.fit", kWrite, &file).ok());
}

TEST_P(FilesContract, DirectoriesAreMadeWithTheirParents) {
  space_->put("m31.fit", "12345");
  EXPECT_TRUE(files().makeDirectory(name("a/b/c/")).ok());
  EXPECT_TRUE(files().makeDirectory(name("a/b")).ok()) << "one that exists is fine";
  for (const char* made : {"a", "a/b", "a/b/c"}) EXPECT_TRUE(space_->isDirectory(made)) << made;
  EXPECT_EQ(files().makeDirectory(name("m31.fit")).message(), "Not a directory");
  EXPECT_EQ(files().makeDirectory(name("m31.fit/sub")).message(), "Not a directory");
  EXPECT_EQ(space_->content("m31.fit"), "12345");

  std::unique_ptr<File> file;
  ASSERT_TRUE(open("a/b/c/out.fit", kWrite, &file).ok());
  ASSERT_TRUE(file->write("in a made directory").ok());
  ASSERT_TRUE(file->close().ok());
  EXPECT_EQ(space_->content("a/b/c/out.fit"), "in a made directory");
}

TEST_P(FilesContract, RemoveTakesAFileAwayAndNothingElse) {
  space_->put("m31.fit", "12345");
  space_->put("m33.fit", "678");
  ASSERT_TRUE(files().makeDirectory(name("night")).ok());
  ASSERT_TRUE(files().remove(name("m31.fit")).ok());
  EXPECT_EQ(space_->content("m31.fit"), std::nullopt);
  EXPECT_EQ(space_->content("m33.fit"), "678");
  std::optional<FoundFile> found;
  ASSERT_TRUE(files().lookUp(name("m31.fit"), &found).ok());
  EXPECT_FALSE(found);
  EXPECT_EQ(files().remove(name("m31.fit")).message(), "No such file or directory");

  // The systems word this one each their own way ("Is a directory",
  // "Permission denied"): only that it fails is the contract.
  Status directory = files().remove(name("night"));
  EXPECT_FALSE(directory.ok());
  EXPECT_FALSE(directory.message().empty());
  EXPECT_TRUE(space_->isDirectory("night"));
}

// The names in `names` that are not temporary ones.
std::set<std::string> withoutTemporaries(const std::set<std::string>& names) {
  std::set<std::string> kept;
  for (const std::string& name : names) {
    if (!isTemporaryName(name)) kept.insert(name);
  }
  return kept;
}

TEST_P(FilesContract, AReplacementGetsItsNameOnlyWhenGivenAndReplacesWhatHadIt) {
  ASSERT_TRUE(files().makeDirectory(name("out")).ok());
  ASSERT_TRUE(files().claimTemporaries(name("out")).ok());
  for (bool durable : {false, true}) {
    SCOPED_TRACE(durable ? "durable" : "not durable");
    space_->put("out/m31.fit", "earlier");
    std::unique_ptr<ReplacingFile> file;
    ASSERT_TRUE(files().openReplacing(name("out/m31.fit"), durable, &file).ok());
    ASSERT_TRUE(file->write("converted").ok());
    ASSERT_TRUE(file->sync().ok());
    // Meanwhile the name keeps its file, and only a temporary name is new;
    // closed, the file still has none.
    EXPECT_EQ(space_->content("out/m31.fit"), "earlier");
    EXPECT_EQ(withoutTemporaries(space_->namesIn("out")), std::set<std::string>{"m31.fit"});
    ASSERT_TRUE(file->close().ok());
    EXPECT_FALSE(file->write("more").ok());
    EXPECT_EQ(space_->content("out/m31.fit"), "earlier");
    ASSERT_TRUE(file->replace().ok());
    EXPECT_EQ(space_->content("out/m31.fit"), "converted");
    EXPECT_EQ(withoutTemporaries(space_->namesIn("out")), std::set<std::string>{"m31.fit"});
    EXPECT_TRUE(files().syncDirectory(name("out")).ok());
  }

  // Where the name is free only: a file that has it stays, and the new one
  // goes.
  const struct {
    const char* name;
    bool placed;
  } kPlaced[] = {{"out/m31.fit", false}, {"out/free.fit", true}};
  for (const auto& c : kPlaced) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ReplacingFile> file;
    ASSERT_TRUE(files().openReplacing(name(c.name), false, &file).ok());
    ASSERT_TRUE(file->write("placed").ok());
    ASSERT_TRUE(file->close().ok());
    bool placed = !c.placed;
    ASSERT_TRUE(file->placeIfFree(&placed).ok());
    EXPECT_EQ(placed, c.placed);
  }
  EXPECT_EQ(space_->content("out/m31.fit"), "converted");
  EXPECT_EQ(space_->content("out/free.fit"), "placed");

  // Destroyed without its name, closed or not, it is gone; so is one whose
  // name was asked for before it was closed.
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    std::unique_ptr<ReplacingFile> file;
    ASSERT_TRUE(files().openReplacing(name("out/new.fit"), false, &file).ok());
    ASSERT_TRUE(file->write("new").ok());
    if (way == 1) {
      ASSERT_TRUE(file->close().ok());
    } else if (way == 2) {
      EXPECT_FALSE(file->replace().ok());
    }
  }
  ASSERT_TRUE(files().releaseTemporaries(name("out"), false).ok());
  EXPECT_EQ(space_->namesIn("out"), (std::set<std::string>{"m31.fit", "free.fit"}));

  // A directory that is missing is made for it.
  std::unique_ptr<ReplacingFile> file;
  ASSERT_TRUE(files().openReplacing(name("missing/m31.fit"), false, &file).ok());
  ASSERT_TRUE(file->close().ok());
  ASSERT_TRUE(file->replace().ok());
  EXPECT_EQ(space_->content("missing/m31.fit"), "");
}

TEST_P(FilesContract, LeftoversAreRemovedButNeverATemporaryOfAWriterAlive) {
  ASSERT_TRUE(files().makeDirectory(name("out")).ok());
  // A leftover of a run that was killed, whose owner's mark is gone.
  const std::string leftover =
      std::string(baseNameOf(temporaryNameFor("out/a.fit", "00000000deadbeef-999999", 0)));
  space_->put("out/" + leftover, "from a run that was killed");
  space_->put("out/.hidden", "the user's");
  space_->put("out/b.fit", "the user's");
  std::unique_ptr<ReplacingFile> written, closed;
  ASSERT_TRUE(files().openReplacing(name("out/c.fit"), false, &written).ok());
  ASSERT_TRUE(written->write("being written").ok());
  ASSERT_TRUE(files().openReplacing(name("out/d.fit"), false, &closed).ok());
  ASSERT_TRUE(closed->write("written, not yet named").ok());
  ASSERT_TRUE(closed->close().ok());

  // A writer claims the directory once; a claim made again, or another
  // writer's, leaves the files of the writers alive.
  ASSERT_TRUE(files().releaseTemporaries(name("out"), false).ok());
  ASSERT_TRUE(files().claimTemporaries(name("out")).ok());
  EXPECT_EQ(withoutTemporaries(space_->namesIn("out")),
            (std::set<std::string>{".hidden", "b.fit"}));
  EXPECT_EQ(space_->content("out/" + leftover), std::nullopt);
  ASSERT_TRUE(written->close().ok());
  ASSERT_TRUE(written->replace().ok());
  ASSERT_TRUE(closed->replace().ok());
  EXPECT_EQ(space_->content("out/c.fit"), "being written");
  EXPECT_EQ(space_->content("out/d.fit"), "written, not yet named");
  ASSERT_TRUE(files().releaseTemporaries(name("out"), true).ok());
  EXPECT_EQ(space_->namesIn("out"), (std::set<std::string>{".hidden", "b.fit", "c.fit", "d.fit"}));
}

TEST_P(FilesContract, ADirectoryListsItsNames) {
  space_->put("a.fit", "1");
  ASSERT_TRUE(files().makeDirectory(name("night/raw")).ok());
  space_->put("night/b.fit", "2");
  std::vector<std::string> names;
  ASSERT_TRUE(files().listDirectory(name("night"), &names).ok());
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"b.fit", "raw"}));
  EXPECT_EQ(names.size(), 2u);
  ASSERT_TRUE(files().listDirectory(name("night/raw"), &names).ok());
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(files().listDirectory(name("missing"), &names).ok());
}

TEST_P(FilesContract, SharedReadersReadTogether) {
  space_->put("m31.fit", std::string(300000, 'x') + "end");
  std::unique_ptr<File> first, second;
  ASSERT_TRUE(open("m31.fit", Files::Mode::kReadShared, &first).ok());
  ASSERT_TRUE(open("m31.fit", Files::Mode::kReadShared, &second).ok());
  uint64_t bytes = 0;
  ASSERT_TRUE(second->size(&bytes).ok());
  EXPECT_EQ(bytes, 300003u);
  char end[8];
  size_t got = 0;
  ASSERT_TRUE(second->readAt(299998, end, sizeof end, &got).ok());
  EXPECT_EQ(std::string(end, got), "xxend");
  std::unique_ptr<File> missing;
  EXPECT_FALSE(open("none.fit", Files::Mode::kReadShared, &missing).ok());
  EXPECT_FALSE(space_->content("none.fit"));
}

// Named, not numbered by the factory's address: the names must be the same in
// every start of the program, since ctest runs each test by its name.
std::string layerName(const testing::TestParamInfo<MakeSpace>&) { return "Layer"; }
INSTANTIATE_TEST_SUITE_P(System, FilesContract, testing::Values(&makeSpace<SystemSpace>),
                         layerName);
INSTANTIATE_TEST_SUITE_P(Memory, FilesContract, testing::Values(&makeSpace<MemorySpace>),
                         layerName);

}  // namespace
}  // namespace fitsfloat
