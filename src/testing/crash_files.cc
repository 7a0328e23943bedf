/*
 * Keeps two maps from names to shared nodes, one as the running system sees them and one as the
 * disk has them, with a queue of the changes between the two. An operation takes the one mutex,
 * asks step() whether the machine is still up, then alters a node's content or hands a change of
 * names to change(). CrashFile works on its node directly, and its sync() copies the content to
 * the synced content, while syncNames() moves changes from the queue to the disk's map. restart()
 * builds both maps anew from the disk's map and a random part of the queue.
 */
#include "testing/crash_files.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/file_name.h"

namespace fitsfloat {
namespace {

Status down() { return Status::Error("Input/output error"); }

// The directory of `path` as syncDirectory is given it.
std::string directoryPart(const std::string& path) {
  const std::string_view parent = parentOf(path);
  return parent.empty() ? "." : std::string(parent);
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

// A plain file is finished at close(). A file of openReplacing goes on from a good close() to
// replace() or placeIfFree(), and otherwise ends in discard(). The private helpers, save
// giveName(), expect the CrashFiles mutex to be held.
class CrashFile : public ReplacingFile {
 public:
  // `target` is the name a file of openReplacing gets, empty for any
  // other; a `shared` reader holds nothing.
  CrashFile(CrashFiles& files, CrashFiles::NodePtr node, std::string name, bool durable,
            std::string target, bool shared = false)
      : files_(files),
        node_(std::move(node)),
        name_(std::move(name)),
        durable_(durable),
        target_(std::move(target)),
        holds_(!shared) {
    // open() and openReplacing() make the file with the mutex already held, so taking the lock
    // here would deadlock.
    if (holds_) node_->held = true;
  }
  ~CrashFile() override {
    std::lock_guard<std::mutex> lock(files_.mutex_);
    open_ = false;
    discard();
    release();
  }

  Status readAt(uint64_t offset, char* buffer, size_t n, size_t* got) override {
    std::lock_guard<std::mutex> lock(files_.mutex_);
    *got = 0;
    if (!open_) return Status::Error("Bad file descriptor");
    if (!files_.step()) return down();
    const std::string& content = node_->content;
    // Reading at or past the end is no error: it gives OK with *got 0. With 10 bytes of content,
    // offset 8 and n 4 give 2 bytes.
    if (offset < content.size()) {
      *got = static_cast<size_t>(std::min<uint64_t>(n, content.size() - offset));
      std::memcpy(buffer, content.data() + offset, *got);
    }
    return Status::OK();
  }

  Status write(std::string_view data) override {
    std::lock_guard<std::mutex> lock(files_.mutex_);
    Status stored = store(position_, data);
    if (stored.ok()) position_ += data.size();
    return stored;
  }

  Status writeAt(uint64_t offset, std::string_view data) override {
    std::lock_guard<std::mutex> lock(files_.mutex_);
    return store(offset, data);
  }

  Status size(uint64_t* bytes) override {
    std::lock_guard<std::mutex> lock(files_.mutex_);
    *bytes = 0;
    if (!open_) return Status::Error("Bad file descriptor");
    if (!files_.step()) return down();
    *bytes = node_->content.size();
    return Status::OK();
  }

  Status sync() override {
    std::lock_guard<std::mutex> lock(files_.mutex_);
    if (!open_) return Status::Error("Bad file descriptor");
    if (!files_.step()) return down();
    node_->synced = node_->content;
    return Status::OK();
  }

  // A file of openReplacing is synced when durable, and stays held.
  Status close() override {
    std::lock_guard<std::mutex> lock(files_.mutex_);
    if (!open_) return Status::Error("Bad file descriptor");
    open_ = false;
    // A plain file's close is no operation and syncs nothing: what was written since the last
    // sync() is still lost in a crash.
    if (target_.empty()) {
      release();
      return Status::OK();
    }
    if (durable_) {
      if (!files_.step()) {
        discard();
        return down();
      }
      node_->synced = node_->content;
    }
    closedWell_ = true;
    return Status::OK();
  }

  Status replace() override {
    bool placed = false;
    return giveName(true, &placed);
  }

  Status placeIfFree(bool* placed) override { return giveName(false, placed); }

 private:
  friend class CrashFiles;

  Status store(uint64_t offset, std::string_view data) {
    if (!open_) return Status::Error("Bad file descriptor");
    if (!files_.step()) return down();
    std::string& content = node_->content;
    // Bytes between the old end and the offset become zero: with 3 bytes of content, 2 bytes at
    // offset 5 give 7, of which bytes 3 and 4 are zero.
    if (content.size() < offset + data.size()) content.resize(offset + data.size(), '\0');
    content.replace(offset, data.size(), data);
    return Status::OK();
  }

  // As the system's file layer gives a temporary file its name: a rename
  // that replaces, or a link only where the name is free and the removal of
  // the temporary name, one step each; then, when durable, the directory's
  // sync.
  Status giveName(bool replacing, bool* placed) {
    std::lock_guard<std::mutex> lock(files_.mutex_);
    *placed = false;
    // Needs a good close() first, and gets one try: whatever comes after this test sets gone_,
    // which refuses the next call.
    if (target_.empty() || !closedWell_ || gone_) return Status::Error("Bad file descriptor");
    if (!files_.step()) {
      discard();
      return down();
    }
    if (replacing) {
      files_.change({{target_, node_}, {name_, nullptr}});
    } else if (files_.names_.count(target_) != 0) {
      discard();
      return Status::OK();
    } else {
      files_.change({{target_, node_}});
      // Going down here leaves both names on the node. The error comes with *placed false, though
      // the new name may still survive the restart.
      if (!files_.step()) {
        gone_ = true;
        release();
        return down();
      }
      files_.change({{name_, nullptr}});
    }
    *placed = true;
    gone_ = true;
    release();
    if (durable_) {
      // The name is given already, so an error here comes with *placed true: the running system
      // sees the file, but its change still waits in the queue.
      if (!files_.step()) return down();
      files_.syncNames(directoryPart(target_));
    }
    return Status::OK();
  }

  // A file of openReplacing that will not get its name: removed, as the
  // real layers remove it, if the machine is still up to do it.
  void discard() {
    if (target_.empty() || gone_) return;
    // Set before the step so that a second call does nothing, even when the machine is down and
    // the temporary name stays behind for removeLeftovers().
    gone_ = true;
    if (files_.step()) files_.change({{name_, nullptr}});
    release();
  }

  // Runs again when a closed file is destroyed. By then another File may hold the node, and holds_
  // keeps this one from clearing that mark.
  void release() {
    if (holds_) node_->held = false;
    holds_ = false;
  }

  // Must outlive this file: the destructor locks its mutex and may change its names.
  CrashFiles& files_;
  CrashFiles::NodePtr node_;
  std::string name_;    // its name when opened
  bool durable_;        // for a file of openReplacing
  std::string target_;  // the name it gets; empty for other files
  bool holds_;          // whether the node is held through this file
  uint64_t position_ = 0;
  bool open_ = true;
  bool closedWell_ = false;  // a file of openReplacing, closed, not yet named
  bool gone_ = false;        // a file of openReplacing, named or removed
};

void CrashFiles::put(const std::string& name, std::string content) {
  auto node = std::make_shared<Node>();
  node->content = node->synced = std::move(content);
  names_[name] = durable_[name] = node;
}

std::map<std::string, std::string> CrashFiles::contents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<std::string, std::string> contents;
  for (const auto& [name, node] : names_) contents[name] = node->content;
  return contents;
}

// Starts from the disk's names and replays the surviving changes over them. With "make t" and
// "rename t to f" queued, losing the first and keeping the second still gives f, with its synced
// content, because a change carries its node.
void CrashFiles::restart() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [name, node] : names_) node->content = node->synced;
  for (const auto& [name, node] : durable_) node->content = node->synced;
  std::map<std::string, NodePtr> names = durable_;
  std::bernoulli_distribution survives(0.5);
  for (const Change& change : pending_) {
    if (!survives(random_)) continue;
    for (const auto& [name, node] : change) {
      if (node) {
        node->content = node->synced;
        names[name] = node;
      } else {
        names.erase(name);
      }
    }
  }
  names_ = durable_ = names;
  pending_.clear();
  for (const auto& [name, node] : names_) node->held = false;
  // operations_ runs on, so a later crashBefore() counts from the first operation of all, not from
  // this restart.
  crashAt_ = UINT64_MAX;
}

