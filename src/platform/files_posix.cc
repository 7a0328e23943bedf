#include "platform/files_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/file_name.h"
#include "platform/posix_error.h"

namespace fitsfloat {
namespace {

FileIdentity identityOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

int systemFlock(int fd, int operation) { return ::flock(fd, operation); }
int systemMkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int systemOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int systemClose(int fd) { return ::close(fd); }

// Whether a failed lock means that the file system has no locks at all.
bool hasNoLocks(int error) { return error == ENOSYS || error == ENOLCK || error == EOPNOTSUPP; }

// How often, and how long, a call is tried again while a network file
// system's cache tells of a directory that another machine has just removed
// or made: 8 tries over 1.27 s (10 ms, doubled each time), longer than the
// second GlusterFS's clients take to see the change.
constexpr int kStaleTries = 8;

void pauseBeforeTry(int tried) {
  struct timespec pause = {0, 10'000'000L << std::min(tried, 6)};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// The pipe through which the kernel copies between files: Linux's largest
// for a user who may not set more (/proc/sys/fs/pipe-max-size).
constexpr int kCopyPipeBytes = 1 << 20;

// How much of a file opened kReadShared is read at once (see files_posix.h).
constexpr size_t kHeadBytes = size_t{1} << 18;

// Space is set aside only for files at least this long: for a shorter one
// the writes cost less than the two calls it takes, each a round trip to a
// network file system's server.
constexpr uint64_t kSmallestReservation = uint64_t{1} << 20;

// Moves the `count` bytes in the pipe whose reading end is `pipeEnd` into
// `fd` from `offset` on; returns how many arrived, fewer when a splice fails.
size_t spliceOut(int pipeEnd, int fd, uint64_t offset, size_t count) {
  size_t done = 0;
  while (done < count) {
    auto to = static_cast<loff_t>(offset + done);
    const ssize_t given = ::splice(pipeEnd, nullptr, fd, &to, count - done, 0);
    if (given < 0 && errno == EINTR) continue;
    if (given <= 0) break;
    done += static_cast<size_t>(given);
  }
  return done;
}

Status syncDirectoryAt(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return posixError(errno);
  const int synced = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  return synced == 0 ? Status::OK() : posixError(error);
}

// Whether `fd` is the file that `path` names, not followed if a link.
bool namesFile(int fd, const std::string& path) {
  struct stat opened, named;
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         identityOf(opened) == identityOf(named);
}

// The names in the directory `path`, or -1 with errno set.
int listNames(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  DIR* listing = ::opendir(path.c_str());
  if (listing == nullptr) return -1;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  ::closedir(listing);
  return 0;
}

// What a temporary name tells of its writer: after the mark, "OWNER" for an
// owner's mark, "OWNER-PID-SERIAL" for a file of that owner, and
// "PID-SERIAL" for a file of an earlier version of this program, which locked
// each of its temporary files itself.
struct TemporaryParts {
  enum Kind { kMark, kOwned, kLockedItself } kind = kOwned;
  std::string owner;
};

std::optional<TemporaryParts> partsOf(std::string_view name) {
  if (!isTemporaryName(name)) return std::nullopt;
  const std::string_view after = name.substr(name.find(kTemporaryMark) + kTemporaryMark.size());
  const size_t dashes = static_cast<size_t>(std::count(after.begin(), after.end(), '-'));
  const std::string_view first = after.substr(0, after.find('-'));
  if (first.empty()) return std::nullopt;
  switch (dashes) {
    case 0:
      return TemporaryParts{TemporaryParts::kMark, std::string(first)};
    case 1:
      return TemporaryParts{TemporaryParts::kLockedItself, ""};
    case 2:
      return TemporaryParts{TemporaryParts::kOwned, std::string(first)};
  }
  return std::nullopt;
}

// A process's claim on a directory (see files_posix.h): made once, in the
// process that claims it, and shared by the processes it forks after, which
// get a copy of these claims and of the mark's descriptor, and with it a share
// in the lock. The claims are the process's, as its pid is: every PosixFiles
// of the process writes as the same owner.
struct Claim {
  std::string owner;          // its part in the names of the temporary files
  int markFd = -1;            // the mark, flocked while the claim lives
  bool unnamedFiles = false;  // whether the directory's file system makes unnamed files
};

std::mutex claimsMutex;

// How many marks a claim makes before it gives up, each taken by a cleaner
// that met it before its lock: far more than two runs starting in the same
// moment ever take.
constexpr int kMarkTries = 8;

std::map<std::string, Claim>& claims() {
  static auto* claimed = new std::map<std::string, Claim>;
  return *claimed;
}

// A new owner's name: 16 hexadecimal digits, random, so that no two claims,
// on any machine, share one.
std::string newOwnerName() {
  std::random_device random;
  const uint64_t value = (uint64_t{random()} << 32) ^ random();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Numbers the temporary names this process makes; with its owner's name and
// its pid it makes names no other writer makes.
std::atomic<uint64_t> temporarySerial{0};

// Whether unnamed files can ever be given a name here: only through /proc
// (AT_EMPTY_PATH asks for a privilege).
bool canNameUnnamedFiles() {
  static const bool procFds = ::access("/proc/self/fd", X_OK) == 0;
  return procFds;
}

// The start of a file read at its open, in a buffer that is never filled
// with anything but what was read.
struct Head {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
};

// What a file of openReplacing becomes.
struct Replacement {
  std::string target;     // the name it gets
  std::string temporary;  // its name until then; empty for an unnamed file
  std::string writer;     // its part of the temporary names
  bool durable = false;
};

}  // namespace

const PosixCalls& systemCalls() {
  static const PosixCalls calls = {systemFlock, systemMkdir, systemOpen, systemClose};
  return calls;
}

// One class for every file the layer opens, so that the system's copy between
// files finds the descriptors of both; replace() and placeIfFree() are for
// the files of openReplacing alone.
class PosixFile : public ReplacingFile {
 public:
  // A file of open(): `held` is where it is registered, nullptr for one that
  // is not; `head` what was read of its start, `knownBytes` its length when
  // known.
  PosixFile(int fd, std::optional<FileIdentity> id, std::set<FileIdentity>* held,
            Head head = Head(), std::optional<uint64_t> knownBytes = std::nullopt)
      : fd_(fd), id_(id), held_(held), head_(std::move(head)), knownBytes_(knownBytes) {}
  // A file of openReplacing.
  PosixFile(int fd, Replacement replacement, const PosixCalls& calls)
      : fd_(fd), replacement_(std::move(replacement)), calls_(&calls) {}
  ~PosixFile() override {
    if (!replacement_) {
      if (fd_ >= 0) close();
      return;
    }
    discard();
  }

  Status readAt(uint64_t offset, char* buffer, size_t n, size_t* got) override {
    *got = 0;
    if (fd_ < 0 || closedForWriting_) return posixError(EBADF);
    // The start of a file opened kReadShared, read at its open: all of it
    // when its length is known from that read. A read that goes past it
    // takes what it holds and reads only the rest.
    const bool headIsAll = knownBytes_ && *knownBytes_ == head_.size;
    size_t fromHead = 0;
    if (offset < head_.size) {
      fromHead = static_cast<size_t>(std::min<uint64_t>(n, head_.size - offset));
      std::memcpy(buffer, head_.bytes.get() + offset, fromHead);
    }
    if (fromHead == n || headIsAll) {
      *got = fromHead;
      return Status::OK();
    }
    const uint64_t rest = offset + fromHead;
    Status read =
        readLoop(buffer + fromHead, n - fromHead, got, [&](char* at, size_t count, uint64_t done) {
          return ::pread(fd_, at, count, static_cast<off_t>(rest + done));
        });
    if (read.ok()) *got += fromHead;
    return read;
  }

  Status write(std::string_view data) override {
    return writeLoop(data, [&](const char* at, size_t count, uint64_t done) {
      (void)done;
      return ::write(fd_, at, count);
    });
  }

  Status writeAt(uint64_t offset, std::string_view data) override {
    return writeLoop(data, [&](const char* at, size_t count, uint64_t done) {
      return ::pwrite(fd_, at, count, static_cast<off_t>(offset + done));
    });
  }

  Status size(uint64_t* bytes) override {
    if (fd_ < 0 || closedForWriting_) return posixError(EBADF);
    if (knownBytes_) {
      *bytes = *knownBytes_;
      return Status::OK();
    }
    struct stat info;
    if (::fstat(fd_, &info) != 0) return posixError(errno);
    *bytes = static_cast<uint64_t>(info.st_size);
    return Status::OK();
  }

  void reserve(uint64_t offset, uint64_t length) override {
    if (fd_ < 0 || closedForWriting_ || length < kSmallestReservation) return;
    // Never more than half the space left: a header that declares far more
    // data than it holds (a damaged one) would otherwise take the disk's
    // last space from every other program until its writes fail.
    struct statvfs space {};
    if (::fstatvfs(fd_, &space) != 0 ||
        length > static_cast<uint64_t>(space.f_bavail) * space.f_frsize / 2) {
      return;
    }
    // Linux's own call: the C library's posix_fallocate would write zeros
    // where the file system cannot reserve, which costs what it should save.
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(length)) == 0) {
      reservedEnd_ = std::max(reservedEnd_, offset + length);
    }
  }

