// Files on Windows. Exclusive use is the system's own: every file is opened
// with no sharing, so a second open of it, by this run or by another program,
// fails with a sharing violation. The run keeps the identities of the files
// it holds only to say which of the two refused an open.
#ifndef FITSFLOAT_PLATFORM_FILES_WIN32_H_
#define FITSFLOAT_PLATFORM_FILES_WIN32_H_

#include <set>

#include "platform/files.h"

namespace fitsfloat {

class Win32Files : public Files {
 public:
  // A file kept for writing is emptied only after it has been opened, and
  // only when it is a disk file with data in it.
  Status open(std::string_view name, Mode mode, std::unique_ptr<File>* file) override;
  Status lookUp(std::string_view name, std::optional<FoundFile>* found) override;
  Status makeDirectory(std::string_view name) override;
  Status remove(std::string_view name) override;

 private:
  // Why `path` could not be opened, given the system's error code.
  Status openError(const char* path, unsigned long error);

  std::set<FileIdentity> held_;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_FILES_WIN32_H_