void CrashFiles::restartAfterSyncingAll() {
  {
    // The inner block frees the mutex, which restart() takes itself. With the queue empty and the
    // contents synced, restart() then loses nothing.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [name, node] : names_) node->synced = node->content;
    durable_ = names_;
    pending_.clear();
  }
  restart();
}

Status CrashFiles::begin(std::string_view name, std::string* path) {
  Status usable = usableFileName(name, path);
  if (!usable.ok()) return usable;
  return step() ? Status::OK() : down();
}

bool CrashFiles::hasDirectoryOf(const std::string& path) const {
  const std::string directory = directoryPart(path);
  return directory == "." || directories_.count(directory) != 0;
}

// crashBefore(3) lets operations 1 and 2 through; the third finds 2 + 1 >= 3 and fails. A failure
// does not raise the count, so the machine stays down until restart() or a new crashBefore().
bool CrashFiles::step() {
  if (operations_ + 1 >= crashAt_) return false;
  ++operations_;
  return true;
}

void CrashFiles::syncNames(const std::string& directory) {
  std::vector<Change> left;
  for (Change& pending : pending_) {
    // One name in the directory is enough to take the whole change, so a rename is not split
    // between disk and queue.
    const bool inside = std::any_of(pending.begin(), pending.end(), [&](const auto& named) {
      return directoryPart(named.first) == directory;
    });
    if (!inside) {
      left.push_back(std::move(pending));
      continue;
    }
    for (const auto& [name, node] : pending) {
      if (node) {
        durable_[name] = node;
      } else {
        durable_.erase(name);
      }
    }
  }
  pending_ = std::move(left);
}