  // The kernel moves the bytes through a pipe of our own: splice puts
  // references to the input's cached pages into it and copies them into the
  // output's pages, once, and the program never holds them. copy_file_range
  // does the same on file systems that have no copy of their own (ext4
  // among them), but through a pipe of 64 KiB; at the offsets FITS data
  // have (multiples of 2880, seldom of the page size) that costs more than
  // the program's own reads and writes, where 1 MiB costs what cat does.
  // Whatever stops the copy (the input's end, EINVAL from a file that cannot
  // be spliced, a failure), the caller's reads and writes take over.
  uint64_t copyTo(File& destination, uint64_t offset, uint64_t destinationOffset,
                  uint64_t length) override {
    File* reached = &destination;
    while (auto* wrapper = dynamic_cast<FileWrapper*>(reached)) reached = &wrapper->target();
    auto* target = dynamic_cast<PosixFile*>(reached);
    if (fd_ < 0 || target == nullptr || target->fd_ < 0 || target->closedForWriting_) return 0;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return 0;
    // Only asked: a pipe keeps the size it has where the system sets less.
    (void)::fcntl(pipeEnds[1], F_SETPIPE_SZ, kCopyPipeBytes);
    const int pipeBytes = ::fcntl(pipeEnds[1], F_GETPIPE_SZ);
    uint64_t done = 0;
    // The pipe is empty whenever it is filled, so no splice waits.
    while (pipeBytes > 0 && done < length) {
      auto from = static_cast<loff_t>(offset + done);
      const auto count =
          static_cast<size_t>(std::min(length - done, static_cast<uint64_t>(pipeBytes)));
      const ssize_t taken = ::splice(fd_, &from, pipeEnds[1], nullptr, count, 0);
      if (taken < 0 && errno == EINTR) continue;
      if (taken <= 0) break;
      const size_t given =
          spliceOut(pipeEnds[0], target->fd_, destinationOffset + done, static_cast<size_t>(taken));
      done += given;
      if (given < static_cast<size_t>(taken)) break;
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    return done;
  }

  Status sync() override {
    if (fd_ < 0 || closedForWriting_) return posixError(EBADF);
    return ::fsync(fd_) == 0 ? Status::OK() : posixError(errno);
  }

  Status close() override {
    if (fd_ < 0 || closedForWriting_) return posixError(EBADF);
    giveBackReservedSpace();
    if (replacement_) return closeForWriting();
    if (held_ != nullptr && id_) held_->erase(*id_);
    // The descriptor is gone even when close reports an error, so it must not
    // be closed again; the error is still worth reporting (a lost write on a
    // network file system shows up here).
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? Status::OK() : posixError(errno);
  }

  Status truncate(uint64_t length) override {
    if (fd_ < 0 || closedForWriting_) return posixError(EBADF);
    while (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
      if (errno != EINTR) return posixError(errno);
    }
    return Status::OK();
  }

  Status replace() override {
    if (!readyToName()) return posixError(EBADF);
    Status named = giveName();
    if (!named.ok()) discard();
    return named;
  }

  Status placeIfFree(bool* placed) override {
    *placed = false;
    if (!readyToName()) return posixError(EBADF);
    Status named = giveFreeName(placed);
    if (!named.ok() || !*placed) discard();
    return named;
  }

 private:
  // The file's content on the disk first when durable; then, for a named
  // temporary file, its close, whose failure (a quota that a network
  // client tells only now) keeps it from its name. An unnamed file stays
  // open: only its descriptor can give it a name.
  Status closeForWriting() {
    closedForWriting_ = true;
    auto fail = [&](int error) {
      discard();
      return posixError(error);
    };
    if (replacement_->durable && ::fsync(fd_) != 0) return fail(errno);
    if (!replacement_->temporary.empty()) {
      const int closed = calls_->close(fd_);
      fd_ = -1;
      if (closed != 0) return fail(errno);
    }
    readyToName_ = true;
    return Status::OK();
  }

  bool readyToName() const { return replacement_ && readyToName_; }

  // The name of the file's descriptor in /proc, through which an unnamed
  // file is linked.
  std::string selfName() const { return "/proc/self/fd/" + std::to_string(fd_); }

  Status giveName() {
    Replacement& replacement = *replacement_;
    if (replacement.temporary.empty()) {
      // Linked to the target's name where it is free, most often (a fresh
      // directory), which saves the rename, a tenth of a small file's time;
      // else to a temporary one, renamed over the target after.
      if (::linkat(AT_FDCWD, selfName().c_str(), AT_FDCWD, replacement.target.c_str(),
                   AT_SYMLINK_FOLLOW) == 0) {
        return named();
      }
      if (errno != EEXIST) return posixError(errno);
      for (;;) {
        const std::string name =
            temporaryNameFor(replacement.target, replacement.writer, temporarySerial++);
        if (::linkat(AT_FDCWD, selfName().c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
          replacement.temporary = name;
          break;
        }
        if (errno != EEXIST) return posixError(errno);
      }
    }
    if (::rename(replacement.temporary.c_str(), replacement.target.c_str()) != 0) {
      return posixError(errno);
    }
    return named();
  }

  Status giveFreeName(bool* placed) {
    const Replacement& replacement = *replacement_;
    int linked = -1;
    if (replacement.temporary.empty()) {
      linked = ::linkat(AT_FDCWD, selfName().c_str(), AT_FDCWD, replacement.target.c_str(),
                        AT_SYMLINK_FOLLOW);
    } else {
      linked = ::renameat2(AT_FDCWD, replacement.temporary.c_str(), AT_FDCWD,
                           replacement.target.c_str(), RENAME_NOREPLACE);
      // A file system that cannot rename so (some FUSE and network ones)
      // can still link a name only where it is free.
      if (linked != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        linked = ::link(replacement.temporary.c_str(), replacement.target.c_str());
        if (linked == 0) (void)::unlink(replacement.temporary.c_str());
      } else if (linked == 0) {
        replacement_->temporary.clear();
      }
    }
    if (linked != 0) return errno == EEXIST ? Status::OK() : posixError(errno);
    *placed = true;
    return named();
  }

  // The file has its name: its temporary one is gone, and its descriptor
  // is closed. An unnamed file's close after its link tells nothing that
  // its writes did not: the local file systems that have unnamed files
  // report a lack of space at the write.
  Status named() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    const bool durable = replacement_->durable;
    const std::string directory = directoryOf(replacement_->target);
    replacement_.reset();
    readyToName_ = false;
    return durable ? syncDirectoryAt(directory) : Status::OK();
  }

  // Removes the file that has not got its name: an unnamed one goes with its
  // descriptor.
  void discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (replacement_ && !replacement_->temporary.empty()) {
      (void)::unlink(replacement_->temporary.c_str());
    }
    replacement_.reset();
    readyToName_ = false;
  }

