// Files on a POSIX system. POSIX files have no sharing modes, so exclusive use
// is the program's own doing: a registry of the files this run holds, by
// device and inode, keeps the run from opening a file twice under any name,
// and an flock keeps other programs that ask for one out.
#ifndef FITSFLOAT_PLATFORM_FILES_POSIX_H_
#define FITSFLOAT_PLATFORM_FILES_POSIX_H_

#include <set>
#include <utility>

#include "platform/files.h"

namespace fitsfloat {

class PosixFiles : public Files {
 public:
  Status open(std::string_view name, Mode mode, std::unique_ptr<File>* file) override;

  // A file's identity, whatever name or link reaches it.
  using FileId = std::pair<unsigned long long, unsigned long long>;  // device, inode

 private:
  std::set<FileId> held_;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_FILES_POSIX_H_