void CrashFiles::change(Change change) {
  for (const auto& [name, node] : change) {
    if (node) {
      names_[name] = node;
    } else {
      names_.erase(name);
    }
  }
  pending_.push_back(std::move(change));
}

Status CrashFiles::open(std::string_view name, Mode mode, std::unique_ptr<File>* file) {
  std::lock_guard<std::mutex> lock(mutex_);
  file->reset();
  std::string path;
  Status entered = begin(name, &path);
  if (!entered.ok()) return entered;
  if (directories_.count(path) != 0) return Status::Error("Is a directory");
  auto found = names_.find(path);
  if (found == names_.end()) {
    if (mode != Mode::kWriteEmptied) return Status::Error("No such file or directory");
    if (!hasDirectoryOf(path)) return Status::Error("No such file or directory");
    // The new name is queued, not yet on the disk: without syncDirectory() it may go in a crash
    // even if the file's content was synced.
    change({{path, std::make_shared<Node>()}});
    found = names_.find(path);
  }
  const bool shared = mode == Mode::kReadShared;
  if (found->second->held && !shared) {
    return Status::Error("the file is already open in this run");
  }
  // Comes after the test for a holder, so that a refused open leaves the content alone. The synced
  // copy stays, so a crash can bring the old bytes back.
  if (mode == Mode::kWriteEmptied) found->second->content.clear();
  *file = std::make_unique<CrashFile>(*this, found->second, path, false, "", shared);
  return Status::OK();
}