  // A run that stopped early leaves space set aside past the file's end,
  // which the file system keeps until the file is cut: cutting it at its own
  // length frees that space and nothing else.
  void giveBackReservedSpace() {
    struct stat info;
    if (reservedEnd_ == 0 || ::fstat(fd_, &info) != 0) return;
    if (static_cast<uint64_t>(info.st_size) < reservedEnd_) {
      // Nothing is lost if this fails: the space stays set aside, no more.
      (void)!::ftruncate(fd_, info.st_size);
    }
  }

  // Reads until n bytes or the end of the file: a regular file returns short
  // counts only at its end, but a pipe or a signal can cut a read short.
  template <typename ReadOnce>
  Status readLoop(char* buffer, size_t n, size_t* got, ReadOnce readOnce) {
    *got = 0;
    size_t done = 0;
    while (done < n) {
      ssize_t count = readOnce(buffer + done, n - done, done);
      if (count < 0) {
        if (errno == EINTR) continue;
        return posixError(errno);
      }
      if (count == 0) break;
      done += static_cast<size_t>(count);
    }
    *got = done;
    return Status::OK();
  }

  template <typename WriteOnce>
  Status writeLoop(std::string_view data, WriteOnce writeOnce) {
    if (fd_ < 0 || closedForWriting_) return posixError(EBADF);
    size_t done = 0;
    while (done < data.size()) {
      ssize_t count = writeOnce(data.data() + done, data.size() - done, done);
      if (count < 0) {
        if (errno == EINTR) continue;
        return posixError(errno);
      }
      if (count == 0) return posixError(ENOSPC);
      done += static_cast<size_t>(count);
    }
    return Status::OK();
  }

