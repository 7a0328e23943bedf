// What only the POSIX file layer does: exclusive use through its registry
// and flock, links, the system's copy between files, space set aside. The
// rest is files_contract_test.cc's.
#include "platform/files_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "image/output_writer.h"
#include "platform/file_name.h"
#include "testing/fits_builder.h"
#include "testing/memory_files.h"
#include "testing/temp_dir.h"

namespace fitsfloat {
namespace {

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

// POSIX files are not locked against reading: a reader sees each write as
// soon as it returns. (Windows keeps readers out of a held file.)
TEST_F(PosixFilesTest, WritesReachTheFileAtOnce) {
  std::unique_ptr<File> out;
  ASSERT_TRUE(open("out.fit", Files::Mode::kWriteEmptied, &out).ok());
  ASSERT_TRUE(out->write("head").ok());
  EXPECT_EQ(dir_.read("out.fit"), "head");
  ASSERT_TRUE(out->writeAt(8, "data").ok());
  EXPECT_EQ(dir_.read("out.fit"), std::string("head\0\0\0\0data", 12));
}

TEST_F(PosixFilesTest, TheSystemCopiesBetweenFilesAsFarAsTheSourceGoes) {
  dir_.write("in.fit", "0123456789");
  std::unique_ptr<File> in;
  std::unique_ptr<File> out;
  ASSERT_TRUE(open("in.fit", Files::Mode::kReadExisting, &in).ok());
  ASSERT_TRUE(open("out.fit", Files::Mode::kWriteEmptied, &out).ok());
  ASSERT_TRUE(out->write("head").ok());
  const std::string hole(1, '\0');  // a byte that no write reached
  const struct {
    uint64_t offset;
    uint64_t destinationOffset;
    uint64_t length;
    uint64_t copied;
    std::string content;  // of the output afterwards
  } kCases[] = {
      {2, 4, 5, 5, "head23456"},
      {6, 10, 8, 4, "head23456" + hole + "6789"},  // past the end: what is there
      {10, 0, 4, 0, "head23456" + hole + "6789"},  // at the end: nothing
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(in->copyTo(*out, c.offset, c.destinationOffset, c.length), c.copied);
    EXPECT_EQ(dir_.read("out.fit"), c.content);
  }
  // The current positions did not move.
  ASSERT_TRUE(out->write("!").ok());
  EXPECT_EQ(dir_.read("out.fit"), "head!3456" + hole + "6789");

  // Where the system cannot copy, nothing is copied and the caller copies:
  // to a file of another kind, from a file not open for reading, to one not
  // open for writing, from a closed file.
  MemoryFiles memory;
  std::unique_ptr<File> inMemory;
  ASSERT_TRUE(memory.open("out.fit", Files::Mode::kWriteEmptied, &inMemory).ok());
  EXPECT_EQ(in->copyTo(*inMemory, 0, 0, 4), 0u);
  EXPECT_EQ(memory.content("out.fit"), "");
  EXPECT_EQ(out->copyTo(*out, 0, 20, 4), 0u);
  EXPECT_EQ(in->copyTo(*in, 0, 20, 4), 0u);
  ASSERT_TRUE(in->close().ok());
  EXPECT_EQ(in->copyTo(*out, 0, 0, 4), 0u);
  EXPECT_EQ(dir_.read("out.fit"), "head!3456" + hole + "6789");

  // Megabytes, in many steps of the system's, from and to offsets that are
  // multiples of nothing.
  std::string big((size_t{5} << 20) + 3, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + i / 977);
  dir_.write("big.fit", big);
  std::unique_ptr<File> bigIn;
  std::unique_ptr<File> bigOut;
  ASSERT_TRUE(open("big.fit", Files::Mode::kReadExisting, &bigIn).ok());
  ASSERT_TRUE(open("big-out.fit", Files::Mode::kWriteEmptied, &bigOut).ok());
  EXPECT_EQ(bigIn->copyTo(*bigOut, 2881, 7, big.size()), big.size() - 2881);
  EXPECT_TRUE(dir_.read("big-out.fit") == std::string(7, '\0') + big.substr(2881));
}

// A limit to the length of the files this process writes, for the life of
// the object: writes past it fail with EFBIG, as on a full disk, rather than
// end the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : previousHandler_(::signal(SIGXFSZ, SIG_IGN)) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &previous_), 0);
    struct rlimit limit = previous_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit previous_ {};
  sighandler_t previousHandler_;
};

TEST_F(PosixFilesTest, AFailedCopyBySystemFailsAsTheWritesThatTakeOverFail) {
  // Copied data that cross the limit: the system's copy stops there, and
  // the writes that take over meet the same failure, the output's. Whole
  // blocks, so that no padding written after them meets it instead.
  const std::string table(2880 * 1100, 't');
  dir_.write("in.fit", table);
  std::unique_ptr<File> in;
  std::unique_ptr<File> out;
  ASSERT_TRUE(open("in.fit", Files::Mode::kReadExisting, &in).ok());
  ASSERT_TRUE(open("out.fit", Files::Mode::kWriteEmptied, &out).ok());
  CopiedData data(*in, 0, table.size());
  const FitsHeader header{headerText({rawCard("XTENSION= 'BINTABLE'")}), 36};
  constexpr size_t kLimit = size_t{1} << 20;
  HduWriteStatus written;
  {
    FileSizeLimit limit(kLimit);
    written = writeHdu(*out, 0, header, data);
  }
  EXPECT_EQ(written.status.message(), "File too large");
  EXPECT_FALSE(written.inputFailed);
  EXPECT_TRUE(dir_.read("out.fit") == header.text + table.substr(0, kLimit - header.text.size()));
}

// The bytes of disk space a file takes.
uint64_t spaceTaken(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return static_cast<uint64_t>(info.st_blocks) * 512;
}

TEST_F(PosixFilesTest, SpaceSetAsideKeepsTheLengthAndWhatWasNotWrittenIsGivenBack) {
  constexpr uint64_t kReserved = uint64_t{8} << 20;
  for (bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "closed" : "destroyed");
    std::unique_ptr<File> out;
    ASSERT_TRUE(open("out.fit", Files::Mode::kWriteEmptied, &out).ok());
    out->reserve(0, kReserved);
    if (spaceTaken(dir_.file("out.fit")) < kReserved) {
      GTEST_SKIP() << "this file system sets no space aside";
    }
    ASSERT_TRUE(out->writeAt(0, std::string(4096, 'x')).ok());
    uint64_t size = 0;
    ASSERT_TRUE(out->size(&size).ok());
    EXPECT_EQ(size, 4096u);
    if (closed) {
      ASSERT_TRUE(out->close().ok());
    } else {
      out.reset();
    }
    EXPECT_EQ(dir_.read("out.fit"), std::string(4096, 'x'));
    EXPECT_LT(spaceTaken(dir_.file("out.fit")), kReserved / 8);
  }
}

