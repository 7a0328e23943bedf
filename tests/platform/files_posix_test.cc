// What only the POSIX file layer does: exclusive use through its registry
// and flock, links, the system's copy between files, space set aside. The
// rest is files_contract_test.cc's.
#include "platform/files_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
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
  // Every name goes through dir_.file first, so a test that cares about the exact bytes of a name
  // has to call files_.open itself.
  Status open(const std::string& name, Files::Mode mode, std::unique_ptr<File>* file) {
    return files_.open(dir_.file(name), mode, file);
  }

  TempDir dir_;
  PosixFiles files_;
};

TEST_F(PosixFilesTest, AFileHeldByThisRunCannotBeOpenedAgainUnderAnyName) {
  dir_.write("m31.fit", "original");
  // The hard link shares the inode and the symbolic link resolves to it, so comparing path strings
  // would not notice that these names are one file.
  ASSERT_EQ(::link(dir_.file("m31.fit").c_str(), dir_.file("hard.fit").c_str()), 0);
  ASSERT_EQ(::symlink("m31.fit", dir_.file("soft.fit").c_str()), 0);
  std::unique_ptr<File> input;
  ASSERT_TRUE(open("m31.fit", Files::Mode::kReadExisting, &input).ok());

  for (const char* name : {"m31.fit", "hard.fit", "soft.fit", "./m31.fit"}) {
    // The emptying mode matters most here: an open that truncated before noticing the clash would
    // destroy the input that this run is reading.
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
  // Closing gives up the hold. The file is then emptied through its hard link, and m31.fit reads
  // as empty because both names lead to the same inode.
  EXPECT_TRUE(open("hard.fit", Files::Mode::kWriteEmptied, &again).ok());
  EXPECT_EQ(dir_.read("m31.fit"), "");
}

TEST_F(PosixFilesTest, AFileLockedByAnotherProgramIsRefusedAndLeftUnchanged) {
  dir_.write("FITS-LOG.txt", "the other program's log");
  // flock locks belong to an open file description, so a lock taken through a
  // descriptor of our own stands for another program's.
  int other = ::open(dir_.file("FITS-LOG.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // flock allows an exclusive lock on a read-only descriptor, and an exclusive lock conflicts with
  // a shared one as well as with another exclusive one.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);

  std::unique_ptr<File> log;
  Status status = open("FITS-LOG.txt", Files::Mode::kWriteEmptied, &log);
  EXPECT_EQ(status.message(), "the file is in use by another program");
  // The log survives only if the file is emptied after the lock is won; O_TRUNC in the open call
  // itself would wipe it before the refusal.
  EXPECT_EQ(dir_.read("FITS-LOG.txt"), "the other program's log");
  ::close(other);
  // Closing the only descriptor of that open file description dropped its lock, so the same call
  // now succeeds.
  EXPECT_TRUE(open("FITS-LOG.txt", Files::Mode::kWriteEmptied, &log).ok());
}

// A device holds no file of anyone's: two programs that both write their
// output to /dev/null do not refuse each other. Within one run it is held
// as any file is.
TEST_F(PosixFilesTest, ADeviceIsHeldForThisRunAloneNotLockedAgainstOthers) {
  PosixFiles otherProgram;
  std::unique_ptr<File> theirs;
  ASSERT_TRUE(otherProgram.open("/dev/null", Files::Mode::kWriteEmptied, &theirs).ok());
  std::unique_ptr<File> ours;
  EXPECT_TRUE(files_.open("/dev/null", Files::Mode::kWriteEmptied, &ours).ok());
  std::unique_ptr<File> again;
  EXPECT_EQ(files_.open("/dev/null", Files::Mode::kWriteEmptied, &again).message(),
            "the file is already open in this run");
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
  // The cases build on one another in the same output. The first puts source bytes 2 to 6 at 4 to
  // 8; the second puts 6 to 9 at 10 to 13, so byte 9 stays a hole.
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
  // The position was still 4, just after "head", so the "!" replaces the '2' that the first copy
  // put there instead of landing at the end.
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
  // The first term alone repeats every 256 bytes. The second shifts the pattern every 977, so that
  // a block copied to or from the wrong place shows.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + i / 977);
  dir_.write("big.fit", big);
  std::unique_ptr<File> bigIn;
  std::unique_ptr<File> bigOut;
  ASSERT_TRUE(open("big.fit", Files::Mode::kReadExisting, &bigIn).ok());
  ASSERT_TRUE(open("big-out.fit", Files::Mode::kWriteEmptied, &bigOut).ok());
  // The length asked for runs 2881 bytes past the end of the source, so the count returned is what
  // remains: 5242883 - 2881 = 5240002.
  EXPECT_EQ(bigIn->copyTo(*bigOut, 2881, 7, big.size()), big.size() - 2881);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes. The seven leading
  // zeros are the bytes before the destination offset.
  EXPECT_TRUE(dir_.read("big-out.fit") == std::string(7, '\0') + big.substr(2881));
}

// A limit to the length of the files this process writes, for the life of
// the object: writes past it fail with EFBIG, as on a full disk, rather than
// end the process.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored before the limit is lowered, since its default action ends the process at
  // the first write past the limit.
  explicit FileSizeLimit(rlim_t bytes) : previousHandler_(::signal(SIGXFSZ, SIG_IGN)) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &previous_), 0);
    struct rlimit limit = previous_;
    // Only the soft limit goes down. A lowered hard limit could not be raised again by an
    // unprivileged process, and the destructor has to restore it.
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previousHandler_);
  }
  // A copy would restore the limit and the handler a second time, perhaps in the middle of another
  // object's life.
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
  // The limit falls inside the data: the table has 2880 * 1100 = 3168000 bytes, the limit is
  // 1048576.
  constexpr size_t kLimit = size_t{1} << 20;
  HduWriteStatus written;
  {
    // The limit holds for the whole process, so the block keeps it to this one call and lifts it
    // before results are checked and reported.
    FileSizeLimit limit(kLimit);
    written = writeHdu(*out, 0, header, data);
  }
  EXPECT_EQ(written.status.message(), "File too large");
  // The input was read without trouble; a caller that took this for an input failure would name
  // the wrong file.
  EXPECT_FALSE(written.inputFailed);
  // The output is filled exactly to the limit: the header, then as much of the table as fits after
  // it.
  EXPECT_TRUE(dir_.read("out.fit") == header.text + table.substr(0, kLimit - header.text.size()));
}