  int fd_;
  std::optional<FileIdentity> id_;  // for a file held in the registry
  std::set<FileIdentity>* held_ = nullptr;
  Head head_;                               // the start, read at the open
  std::optional<uint64_t> knownBytes_;      // the length, when known for good
  uint64_t reservedEnd_ = 0;                // where the space set aside ends; 0 for none
  std::optional<Replacement> replacement_;  // for a file of openReplacing until named
  const PosixCalls* calls_ = nullptr;       // for a file of openReplacing
  bool closedForWriting_ = false;
  bool readyToName_ = false;  // closed well, not yet named
};

Status PosixFiles::open(std::string_view name, Mode mode, std::unique_ptr<File>* file) {
  file->reset();
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;

  // A pipe has no positions to read or write at, and opening one waits for a
  // program at its other end, for ever if none comes.
  const Status pipe = Status::Error("it is a pipe, not a file");
  if (mode == Mode::kReadShared) {
    // O_NONBLOCK: a pipe opened for reading does not wait for a writer. It
    // is taken off at once (by a call that asks the file system nothing),
    // so that no read of a file system that heeds it fails for want of
    // cached data. The read that follows fails for a pipe (ESPIPE) and a
    // directory (EISDIR), which tells what a stat would have.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return posixError(errno);
    auto refuse = [fd](Status status) {
      ::close(fd);
      return status;
    };
    if (::fcntl(fd, F_SETFL, O_RDONLY) != 0) return refuse(posixError(errno));
    Head head{std::make_unique_for_overwrite<char[]>(kHeadBytes), 0};
    size_t& got = head.size;
    while (got < kHeadBytes) {
      const ssize_t count =
          ::pread(fd, head.bytes.get() + got, kHeadBytes - got, static_cast<off_t>(got));
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) {
        const int error = errno;
        struct stat info;
        if (error == ESPIPE && ::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) {
          return refuse(pipe);
        }
        return refuse(posixError(error));
      }
      if (count == 0) break;
      got += static_cast<size_t>(count);
    }
    std::optional<uint64_t> knownBytes;
    if (got < kHeadBytes) {
      knownBytes = got;
    } else {
      // A longer file: only a stat tells its length (a device that reads
      // without end has none).
      struct stat info;
      if (::fstat(fd, &info) != 0) return refuse(posixError(errno));
      if (S_ISREG(info.st_mode)) knownBytes = static_cast<uint64_t>(info.st_size);
    }
    *file = std::make_unique<PosixFile>(fd, std::nullopt, nullptr, std::move(head), knownBytes);
    return Status::OK();
  }

