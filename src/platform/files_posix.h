// Files on a POSIX system. POSIX files have no sharing modes, so exclusive use
// is the program's own doing: a registry of the files this run holds, by
// device and inode, keeps the run from opening a file twice under any name,
// and an flock keeps other programs that ask for one out.
#ifndef FITSFLOAT_PLATFORM_FILES_POSIX_H_
#define FITSFLOAT_PLATFORM_FILES_POSIX_H_

#include <sys/types.h>

#include <set>

#include "platform/files.h"

namespace fitsfloat {

// The system calls whose answers no file system a test can make gives: no
// locks at all (ENOSYS, ENOLCK, EOPNOTSUPP, as Lustre without flock, NFS
// without its lock daemon, some FUSE file systems answer), a directory that a
// network file system's cache still tells of, or does not yet, after another
// machine removed or made it (EEXIST, ENOENT), and a quota that a network
// client reports only when the file is closed (EDQUOT). Tests give their own;
// the program uses the system's.
struct PosixCalls {
  int (*flock)(int fd, int operation);
  int (*mkdir)(const char* path, mode_t mode);
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
};

// The system's own calls.
const PosixCalls& systemCalls();

class PosixFiles : public Files {
 public:
  // How openReplacing writes: kNamed as where the file system has no
  // unnamed files, for the tests of that way.
  enum class Temporaries { kUnnamedWherePossible, kNamed };
  explicit PosixFiles(Temporaries temporaries = Temporaries::kUnnamedWherePossible,
                      const PosixCalls& calls = systemCalls())
      : temporaries_(temporaries), calls_(calls) {}

  // Without locks (see PosixCalls) a file is held for this run alone. A file
  // opened kReadShared is read from its start at once, as far as 256 KiB:
  // the first thing any reader of a FITS file reads, and for a small file
  // all of it, whose length and kind the read then tell without a call to
  // the file system, each of which is a round trip to the server of a
  // network file system.
  Status open(std::string_view name, Mode mode, std::unique_ptr<File>* file) override;
  Status lookUp(std::string_view name, std::optional<FoundFile>* found) override;
  // Tries again for a moment while a network file system's cache tells of
  // a directory of the name that is gone, or of a parent that is missing.
  Status makeDirectory(std::string_view name) override;
  Status remove(std::string_view name) override;
  Status listDirectory(std::string_view name, std::vector<std::string>* names) override;
  // On Linux an unnamed file (O_TMPFILE) that gets its name by a link
  // through /proc when it is given one; elsewhere (network and FUSE file
  // systems among them) a named temporary file, closed before it is
  // renamed, so that a failure told at its close keeps it from its name.
  //
  // Every temporary name holds its owner's: a claim on the directory made
  // once by a process (the batch, before it forks its workers, which write
  // as the same owner), whose mark in the directory the process holds
  // flocked. The system drops a lock with the last descriptor of its
  // holders however they end, so a cleaner that can take the lock knows the
  // owner ended, and removes its temporaries, then its mark, with no lock
  // call for each file. A pid would not do: pids are reused, and tell
  // nothing across the machines that share a network directory. Where the
  // file system has no locks no owner can be told ended: none is removed
  // but by its owner itself, when it releases its claim.
  Status openReplacing(std::string_view name, bool durable,
                       std::unique_ptr<ReplacingFile>* file) override;
  Status syncDirectory(std::string_view name) override;
  Status claimTemporaries(std::string_view name) override;
  Status releaseTemporaries(std::string_view name, bool cleaning) override;

 private:
  Status makeDirectoryAt(const std::string& path);
  // Opens a new file in `directory` by `create`, trying again for a moment
  // where the directory seems missing, made again between the tries: another
  // machine may have just removed it, or this one's cache not yet seen it
  // made. A descriptor, or -1 with errno set.
  template <typename Create>
  int createIn(const std::string& directory, Create create);

  std::set<FileIdentity> held_;
  Temporaries temporaries_;
  PosixCalls calls_;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_FILES_POSIX_H_