Status CrashFiles::lookUp(std::string_view name, std::optional<FoundFile>* found) {
  std::lock_guard<std::mutex> lock(mutex_);
  found->reset();
  std::string path;
  Status entered = begin(name, &path);
  if (!entered.ok()) return entered;
  path = withoutTrailingSlashes(path);
  if (directories_.count(path) != 0) {
    *found = FoundFile{FileIdentity{1, std::hash<std::string>{}(path)}, 0};
  } else if (auto named = names_.find(path); named != names_.end()) {
    // The node's address stays the same through a rename, so the identity follows the file and not
    // the name. Directories have 1 as the first number, which keeps the two kinds apart.
    const auto address = reinterpret_cast<uintptr_t>(named->second.get());
    *found = FoundFile{FileIdentity{0, address}, named->second->content.size()};
  }
  return Status::OK();
}

Status CrashFiles::makeDirectory(std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string path;
  Status entered = begin(name, &path);
  if (!entered.ok()) return entered;
  path = withoutTrailingSlashes(path);
  if (names_.count(path) != 0) return Status::Error("Not a directory");
  directories_.insert(path);
  return Status::OK();
}

Status CrashFiles::remove(std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string path;
  Status entered = begin(name, &path);
  if (!entered.ok()) return entered;
  if (names_.count(path) == 0) return Status::Error("No such file or directory");
  change({{path, nullptr}});
  return Status::OK();
}

Status CrashFiles::listDirectory(std::string_view name, std::vector<std::string>* names) {
  std::lock_guard<std::mutex> lock(mutex_);
  names->clear();
  std::string path;
  Status entered = begin(name, &path);
  if (!entered.ok()) return entered;
  path = withoutTrailingSlashes(path);
  if (path != "." && directories_.count(path) == 0)
    return Status::Error("No such file or directory");
  for (const auto& [named, node] : names_) {
    if (directoryPart(named) == path) names->emplace_back(baseNameOf(named));
  }
  for (const std::string& directory : directories_) {
    if (directoryPart(directory) == path) names->emplace_back(baseNameOf(directory));
  }
  return Status::OK();
}

Status CrashFiles::openReplacing(std::string_view name, bool durable,
                                 std::unique_ptr<ReplacingFile>* file) {
  std::lock_guard<std::mutex> lock(mutex_);
  file->reset();
  std::string path;
  Status entered = begin(name, &path);
  if (!entered.ok()) return entered;
  // Made again where missing, as the system's layer makes it.
  if (!hasDirectoryOf(path)) directories_.insert(directoryPart(path));
  std::string temporary;
  do {
    // The serial runs on through restart(), and the loop passes over names left behind by earlier
    // writers.
    temporary = temporaryNameFor(path, "0", temporarySerial_++);
  } while (names_.count(temporary) != 0);
  auto node = std::make_shared<Node>();
  change({{temporary, node}});
  *file = std::make_unique<CrashFile>(*this, node, temporary, durable, path);
  return Status::OK();
}

Status CrashFiles::syncDirectory(std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string path;
  Status entered = begin(name, &path);
  if (!entered.ok()) return entered;
  syncNames(withoutTrailingSlashes(path));
  return Status::OK();
}

Status CrashFiles::claimTemporaries(std::string_view name) { return removeLeftovers(name); }

Status CrashFiles::releaseTemporaries(std::string_view name, bool cleaning) {
  return cleaning ? removeLeftovers(name) : Status::OK();
}

Status CrashFiles::removeLeftovers(std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string path;
  Status entered = begin(name, &path);
  if (!entered.ok()) return entered;
  path = withoutTrailingSlashes(path);
  // Gathered first, because change() erases from names_, which the loop above it is still walking.
  // The whole sweep is one operation, yet each removal is a change of its own that a crash may
  // undo alone.
  std::vector<std::string> leftovers;
  for (const auto& [named, node] : names_) {
    if (directoryPart(named) == path && isTemporaryName(named) && !node->held) {
      leftovers.push_back(named);
    }
  }
  for (const std::string& leftover : leftovers) change({{leftover, nullptr}});
  return Status::OK();
}

}  // namespace fitsfloat
