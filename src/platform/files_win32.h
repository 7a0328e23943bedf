// Files on Windows. Exclusive use is the system's own: every file is opened
// with no sharing, so a second open of it, by this run or by another program,
// fails with a sharing violation. The run keeps the identities of the files
// it holds only to say which of the two refused an open.
#ifndef FITSFLOAT_PLATFORM_FILES_WIN32_H_
#define FITSFLOAT_PLATFORM_FILES_WIN32_H_

#include <memory>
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
  // A named temporary file, opened with no sharing but deletion, so that
  // it can be renamed while held, which it is until it has its name;
  // claimTemporaries asks for each leftover with no sharing at all, which
  // the system refuses while anyone holds it, and deletes only what it gets.
  // The system closes every handle of a process however it ends, so a
  // leftover is one that nobody holds.
  Status openReplacing(std::string_view name, bool durable,
                       std::unique_ptr<ReplacingFile>* file) override;
  // The renames are written through (MOVEFILE_WRITE_THROUGH) when durable:
  // Windows has no sync of a directory, and NTFS logs changes of names in
  // the order they are made.
  Status syncDirectory(std::string_view name) override;
  Status listDirectory(std::string_view name, std::vector<std::string>* names) override;
  Status claimTemporaries(std::string_view name) override;
  Status releaseTemporaries(std::string_view name, bool cleaning) override;

 private:
  // Why `path` could not be opened, given the system's error code.
  Status openError(const char* path, unsigned long error);
  // Deletes the temporary files in the directory `name` that nobody holds.
  Status removeLeftovers(std::string_view name);

  std::set<FileIdentity> held_;
};

// The system's handle of a file that Win32Files opened, for a child process
// to inherit; nullptr for any other File.
void* win32HandleOf(File& file);

// A File for reading through `handle`, a file's handle that this process
// inherited from the one that started it. Closing the File closes it.
std::unique_ptr<File> fileOfInheritedHandle(void* handle);

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_FILES_WIN32_H_
