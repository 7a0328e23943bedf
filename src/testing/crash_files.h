// Files in memory that forget, when the machine "goes down", what a real
// one may forget: a test of a writer crashes it at any operation, brings it
// back up, and checks what the next run sees (LevelDB's fault injection).
//
// The model:
// - Each file is a node that names reach. A node keeps across a crash only
//   the content it had when File::sync() last returned: empty when it was
//   never synced. Emptying a file counts as writing it.
// - Each change of the names (a file made under a name, a rename, a removal,
//   each one step) reaches the disk when a syncDirectory of its directory
//   follows it. At a crash each change not yet synced survives or is
//   undone, at random, independently, the survivors applied in the order
//   they were made. A rename is one change: it never half happens.
// - Directories are made on the disk at once (a run makes its output
//   directory before anything else), and put() files are there from the
//   start.
// - The machine goes down before the operation chosen: it and every one
//   after it fail, changing nothing, until restart().
// - openReplacing writes under a temporary name (as where the file system
//   has no unnamed files); its close syncs when durable, and giving it its
//   name renames (or links where the name is free, and removes the
//   temporary name), then syncs the directory when durable: each a step
//   where it can go down. It makes its directory where missing.
// Exclusive use is only what the cleaner of temporary files needs: a node is
// held while its File is open, and a file of openReplacing until it has its
// name or its File is destroyed, as long as its writer lives. A shared
// reader holds nothing.
#ifndef FITSFLOAT_TESTING_CRASH_FILES_H_
#define FITSFLOAT_TESTING_CRASH_FILES_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace fitsfloat {

class CrashFile;

class CrashFiles : public Files {
 public:
  // `seed` chooses which changes of names survive a crash.
  explicit CrashFiles(uint32_t seed) : random_(seed) {}

  // A file on the disk from the start, synced.
  void put(const std::string& name, std::string content);
  // The files there now, by name, with their content.
  std::map<std::string, std::string> contents() const;

  // The machine goes down before operation `operation` (from 1).
  void crashBefore(uint64_t operation) { crashAt_ = operation; }
  // The operations so far: each call of this class or of its files.
  uint64_t operations() const { return operations_; }
  // Up again, with what the model keeps; it stays up from here on.
  void restart();
  // As though every file and directory had been synced, then restart().
  void restartAfterSyncingAll();

  Status open(std::string_view name, Mode mode, std::unique_ptr<File>* file) override;
  Status lookUp(std::string_view name, std::optional<FoundFile>* found) override;
  Status makeDirectory(std::string_view name) override;
  Status remove(std::string_view name) override;
  Status listDirectory(std::string_view name, std::vector<std::string>* names) override;
  Status openReplacing(std::string_view name, bool durable,
                       std::unique_ptr<ReplacingFile>* file) override;
  Status syncDirectory(std::string_view name) override;
  Status claimTemporaries(std::string_view name) override;
  Status releaseTemporaries(std::string_view name, bool cleaning) override;

 private:
  friend class CrashFile;
  struct Node {
    std::string content;
    std::string synced;
    bool held = false;
  };
  using NodePtr = std::shared_ptr<Node>;
  // Names given their node, or none, in one step.
  using Change = std::vector<std::pair<std::string, NodePtr>>;

  // Counts an operation; false once the machine is down. The lock is held.
  bool step();
  // The start of every operation on a name: the name as the file layer takes
  // it into *path, and the operation counted. Fails with the name's refusal,
  // or as a machine that is down.
  Status begin(std::string_view name, std::string* path);
  // Whether the directory `path` would stand in exists.
  bool hasDirectoryOf(const std::string& path) const;
  void change(Change change);
  // Makes the changes of names in `directory` so far reach the disk.
  void syncNames(const std::string& directory);
  // Removes from `directory` the temporary files that nothing holds.
  Status removeLeftovers(std::string_view directory);

  mutable std::mutex mutex_;
  std::mt19937 random_;
  std::map<std::string, NodePtr> names_;    // as the running system sees them
  std::map<std::string, NodePtr> durable_;  // as the disk has them
  std::vector<Change> pending_;             // not yet synced, in order
  std::set<std::string> directories_;
  uint64_t operations_ = 0;
  uint64_t crashAt_ = UINT64_MAX;
  uint64_t temporarySerial_ = 0;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_TESTING_CRASH_FILES_H_
