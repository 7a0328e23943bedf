#include "platform/files_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/temp_dir.h"

namespace fitsfloat {
namespace {

// Makes `path` the current directory for the life of the object.
class InDirectory {
 public:
  explicit InDirectory(const std::string& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~InDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

class PosixFilesTest : public testing::Test {
 protected:
  Status open(const std::string& name, Files::Mode mode, std::unique_ptr<File>* file) {
    return files_.open(dir_.file(name), mode, file);
  }

  TempDir dir_;
  PosixFiles files_;
};

TEST_F(PosixFilesTest, AFileHeldByThisRunCannotBeOpenedAgainUnderAnyName) {
  dir_.write("m31.fit", "original");
  ASSERT_EQ(::link(dir_.file("m31.fit").c_str(), dir_.file("hard.fit").c_str()), 0);
  ASSERT_EQ(::symlink("m31.fit", dir_.file("soft.fit").c_str()), 0);
  std::unique_ptr<File> input;
  ASSERT_TRUE(open("m31.fit", Files::Mode::kReadExisting, &input).ok());

  for (const char* name : {"m31.fit", "hard.fit", "soft.fit", "./m31.fit"}) {
    for (Files::Mode mode : {Files::Mode::kReadExisting, Files::Mode::kWriteEmptied}) {
      SCOPED_TRACE(name);
      std::unique_ptr<File> second;
      Status status = open(name, mode, &second);
      EXPECT_EQ(status.message(), "the file is already open in this run");
      EXPECT_EQ(second, nullptr);
    }
  }
  EXPECT_EQ(dir_.read("m31.fit"), "original");

  ASSERT_TRUE(input->close().ok());
  std::unique_ptr<File> again;
  EXPECT_TRUE(open("hard.fit", Files::Mode::kWriteEmptied, &again).ok());
  EXPECT_EQ(dir_.read("m31.fit"), "");
}

TEST_F(PosixFilesTest, AFileLockedByAnotherProgramIsRefusedAndLeftUnchanged) {
  dir_.write("FITS-LOG.txt", "the other program's log");
  // flock locks belong to an open file description, so a lock taken through a
  // descriptor of our own stands for another program's.
  int other = ::open(dir_.file("FITS-LOG.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);

  std::unique_ptr<File> log;
  Status status = open("FITS-LOG.txt", Files::Mode::kWriteEmptied, &log);
  EXPECT_EQ(status.message(), "the file is in use by another program");
  EXPECT_EQ(dir_.read("FITS-LOG.txt"), "the other program's log");
  ::close(other);
  EXPECT_TRUE(open("FITS-LOG.txt", Files::Mode::kWriteEmptied, &log).ok());
}

TEST_F(PosixFilesTest, RefusedNamesNeverReachTheFileSystem) {
  const struct {
    std::string name;
    const char* message;
  } kCases[] = {
      {"", "no file name was given"},
      {"m?1.fit", "a file name may not contain '*' or '?'"},
      {"*.fit", "a file name may not contain '*' or '?'"},
      {std::string("a\0b", 3), "a file name may not contain a NUL byte"},
  };
  InDirectory here(dir_.path());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    std::unique_ptr<File> file;
    EXPECT_EQ(files_.open(c.name, Files::Mode::kWriteEmptied, &file).message(), c.message);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path())) << "a refused name created a file";
}

TEST_F(PosixFilesTest, RelativeNamesCountTheirFirst255Bytes) {
  InDirectory here(dir_.path());
  std::string name(255, 'n');
  std::unique_ptr<File> file;
  ASSERT_TRUE(files_.open(name + "?ignored", Files::Mode::kWriteEmptied, &file).ok());
  EXPECT_TRUE(dir_.exists(name));
}

TEST_F(PosixFilesTest, OpenFailuresSayWhy) {
  ASSERT_EQ(::mkdir(dir_.file("folder").c_str(), 0700), 0);
  const struct {
    const char* name;
    Files::Mode mode;
    const char* message;
  } kCases[] = {
      {"missing.fit", Files::Mode::kReadExisting, "No such file or directory"},
      {"folder", Files::Mode::kReadExisting, "Is a directory"},
      {"folder", Files::Mode::kWriteEmptied, "Is a directory"},
      {"nowhere/out.fit", Files::Mode::kWriteEmptied, "No such file or directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<File> file;
    EXPECT_EQ(open(c.name, c.mode, &file).message(), c.message);
  }
  EXPECT_FALSE(dir_.exists("missing.fit"));
}

TEST_F(PosixFilesTest, ReadsGiveWhatIsThereAndWritesReachTheFileAtOnce) {
  std::unique_ptr<File> out;
  ASSERT_TRUE(open("out.fit", Files::Mode::kWriteEmptied, &out).ok());
  ASSERT_TRUE(out->write("head").ok());
  EXPECT_EQ(dir_.read("out.fit"), "head");
  ASSERT_TRUE(out->writeAt(8, "data").ok());
  EXPECT_EQ(dir_.read("out.fit"), std::string("head\0\0\0\0data", 12));
  uint64_t size = 0;
  ASSERT_TRUE(out->size(&size).ok());
  EXPECT_EQ(size, 12u);
  ASSERT_TRUE(out->close().ok());
  EXPECT_FALSE(out->write("x").ok());

  std::unique_ptr<File> in;
  ASSERT_TRUE(open("out.fit", Files::Mode::kReadExisting, &in).ok());
  char buffer[16];
  size_t got = 0;
  ASSERT_TRUE(in->read(buffer, 3, &got).ok());
  EXPECT_EQ(std::string(buffer, got), "hea");
  ASSERT_TRUE(in->readAt(8, buffer, sizeof buffer, &got).ok());
  EXPECT_EQ(std::string(buffer, got), "data");
  ASSERT_TRUE(in->read(buffer, sizeof buffer, &got).ok());
  EXPECT_EQ(got, 9u) << "readAt moved the position";
  ASSERT_TRUE(in->read(buffer, sizeof buffer, &got).ok());
  EXPECT_EQ(got, 0u);
}

}  // namespace
}  // namespace fitsfloat
