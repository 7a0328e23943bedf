// Files in memory, for tests: the same exclusive-use rules as the real file
// layer, plus ways to make opens and writes fail.
#ifndef FITSFLOAT_TESTING_MEMORY_FILES_H_
#define FITSFLOAT_TESTING_MEMORY_FILES_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"

namespace fitsfloat {

class MemoryFiles : public Files {
 public:
  void put(const std::string& name, std::string content);
  bool exists(const std::string& name) const { return files_.count(name) != 0; }
  // Whether no file or directory was made.
  bool empty() const { return files_.empty() && directories_.empty(); }
  // The names of the files there, in order.
  std::vector<std::string> names() const;
  // The content of an existing file.
  const std::string& content(const std::string& name) const;
  // How many writes an existing file was given since it was last emptied,
  // failed ones included.
  uint64_t writeCount(const std::string& name) const;

  // Every open of `name` fails with `message`, as when another program holds it.
  void refuseOpen(const std::string& name, std::string message);
  // Writes that would take `name` past `limit` bytes store what fits and fail,
  // as on a full disk. Takes effect at once, on open files too.
  void limitSize(const std::string& name, uint64_t limit);
  // The close of every file of openReplacing that is to replace `name` fails
  // with `message`, as a network file system tells of a full quota.
  void refuseClose(const std::string& name, std::string message);

  // The rules of the real file layers (files_contract_test.cc holds all
  // three to them), on names that are identities: no links, no two
  // spellings of one name. Only the directories made are known as such, and
  // a file is made only in one of them (or in "."); put() asks for none.
  Status open(std::string_view name, Mode mode, std::unique_ptr<File>* file) override;
  Status lookUp(std::string_view name, std::optional<FoundFile>* found) override;
  Status makeDirectory(std::string_view name) override;
  Status remove(std::string_view name) override;
  // Lists a directory made, or one that put() files are in.
  Status listDirectory(std::string_view name, std::vector<std::string>* names) override;
  // A file under a temporary name until it is given its own; its refusals
  // and a directory of its name fail the open, as they would the rename.
  // Nothing is ever lost here, so syncs only check their file or directory.
  // A temporary file is held, and kept from the cleaner, while its File
  // lives: as long as its writer does.
  Status openReplacing(std::string_view name, bool durable,
                       std::unique_ptr<ReplacingFile>* file) override;
  Status syncDirectory(std::string_view name) override;
  Status claimTemporaries(std::string_view name) override;
  Status releaseTemporaries(std::string_view name, bool cleaning) override;
  bool isDirectory(const std::string& name) const { return directories_.count(name) != 0; }

 private:
  friend class MemoryFile;
  // Whether a file can be made in `path`: a directory made, "." or "".
  bool holdsDirectory(std::string_view path) const;
  // Gives the file `from` the name `to`, in place of any file of that name.
  void rename(const std::string& from, const std::string& to);
  // Removes the temporary files in `path` that no File holds.
  Status removeLeftovers(std::string_view path);

  struct Entry {
    std::string content;
    uint64_t limit = UINT64_MAX;
    uint64_t writes = 0;
  };
  // The entry of `name`, made empty when there is none.
  Entry& entry(const std::string& name);

  std::map<std::string, std::shared_ptr<Entry>> files_;
  std::map<std::string, std::string> refusals_;
  std::map<std::string, std::string> closeRefusals_;
  std::set<std::string> held_;
  std::set<std::string> sharedReaders_;  // never looked at: a shared reader holds nothing
  std::set<std::string> directories_;
  uint64_t temporarySerial_ = 0;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_TESTING_MEMORY_FILES_H_