// The bytes of disk space a file takes.
uint64_t spaceTaken(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  // Linux counts st_blocks in units of 512 bytes, whatever block size the file system itself uses.
  return static_cast<uint64_t>(info.st_blocks) * 512;
}

TEST_F(PosixFilesTest, SpaceSetAsideKeepsTheLengthAndWhatWasNotWrittenIsGivenBack) {
  constexpr uint64_t kReserved = uint64_t{8} << 20;
  // Space must be given back both by close() and by destroying a File that was never closed. The
  // second round empties and reuses the first round's file.
  for (bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "closed" : "destroyed");
    std::unique_ptr<File> out;
    ASSERT_TRUE(open("out.fit", Files::Mode::kWriteEmptied, &out).ok());
    out->reserve(0, kReserved);
    // Whether space was set aside is judged by the blocks taken, so a file system without support
    // skips the test instead of failing it.
    if (spaceTaken(dir_.file("out.fit")) < kReserved) {
      GTEST_SKIP() << "this file system sets no space aside";
    }
    ASSERT_TRUE(out->writeAt(0, std::string(4096, 'x')).ok());
    uint64_t size = 0;
    ASSERT_TRUE(out->size(&size).ok());
    // Reserved space must not show in the length, or readers would find megabytes of zeros after
    // the data.
    EXPECT_EQ(size, 4096u);
    if (closed) {
      ASSERT_TRUE(out->close().ok());
    } else {
      out.reset();
    }
    EXPECT_EQ(dir_.read("out.fit"), std::string(4096, 'x'));
    // The bound is a loose 1 MiB, because the space taken by 4096 bytes depends on the file
    // system's block size.
    EXPECT_LT(spaceTaken(dir_.file("out.fit")), kReserved / 8);
  }
}