  struct stat named;
  if (::stat(path.c_str(), &named) == 0 && S_ISFIFO(named.st_mode)) return pipe;

  // No O_TRUNC: a file is emptied only once it is known to be ours alone.
  // O_NONBLOCK: should a pipe take the file's place after the check above,
  // the open still does not wait for it. It is taken off once the file is
  // known not to be one.
  int flags =
      O_CLOEXEC | O_NONBLOCK | (mode == Mode::kReadExisting ? O_RDONLY : O_WRONLY | O_CREAT);
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return posixError(errno);

  auto refuse = [fd](Status status) {
    ::close(fd);
    return status;
  };
  struct stat info;
  if (::fstat(fd, &info) != 0) return refuse(posixError(errno));
  // Linux opens a directory for reading; its "data" would only fail later.
  if (S_ISDIR(info.st_mode)) return refuse(posixError(EISDIR));
  if (S_ISFIFO(info.st_mode)) return refuse(pipe);
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    return refuse(posixError(errno));
  const FileIdentity id = identityOf(info);
  if (held_.count(id) != 0) return refuse(Status::Error("the file is already open in this run"));
  // Without locks the file is this run's alone, as the registry keeps it. A
  // device (/dev/null) holds nothing of anyone's, and is not locked: two
  // programs that write to it at once must not refuse each other.
  if (!S_ISCHR(info.st_mode) && calls_.flock(fd, LOCK_EX | LOCK_NB) != 0 && !hasNoLocks(errno)) {
    if (errno == EWOULDBLOCK) return refuse(Status::Error("the file is in use by another program"));
    return refuse(posixError(errno));
  }
  // Devices such as /dev/null cannot be emptied, and need not be. An empty
  // file is left alone: on ext4, cutting a file to length 0 marks it to be
  // flushed to disk when it is closed, which costs a new file more than
  // writing it.
  if (mode == Mode::kWriteEmptied && S_ISREG(info.st_mode) && info.st_size != 0 &&
      ::ftruncate(fd, 0) != 0) {
    return refuse(posixError(errno));
  }

