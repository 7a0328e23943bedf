#include "platform/files_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/file_name.h"
#include "platform/posix_error.h"

namespace fitsfloat {
namespace {

FileIdentity identityOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// The pipe through which the kernel copies between files: Linux's largest
// for a user who may not set more (/proc/sys/fs/pipe-max-size).
constexpr int kCopyPipeBytes = 1 << 20;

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

// Numbers the temporary names this process makes; with its pid it makes
// names no other writer makes at the same time.
std::atomic<uint64_t> temporarySerial{0};

std::string nextTemporaryName(const std::string& path) {
  return temporaryNameFor(path, static_cast<uint64_t>(::getpid()), temporarySerial++);
}

// The directory that holds `path`, as a name to open.
std::string directoryOf(const std::string& path) {
  const std::string_view parent = parentOf(path);
  if (!parent.empty()) return std::string(parent);
  return path.starts_with('/') ? "/" : ".";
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

// Locks the temporary file `fd` against the cleaner: false only when another
// holds the lock. Where the file system has no locks (ENOLCK on some network
// file systems), no cleaner can take one either, so none removes the file.
bool lockTemporary(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

// What a file of openReplacing becomes when it is closed.
struct Replacement {
  std::string target;     // the name it gets
  std::string temporary;  // its name until then; empty while it has none
  bool durable = false;
};

}  // namespace

class PosixFile : public File {
 public:
  PosixFile(int fd, FileIdentity id, std::set<FileIdentity>* held,
            std::optional<Replacement> replacement = std::nullopt)
      : fd_(fd), id_(id), held_(held), replacement_(std::move(replacement)) {}
  ~PosixFile() override { close(); }

  Status readAt(uint64_t offset, char* buffer, size_t n, size_t* got) override {
    return readLoop(buffer, n, got, [&](char* at, size_t count, uint64_t done) {
      return ::pread(fd_, at, count, static_cast<off_t>(offset + done));
    });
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
    struct stat info;
    if (fd_ < 0) return posixError(EBADF);
    if (::fstat(fd_, &info) != 0) return posixError(errno);
    *bytes = static_cast<uint64_t>(info.st_size);
    return Status::OK();
  }

  void reserve(uint64_t offset, uint64_t length) override {
    if (fd_ < 0 || length == 0) return;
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
    auto* target = dynamic_cast<PosixFile*>(&destination);
    if (fd_ < 0 || target == nullptr || target->fd_ < 0) return 0;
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
    if (fd_ < 0) return posixError(EBADF);
    return ::fsync(fd_) == 0 ? Status::OK() : posixError(errno);
  }

  Status close() override {
    if (fd_ < 0) return posixError(EBADF);
    giveBackReservedSpace();
    // Named while the descriptor, and so the lock, is still held: no
    // cleaner can take the temporary name away before the rename.
    const Status named = replacement_ ? giveName() : Status::OK();
    held_->erase(id_);
    // The descriptor is gone even when close reports an error, so it must not
    // be closed again; the error is still worth reporting (a lost write on a
    // network file system shows up here).
    int result = ::close(fd_);
    fd_ = -1;
    if (!named.ok()) return named;
    return result == 0 ? Status::OK() : posixError(errno);
  }

 private:
  // The file's content, then its temporary name, then its own name, each
  // on the disk before the next when durable.
  Status giveName() {
    const Replacement replacement = std::move(*replacement_);
    replacement_.reset();
    std::string temporary = replacement.temporary;
    auto fail = [&](int error) {
      if (!temporary.empty()) ::unlink(temporary.c_str());
      return posixError(error);
    };
    if (replacement.durable && ::fsync(fd_) != 0) return fail(errno);
    if (temporary.empty()) {
      // An unnamed file can be linked only through its descriptor's name in
      // /proc (AT_EMPTY_PATH asks for a privilege), and only to a name that
      // is free: the target's, most often (a fresh directory), which saves
      // the rename, a tenth of a small file's time; else a temporary one,
      // renamed over the target after.
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, replacement.target.c_str(),
                   AT_SYMLINK_FOLLOW) == 0) {
        return replacement.durable ? syncDirectoryAt(directoryOf(replacement.target))
                                   : Status::OK();
      }
      if (errno != EEXIST) return fail(errno);
      for (;;) {
        const std::string name = nextTemporaryName(replacement.target);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          temporary = name;
          break;
        }
        if (errno != EEXIST) return fail(errno);
      }
    }
    if (::rename(temporary.c_str(), replacement.target.c_str()) != 0) return fail(errno);
    if (!replacement.durable) return Status::OK();
    return syncDirectoryAt(directoryOf(replacement.target));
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
    if (fd_ < 0) return posixError(EBADF);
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
    if (fd_ < 0) return posixError(EBADF);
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
  FileIdentity id_;
  std::set<FileIdentity>* held_;
  uint64_t reservedEnd_ = 0;                // where the space set aside ends; 0 for none
  std::optional<Replacement> replacement_;  // for a file of openReplacing until closed
};

Status PosixFiles::open(std::string_view name, Mode mode, std::unique_ptr<File>* file) {
  file->reset();
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;

  // A pipe has no positions to read or write at, and opening one waits for a
  // program at its other end, for ever if none comes.
  const Status pipe = Status::Error("it is a pipe, not a file");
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
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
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
  if (::mkdir(path.c_str(), 0777) != 0) {
    if (errno == ENOENT && !parentOf(path).empty()) {
      Status parent = makeDirectory(parentOf(path));
      if (!parent.ok()) return parent;
      if (::mkdir(path.c_str(), 0777) == 0) return Status::OK();
    }
    if (errno != EEXIST) return posixError(errno);
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return posixError(errno);
    if (!S_ISDIR(info.st_mode)) return posixError(ENOTDIR);
  }
  return Status::OK();
}

Status PosixFiles::remove(std::string_view name) {
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  return ::unlink(path.c_str()) == 0 ? Status::OK() : posixError(errno);
}

Status PosixFiles::openReplacing(std::string_view name, bool durable, std::unique_ptr<File>* file) {
  file->reset();
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  std::string temporary;
  int fd = -1;
  // Without /proc an unnamed file could never be given a name.
  static const bool procFds = ::access("/proc/self/fd", X_OK) == 0;
  if (procFds && temporaries_ == Temporaries::kUnnamedWherePossible) {
    fd = ::open(directoryOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // A fresh file has no other holder: the lock is only for the cleaner.
    if (fd >= 0 && !lockTemporary(fd)) {
      ::close(fd);
      return posixError(EWOULDBLOCK);
    }
  }
  // Where the file system has no unnamed files, a named one. A cleaner may
  // take it between its creation and its lock: then it is given up for
  // another name.
  while (fd < 0) {
    temporary = nextTemporaryName(path);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return posixError(errno);
    if (lockTemporary(fd) && namesFile(fd, temporary)) break;
    ::close(fd);
    fd = -1;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    if (!temporary.empty()) ::unlink(temporary.c_str());
    ::close(fd);
    return posixError(error);
  }
  const FileIdentity id = identityOf(info);
  held_.insert(id);
  *file = std::make_unique<PosixFile>(fd, id, &held_, Replacement{path, temporary, durable});
  return Status::OK();
}

Status PosixFiles::syncDirectory(std::string_view name) {
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  return syncDirectoryAt(path);
}

Status PosixFiles::removeLeftovers(std::string_view name) {
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  DIR* listing = ::opendir(path.c_str());
  if (listing == nullptr) return posixError(errno);
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(listing)) {
    if (isTemporaryName(entry->d_name)) leftovers.push_back(path + "/" + entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& leftover : leftovers) {
    // O_NOFOLLOW: a link of that name is no temporary of ours.
    const int fd = ::open(leftover.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // The lock is free only when its writer has ended (without locks, none
    // is removed); the name must still be the file locked, not one a writer
    // made after an earlier cleaner.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && namesFile(fd, leftover)) ::unlink(leftover.c_str());
    ::close(fd);
  }
  return Status::OK();
}

}  // namespace fitsfloat