TEST_F(PosixFilesTest, NoSpaceIsSetAsideBeyondHalfWhatTheFileSystemHasLeft) {
  std::unique_ptr<File> out;
  ASSERT_TRUE(open("out.fit", Files::Mode::kWriteEmptied, &out).ok());
  struct statvfs space {};
  ASSERT_EQ(::statvfs(dir_.path().c_str(), &space), 0);
  const uint64_t left = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
  // What a damaged header may declare: more than the whole disk holds.
  out->reserve(0, left + (uint64_t{1} << 30));
  EXPECT_EQ(spaceTaken(dir_.file("out.fit")), 0u);
  out->reserve(0, left / 2 + (uint64_t{1} << 30));
  EXPECT_EQ(spaceTaken(dir_.file("out.fit")), 0u);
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
  for (auto temporaries :
       {PosixFiles::Temporaries::kUnnamedWherePossible, PosixFiles::Temporaries::kNamed}) {
    PosixFiles files(temporaries);
    std::unique_ptr<ReplacingFile> file;
    ASSERT_TRUE(files.openReplacing(dir_.file("out.fit"), false, &file).ok());
    ASSERT_TRUE(file->write("converted").ok());
    ASSERT_TRUE(file->close().ok());
    ASSERT_TRUE(file->replace().ok());
    struct stat info;
    ASSERT_EQ(::lstat(dir_.file("out.fit").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(dir_.read("out.fit"), "converted");
    EXPECT_EQ(dir_.read("target.fit"), "the link's target");
    ASSERT_EQ(::unlink(dir_.file("out.fit").c_str()), 0);
    ASSERT_EQ(::symlink("target.fit", dir_.file("out.fit").c_str()), 0);
  }
}

// The names in the directory `path` that temporaryNameFor or ownerMarkFor
// make.
std::vector<std::string> temporariesIn(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    if (isTemporaryName(entry.path().filename().string())) {
      names.push_back(entry.path().filename().string());
    }
  }
  return names;
}

// A writer in a process of its own, as another program or another machine's
// batch: it claims the directory, opens `name` for replacing and writes it,
// closed or not, then tells the test through a pipe and waits, to be killed.
pid_t startWriter(const std::string& directory, const std::string& name, bool close,
                  const PosixCalls& calls = systemCalls()) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    PosixFiles files(PosixFiles::Temporaries::kNamed, calls);
    std::unique_ptr<ReplacingFile> file;
    if (!files.claimTemporaries(directory).ok() || !files.openReplacing(name, false, &file).ok() ||
        !file->write("half").ok() || (close && !file->close().ok())) {
      ::_exit(1);
    }
    (void)!::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  char byte = 0;
  ::close(ready[1]);
  const bool started = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  return started ? child : -1;
}