TEST_F(PosixFilesTest, ALinkIsLookedUpAsItsFileAndRemovedAlone) {
  dir_.write("m31.fit", "12345");
  ASSERT_EQ(::symlink("m31.fit", dir_.file("soft.fit").c_str()), 0);
  std::optional<FoundFile> file, link;
  ASSERT_TRUE(files_.lookUp(dir_.file("m31.fit"), &file).ok());
  ASSERT_TRUE(files_.lookUp(dir_.file("soft.fit"), &link).ok());
  ASSERT_TRUE(file && link);
  EXPECT_EQ(link->bytes, 5u);
  EXPECT_TRUE(file->identity == link->identity);

  EXPECT_TRUE(files_.remove(dir_.file("soft.fit")).ok());
  EXPECT_FALSE(dir_.exists("soft.fit"));
  EXPECT_EQ(dir_.read("m31.fit"), "12345");
}

TEST_F(PosixFilesTest, AReplacementReplacesALinkAndNeverWritesThroughIt) {
  dir_.write("target.fit", "the link's target");
  ASSERT_EQ(::symlink("target.fit", dir_.file("out.fit").c_str()), 0);
  std::unique_ptr<File> file;
  ASSERT_TRUE(files_.openReplacing(dir_.file("out.fit"), false, &file).ok());
  ASSERT_TRUE(file->write("converted").ok());
  ASSERT_TRUE(file->close().ok());
  struct stat info;
  ASSERT_EQ(::lstat(dir_.file("out.fit").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(dir_.read("out.fit"), "converted");
  EXPECT_EQ(dir_.read("target.fit"), "the link's target");
}

TEST_F(PosixFilesTest, AReplacementKilledWhileWrittenLeavesNothing) {
  // In a child, killed while it writes: on Linux the file has no name yet.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PosixFiles files;
    std::unique_ptr<File> file;
    if (!files.openReplacing(dir_.file("out.fit"), false, &file).ok()) ::_exit(1);
    (void)file->write("half");
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(PosixFilesTest, NamedTemporariesAreHiddenLockedAndLeftoversOnlyOnceTheirWriterEnded) {
  PosixFiles files(PosixFiles::Temporaries::kNamed);
  std::unique_ptr<File> file;
  ASSERT_TRUE(files.openReplacing(dir_.file("a.fit"), false, &file).ok());
  ASSERT_TRUE(file->write("converted").ok());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(isTemporaryName(names[0])) << names[0];
  // Held by its writer: another program's cleaner leaves it.
  ASSERT_TRUE(PosixFiles().removeLeftovers(dir_.path()).ok());
  EXPECT_TRUE(dir_.exists(names[0]));
  ASSERT_TRUE(file->close().ok());
  EXPECT_EQ(dir_.read("a.fit"), "converted");
  EXPECT_FALSE(dir_.exists(names[0]));

  // A writer killed while it writes leaves its temporary, which goes once
  // the writer has ended.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PosixFiles own(PosixFiles::Temporaries::kNamed);
    std::unique_ptr<File> half;
    if (!own.openReplacing(dir_.file("b.fit"), false, &half).ok()) ::_exit(1);
    (void)half->write("half");
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  size_t before = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    before += isTemporaryName(entry.path().filename().string()) ? 1 : 0;
  }
  EXPECT_EQ(before, 1u);
  ASSERT_TRUE(files.removeLeftovers(dir_.path()).ok());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_FALSE(dir_.exists("b.fit"));
}

TEST_F(PosixFilesTest, ALeftoverLockedByAnotherProgramIsKept) {
  const std::string name = temporaryNameFor(dir_.file("a.fit"), 999999, 0);
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ASSERT_TRUE(files_.removeLeftovers(dir_.path()).ok());
  EXPECT_EQ(::access(name.c_str(), F_OK), 0);
  ::close(fd);
  ASSERT_TRUE(files_.removeLeftovers(dir_.path()).ok());
  EXPECT_NE(::access(name.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace fitsfloat