  held_.insert(id);
  *file = std::make_unique<PosixFile>(fd, id, &held_);
  return Status::OK();
}

Status PosixFiles::lookUp(std::string_view name, std::optional<FoundFile>* found) {
  found->reset();
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    *found = FoundFile{identityOf(info),
                       S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0};
    return Status::OK();
  }
  // A part of the path that is missing, or that is a file, leaves nothing of
  // the name to find.
  return errno == ENOENT || errno == ENOTDIR ? Status::OK() : posixError(errno);
}

Status PosixFiles::makeDirectory(std::string_view name) {
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  return makeDirectoryAt(path);
}

Status PosixFiles::makeDirectoryAt(const std::string& path) {
  bool parentMade = false;
  for (int tried = 0;; ++tried) {
    if (calls_.mkdir(path.c_str(), 0777) == 0) return Status::OK();
    int error = errno;
    if (error == ENOENT && !parentMade && !parentOf(path).empty()) {
      Status parent = makeDirectoryAt(std::string(parentOf(path)));
      if (!parent.ok()) return parent;
      parentMade = true;
      --tried;
      continue;
    }
    if (error == EEXIST) {
      struct stat info;
      if (::stat(path.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? Status::OK() : posixError(ENOTDIR);
      }
      // Told of a directory that is gone: a cache that has not yet seen it
      // removed.
      error = errno;
    }
    if (error != ENOENT || tried + 1 >= kStaleTries) return posixError(error);
    pauseBeforeTry(tried);
  }
}

template <typename Create>
int PosixFiles::createIn(const std::string& directory, Create create) {
  for (int tried = 0;; ++tried) {
    const int fd = create();
    if (fd >= 0 || errno != ENOENT || tried + 1 >= kStaleTries) return fd;
    pauseBeforeTry(tried);
    // A directory that another machine removed is made again; where a cache
    // only had not yet seen it made, this finds it there.
    if (!makeDirectoryAt(directory).ok()) {
      errno = ENOENT;
      return -1;
    }
  }
}

Status PosixFiles::remove(std::string_view name) {
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  return ::unlink(path.c_str()) == 0 ? Status::OK() : posixError(errno);
}

Status PosixFiles::listDirectory(std::string_view name, std::vector<std::string>* names) {
  names->clear();
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  return listNames(path, names) == 0 ? Status::OK() : posixError(errno);
}

Status PosixFiles::openReplacing(std::string_view name, bool durable,
                                 std::unique_ptr<ReplacingFile>* file) {
  file->reset();
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  const std::string directory = directoryOf(path);
  Status claimed = claimTemporaries(directory);
  if (!claimed.ok()) return claimed;
  Replacement replacement{path, "", "", durable};
  bool unnamed = false;
  {
    std::lock_guard<std::mutex> lock(claimsMutex);
    const Claim& claim = claims().at(directory);
    replacement.writer = claim.owner + "-" + std::to_string(::getpid());
    unnamed = claim.unnamedFiles && temporaries_ == Temporaries::kUnnamedWherePossible;
  }
  int fd = -1;
  if (unnamed) {
    fd = createIn(directory, [&] {
      return calls_.open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    });
    // A directory on another file system than the one asked (a mount made
    // since) may have none: a named one then.
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return posixError(errno);
    }
  }
  if (fd < 0) {
    // A name another writer has is passed over for the next.
    for (;;) {
      replacement.temporary = temporaryNameFor(path, replacement.writer, temporarySerial++);
      fd = createIn(directory, [&] {
        return calls_.open(replacement.temporary.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      });
      if (fd >= 0) break;
      if (errno != EEXIST) return posixError(errno);
    }
  }
  *file = std::make_unique<PosixFile>(fd, std::move(replacement), calls_);
  return Status::OK();
}

Status PosixFiles::syncDirectory(std::string_view name) {
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  return syncDirectoryAt(path);
}

Status PosixFiles::claimTemporaries(std::string_view name) {
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  std::lock_guard<std::mutex> lock(claimsMutex);
  if (claims().count(path) != 0) return Status::OK();

  // The leftovers of the owners that have ended, their marks last.
  std::vector<std::string> names;
  if (createIn(path, [&] { return listNames(path, &names); }) != 0) return posixError(errno);
  std::map<std::string, std::vector<std::string>> owned;  // owner -> its temporaries
  std::vector<std::string> lockedItself;
  for (const std::string& entry : names) {
    const std::optional<TemporaryParts> parts = partsOf(entry);
    if (!parts) continue;
    const std::string full = path + "/" + entry;
    switch (parts->kind) {
      case TemporaryParts::kMark:
        (void)owned[parts->owner];
        break;
      case TemporaryParts::kOwned:
        owned[parts->owner].push_back(full);
        break;
      case TemporaryParts::kLockedItself:
        lockedItself.push_back(full);
        break;
    }
  }
  for (const auto& [owner, temporaries] : owned) {
    const std::string mark = ownerMarkFor(path, owner);
    const int fd = ::open(mark.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // No mark: its owner has released its claim, or a cleaner has taken it
    // away, and either removed the temporaries first: these were made
    // before.
    const bool ended = fd < 0 ? errno == ENOENT : calls_.flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (ended) {
      for (const std::string& temporary : temporaries) (void)::unlink(temporary.c_str());
      if (fd >= 0) (void)::unlink(mark.c_str());
    }
    if (fd >= 0) ::close(fd);
  }
  for (const std::string& leftover : lockedItself) {
    const int fd = ::open(leftover.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // The name must still be the file locked, not one a writer made after an
    // earlier cleaner.
    if (calls_.flock(fd, LOCK_EX | LOCK_NB) == 0 && namesFile(fd, leftover)) {
      (void)::unlink(leftover.c_str());
    }
    ::close(fd);
  }

  // This process's own mark, locked while any process of it holds it. A
  // cleaner of another run that meets the mark between its making and its
  // locking takes it for an ended owner's: it holds the lock for a moment,
  // then removes the mark. Either is seen here, and a mark of a new name made.
  Claim claim;
  for (int tried = 1;; ++tried) {
    claim.owner = newOwnerName();
    const std::string mark = ownerMarkFor(path, claim.owner);
    claim.markFd = createIn(path, [&] {
      return calls_.open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    });
    if (claim.markFd < 0) return posixError(errno);
    const bool locked = calls_.flock(claim.markFd, LOCK_EX | LOCK_NB) == 0;
    const int error = errno;
    if (locked ? namesFile(claim.markFd, mark) : hasNoLocks(error)) break;
    ::close(claim.markFd);
    const bool takenByACleaner = locked || error == EWOULDBLOCK;
    if (!takenByACleaner) (void)::unlink(mark.c_str());
    if (!takenByACleaner || tried == kMarkTries) {
      return takenByACleaner ? Status::Error("another run's cleaner took each mark this run made")
                             : posixError(error);
    }
  }
  // Asked once, so that no writer asks again for each file where none can
  // be made (network and FUSE file systems).
  if (canNameUnnamedFiles()) {
    const int unnamed = ::open(path.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    claim.unnamedFiles = unnamed >= 0;
    if (unnamed >= 0) ::close(unnamed);
  }
  claims()[path] = claim;
  return Status::OK();
}

Status PosixFiles::releaseTemporaries(std::string_view name, bool cleaning) {
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  std::lock_guard<std::mutex> lock(claimsMutex);
  auto claim = claims().find(path);
  if (claim == claims().end()) return Status::OK();
  if (cleaning) {
    std::vector<std::string> names;
    if (listNames(path, &names) == 0) {
      for (const std::string& entry : names) {
        const std::optional<TemporaryParts> parts = partsOf(entry);
        if (parts && parts->kind == TemporaryParts::kOwned && parts->owner == claim->second.owner) {
          (void)::unlink((path + "/" + entry).c_str());
        }
      }
    }
  }
  // The mark goes while it is still locked, after the files it kept.
  (void)::unlink(ownerMarkFor(path, claim->second.owner).c_str());
  ::close(claim->second.markFd);
  claims().erase(claim);
  return Status::OK();
}

}  // namespace fitsfloat