void endWriter(pid_t writer) {
  ::kill(writer, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
}

TEST_F(PosixFilesTest, AReplacementKilledWhileWrittenLeavesNothingWhereFilesCanBeUnnamed) {
  // In a child, killed while it writes: on Linux the file has no name yet,
  // and only the claim's mark is left, which the next claim takes away.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PosixFiles files;
    std::unique_ptr<ReplacingFile> file;
    if (!files.openReplacing(dir_.file("out.fit"), false, &file).ok()) ::_exit(1);
    (void)file->write("half");
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(temporariesIn(dir_.path()).size(), 1u);
  ASSERT_TRUE(files_.claimTemporaries(dir_.path()).ok());
  ASSERT_TRUE(files_.releaseTemporaries(dir_.path(), false).ok());
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(PosixFilesTest, TemporariesAreHiddenAndRemovedOnlyOnceTheirOwnerEnded) {
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed, not named" : "being written");
    const pid_t writer = startWriter(dir_.path(), dir_.file("a.fit"), closed);
    ASSERT_GT(writer, 0);
    // The writer's temporary and its mark, both hidden.
    std::vector<std::string> left = temporariesIn(dir_.path());
    EXPECT_EQ(left.size(), 2u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              2);
    // Alive: another claim leaves them, whatever its layer.
    ASSERT_TRUE(files_.claimTemporaries(dir_.path()).ok());
    ASSERT_TRUE(files_.releaseTemporaries(dir_.path(), true).ok());
    EXPECT_EQ(temporariesIn(dir_.path()), left);
    // Ended, however: the next claim removes them, then its own mark goes.
    endWriter(writer);
    ASSERT_TRUE(files_.claimTemporaries(dir_.path()).ok());
    EXPECT_EQ(temporariesIn(dir_.path()).size(), 1u) << "the claim's own mark";
    ASSERT_TRUE(files_.releaseTemporaries(dir_.path(), false).ok());
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  }
}

TEST_F(PosixFilesTest, AClaimReleasedWithCleaningRemovesItsOwnTemporariesOnly) {
  PosixFiles files(PosixFiles::Temporaries::kNamed);
  const pid_t other = startWriter(dir_.path(), dir_.file("other.fit"), false);
  ASSERT_GT(other, 0);
  ASSERT_TRUE(files.claimTemporaries(dir_.path()).ok());
  std::unique_ptr<ReplacingFile> file;
  ASSERT_TRUE(files.openReplacing(dir_.file("a.fit"), false, &file).ok());
  ASSERT_EQ(temporariesIn(dir_.path()).size(), 4u);
  // As a worker killed before it named the file: its temporary stays.
  const pid_t worker = ::fork();
  ASSERT_GE(worker, 0);
  if (worker == 0) {
    std::unique_ptr<ReplacingFile> half;
    if (!files.openReplacing(dir_.file("b.fit"), false, &half).ok()) ::_exit(1);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(worker, &status, 0), worker);
  EXPECT_EQ(temporariesIn(dir_.path()).size(), 5u);
  file.reset();
  ASSERT_TRUE(files.releaseTemporaries(dir_.path(), true).ok());
  EXPECT_EQ(temporariesIn(dir_.path()).size(), 2u) << "the other writer's";
  endWriter(other);
}

TEST_F(PosixFilesTest, ALeftoverOfAnEarlierVersionIsRemovedOnlyOnceUnlocked) {
  const std::string name = temporaryNameFor(dir_.file("a.fit"), "999999", 0);
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ASSERT_TRUE(files_.claimTemporaries(dir_.path()).ok());
  ASSERT_TRUE(files_.releaseTemporaries(dir_.path(), false).ok());
  EXPECT_EQ(::access(name.c_str(), F_OK), 0);
  ::close(fd);
  ASSERT_TRUE(files_.claimTemporaries(dir_.path()).ok());
  ASSERT_TRUE(files_.releaseTemporaries(dir_.path(), false).ok());
  EXPECT_NE(::access(name.c_str(), F_OK), 0);
}

// Calls that answer as a file system that the tests cannot mount, each
// `times` times (then the system's), chosen by the test.
struct Answers {
  int flockError = 0;   // every flock fails so, when not 0
  int mkdirExists = 0;  // mkdir says EEXIST for a directory that is not there
  int openMissing = 0;  // opening a file to create it says ENOENT
  int closeError = 0;   // every close of a file of openReplacing fails so
  // Another run's cleaner meets the next marks before their owner locks them
  // and takes them for an ended owner's: it holds the lock while the owner
  // asks for it (an odd count), or has removed the mark by then (even).
  int cleanersFirst = 0;
};
Answers answers;

const PosixCalls kAnswering = {
    [](int fd, int operation) {
      if (answers.flockError != 0) {
        errno = answers.flockError;
        return -1;
      }
      if (answers.cleanersFirst > 0) {
        const std::string mark =
            std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
        const int cleaner = ::open(mark.c_str(), O_RDONLY | O_CLOEXEC);
        ::flock(cleaner, LOCK_EX | LOCK_NB);
        const bool holds = --answers.cleanersFirst % 2 == 1;
        const int result = holds ? ::flock(fd, operation) : 0;
        const int error = errno;
        ::unlink(mark.c_str());
        ::close(cleaner);
        errno = error;
        return holds ? result : ::flock(fd, operation);
      }
      return ::flock(fd, operation);
    },
    [](const char* path, mode_t mode) {
      if (answers.mkdirExists > 0 && ::access(path, F_OK) != 0) {
        --answers.mkdirExists;
        errno = EEXIST;
        return -1;
      }
      return ::mkdir(path, mode);
    },
    [](const char* path, int flags, mode_t mode) {
      if (answers.openMissing > 0 && (flags & O_CREAT) != 0) {
        --answers.openMissing;
        errno = ENOENT;
        return -1;
      }
      return ::open(path, flags, mode);
    },
    [](int fd) {
      const int closed = ::close(fd);
      if (answers.closeError == 0) return closed;
      errno = answers.closeError;
      return -1;
    },
};

class AnsweringFilesTest : public PosixFilesTest {
 protected:
  AnsweringFilesTest() { answers = Answers(); }
  ~AnsweringFilesTest() override { answers = Answers(); }
  PosixFiles answering_{PosixFiles::Temporaries::kNamed, kAnswering};
};

TEST_F(AnsweringFilesTest, WithoutLocksFilesAreHeldForThisRunAloneAndNoOwnerIsToldEnded) {
  for (int error : {ENOSYS, ENOLCK, EOPNOTSUPP}) {
    SCOPED_TRACE(error);
    answers.flockError = error;
    dir_.write("in.fit", "input");
    std::unique_ptr<File> in, out, again;
    ASSERT_TRUE(answering_.open(dir_.file("in.fit"), Files::Mode::kReadExisting, &in).ok());
    ASSERT_TRUE(answering_.open(dir_.file("out.fit"), Files::Mode::kWriteEmptied, &out).ok());
    EXPECT_EQ(answering_.open(dir_.file("in.fit"), Files::Mode::kWriteEmptied, &again).message(),
              "the file is already open in this run");
    EXPECT_EQ(dir_.read("in.fit"), "input");
    in.reset();
    out.reset();

    // A writer that has ended cannot be told from one alive: its files stay,
    // until it is told, or it releases its claim itself.
    const pid_t writer = startWriter(dir_.path(), dir_.file("a.fit"), true);
    ASSERT_GT(writer, 0);
    endWriter(writer);
    ASSERT_EQ(temporariesIn(dir_.path()).size(), 2u);
    ASSERT_TRUE(answering_.claimTemporaries(dir_.path()).ok());
    std::unique_ptr<ReplacingFile> file;
    ASSERT_TRUE(answering_.openReplacing(dir_.file("b.fit"), false, &file).ok());
    ASSERT_TRUE(file->close().ok());
    ASSERT_TRUE(file->replace().ok());
    ASSERT_TRUE(answering_.releaseTemporaries(dir_.path(), true).ok());
    EXPECT_EQ(temporariesIn(dir_.path()).size(), 2u);
    answers.flockError = 0;
    ASSERT_TRUE(files_.claimTemporaries(dir_.path()).ok());
    ASSERT_TRUE(files_.releaseTemporaries(dir_.path(), false).ok());
    EXPECT_TRUE(temporariesIn(dir_.path()).empty());
  }
}

// Two runs that start at once: a cleaner of one that meets the other's new
// mark before it is locked neither fails that run's claim nor leaves it
// without a mark, which would let a third run's cleaner remove its files.
TEST_F(AnsweringFilesTest, AMarkACleanerTakesBeforeItIsLockedIsMadeAgain) {
  answers.cleanersFirst = 2;
  const pid_t writer = startWriter(dir_.path(), dir_.file("a.fit"), false, kAnswering);
  ASSERT_GT(writer, 0);
  // The one mark there is the writer's, locked: a third run's cleaner leaves
  // the file it writes alone.
  ASSERT_EQ(temporariesIn(dir_.path()).size(), 2u);
  ASSERT_TRUE(files_.claimTemporaries(dir_.path()).ok());
  ASSERT_TRUE(files_.releaseTemporaries(dir_.path(), false).ok());
  EXPECT_EQ(temporariesIn(dir_.path()).size(), 2u);
  endWriter(writer);
  ASSERT_TRUE(files_.claimTemporaries(dir_.path()).ok());
  ASSERT_TRUE(files_.releaseTemporaries(dir_.path(), false).ok());
  EXPECT_TRUE(temporariesIn(dir_.path()).empty());
}

TEST_F(AnsweringFilesTest, AFailureToldOnlyAtTheCloseKeepsTheFileFromItsName) {
  dir_.write("a.fit", "earlier");
  answers.closeError = EDQUOT;
  std::unique_ptr<ReplacingFile> file;
  ASSERT_TRUE(answering_.openReplacing(dir_.file("a.fit"), false, &file).ok());
  ASSERT_TRUE(file->write("converted").ok());
  EXPECT_EQ(file->close().message(), std::strerror(EDQUOT));
  EXPECT_FALSE(file->replace().ok());
  EXPECT_EQ(dir_.read("a.fit"), "earlier");
  answers.closeError = 0;
  ASSERT_TRUE(answering_.releaseTemporaries(dir_.path(), false).ok());
  EXPECT_TRUE(temporariesIn(dir_.path()).empty());
}

TEST_F(AnsweringFilesTest, ADirectoryACacheStillTellsOfOrMissesIsTriedAgainForAMoment) {
  // Told it exists while it is gone, then that a file cannot be made in it.
  answers.mkdirExists = 3;
  ASSERT_TRUE(answering_.makeDirectory(dir_.file("out/night")).ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir_.file("out/night")));
  answers.openMissing = 3;
  std::unique_ptr<ReplacingFile> file;
  ASSERT_TRUE(answering_.openReplacing(dir_.file("out/night/a.fit"), false, &file).ok());
  ASSERT_TRUE(file->close().ok());
  ASSERT_TRUE(file->replace().ok());
  EXPECT_TRUE(dir_.exists("out/night/a.fit"));

  // For a moment only: then the answer stands.
  answers.mkdirExists = 1000;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(answering_.makeDirectory(dir_.file("never")).message(), std::strerror(ENOENT));
  answers.mkdirExists = 0;
  answers.openMissing = 1000;
  EXPECT_EQ(answering_.openReplacing(dir_.file("out/night/b.fit"), false, &file).message(),
            std::strerror(ENOENT));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 4.0);
  EXPECT_GT(seconds, 2.0);
}

