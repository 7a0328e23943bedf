// Files on a POSIX system. POSIX files have no sharing modes, so exclusive use
// is the program's own doing: a registry of the files this run holds, by
// device and inode, keeps the run from opening a file twice under any name,
// and an flock keeps other programs that ask for one out.
#ifndef FITSFLOAT_PLATFORM_FILES_POSIX_H_
#define FITSFLOAT_PLATFORM_FILES_POSIX_H_

#include <set>

#include "platform/files.h"

namespace fitsfloat {

class PosixFiles : public Files {
 public:
  // How openReplacing writes: kNamed as where the file system has no
  // unnamed files, for the tests of that way.
  enum class Temporaries { kUnnamedWherePossible, kNamed };
  explicit PosixFiles(Temporaries temporaries = Temporaries::kUnnamedWherePossible)
      : temporaries_(temporaries) {}

  Status open(std::string_view name, Mode mode, std::unique_ptr<File>* file) override;
  Status lookUp(std::string_view name, std::optional<FoundFile>* found) override;
  Status makeDirectory(std::string_view name) override;
  Status remove(std::string_view name) override;
  // On Linux an unnamed file (O_TMPFILE) that gets a temporary name only
  // when it is closed, just before its rename, so that a run killed
  // while it writes leaves nothing; elsewhere a named temporary file. Either
  // is flocked from its start to its rename: removeLeftovers removes only
  // the temporaries whose lock it can take, those of writers that have
  // ended, since the system drops a lock with the last descriptor of its
  // holder however it ends. A pid would not do: pids are reused, and tell
  // nothing across the machines that share a network directory.
  Status openReplacing(std::string_view name, bool durable, std::unique_ptr<File>* file) override;
  Status syncDirectory(std::string_view name) override;
  Status removeLeftovers(std::string_view name) override;

 private:
  std::set<FileIdentity> held_;
  Temporaries temporaries_;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_FILES_POSIX_H_