TEST_F(PosixFilesTest, ASharedReaderIsNeitherLockedNorHeldAndRefusesWhatIsNoFile) {
  dir_.write("in.fit", "input");
  // Another program's lock keeps out no shared reader, and the file stays
  // free to open for exclusive use.
  const int other = ::open(dir_.file("in.fit").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  std::unique_ptr<File> shared, exclusive;
  ASSERT_TRUE(open("in.fit", Files::Mode::kReadShared, &shared).ok());
  ::close(other);
  ASSERT_TRUE(open("in.fit", Files::Mode::kReadExisting, &exclusive).ok());
  char text[8];
  size_t got = 0;
  ASSERT_TRUE(shared->readAt(1, text, sizeof text, &got).ok());
  EXPECT_EQ(std::string(text, got), "nput");

  ASSERT_EQ(::mkdir(dir_.file("folder").c_str(), 0777), 0);
  ASSERT_EQ(::mkfifo(dir_.file("pipe").c_str(), 0666), 0);
  std::unique_ptr<File> refused;
  EXPECT_EQ(open("folder", Files::Mode::kReadShared, &refused).message(), std::strerror(EISDIR));
  EXPECT_EQ(open("pipe", Files::Mode::kReadShared, &refused).message(), "it is a pipe, not a file");
  EXPECT_EQ(open("none", Files::Mode::kReadShared, &refused).message(), std::strerror(ENOENT));
}

// A shared reader of a file longer than the start it reads at its open
// gives every stretch as the file holds it: within that start, across its
// end, beyond it, and up to the end of the file.
TEST_F(PosixFilesTest, ASharedReaderReadsAcrossTheStartItReadAtItsOpen) {
  std::string content(600 * 1024 + 7, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
  dir_.write("big.fit", content);
  std::unique_ptr<File> shared;
  ASSERT_TRUE(open("big.fit", Files::Mode::kReadShared, &shared).ok());
  const struct {
    uint64_t offset;
    size_t length;
  } kReads[] = {{0, 2880},
                {250 * 1024, 20 * 1024},
                {300 * 1024, 4096},
                {0, content.size() + 99},
                {content.size() - 5, 100},
                {content.size(), 10}};
  for (const auto& r : kReads) {
    SCOPED_TRACE(r.offset);
    std::string read(r.length, '\0');
    size_t got = 0;
    ASSERT_TRUE(shared->readAt(r.offset, read.data(), read.size(), &got).ok());
    read.resize(got);
    EXPECT_EQ(read, content.substr(std::min<size_t>(r.offset, content.size()), r.length));
  }
}

TEST_F(PosixFilesTest, TheSystemsCopyReachesThroughALayerOverTheDestination) {
  dir_.write("in.fit", "0123456789");
  std::unique_ptr<File> in;
  std::unique_ptr<ReplacingFile> out;
  ASSERT_TRUE(open("in.fit", Files::Mode::kReadShared, &in).ok());
  ASSERT_TRUE(files_.openReplacing(dir_.file("out.fit"), false, &out).ok());
  FileWrapper layer(*out);
  EXPECT_EQ(in->copyTo(layer, 2, 0, 4), 4u);
  ASSERT_TRUE(out->close().ok());
  ASSERT_TRUE(out->replace().ok());
  EXPECT_EQ(dir_.read("out.fit"), "2345");
}

}  // namespace
}  // namespace fitsfloat
