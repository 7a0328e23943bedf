/*
 * Keeps a small file system in memory: a map from names to shared entries, a set of made
 * directories and a set of names held by open files. A File opened here writes straight into its
 * entry, so the content is there at once for the other methods. A file of openReplacing writes to
 * an entry under a temporary name, and replace() or placeIfFree() then moves that entry to the
 * real name. Failures chosen beforehand, by name, come back from opening, making a directory,
 * closing or writing past a size limit.
 */
#include "testing/memory_files.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "platform/file_name.h"

namespace fitsfloat {

// A plain file has no owner_ and ends at close(), which frees its name. With an owner_ it must be
// closed well and then named; failing that, its entry is removed. The lock keeps apart two
// threads' positioned calls on one object.
class MemoryFile : public ReplacingFile {
 public:
  // Adds nothing to `held`: the opener puts the name there, and close(), giveName() or discard()
  // takes it out.
  MemoryFile(std::string name, std::shared_ptr<MemoryFiles::Entry> entry,
             std::set<std::string>* held, MemoryFiles* owner = nullptr, std::string target = "")
      : name_(std::move(name)),
        entry_(std::move(entry)),
        held_(held),
        owner_(owner),
        target_(std::move(target)) {}
  ~MemoryFile() override {
    if (open_) (void)close();
    discard();
  }

  // Positioned reads and writes may come from two threads at once, as from
  // the output writer's workers.
  Status readAt(uint64_t offset, char* buffer, size_t n, size_t* got) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *got = 0;
    if (!open_) return Status::Error("Bad file descriptor");
    const std::string& content = entry_->content;
    if (offset < content.size()) {
      *got = static_cast<size_t>(std::min<uint64_t>(n, content.size() - offset));
      std::memcpy(buffer, content.data() + offset, *got);
    }
    return Status::OK();
  }

  Status write(std::string_view data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return Status::Error("Bad file descriptor");
    // Counted before storing, so a write that finds no room counts too.
    ++entry_->writes;
    size_t stored = store(position_, data);
    // Moves by what was stored, even on failure: with a limit of 10, 5 bytes at position 8 store
    // 2, report no space and leave the position at 10.
    position_ += stored;
    return stored == data.size() ? Status::OK() : Status::Error("No space left on device");
  }

  Status writeAt(uint64_t offset, std::string_view data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return Status::Error("Bad file descriptor");
    ++entry_->writes;
    size_t stored = store(offset, data);
    return stored == data.size() ? Status::OK() : Status::Error("No space left on device");
  }

  Status size(uint64_t* bytes) override {
    *bytes = entry_->content.size();
    return open_ ? Status::OK() : Status::Error("Bad file descriptor");
  }

  Status sync() override { return open_ ? Status::OK() : Status::Error("Bad file descriptor"); }

  // A file of openReplacing stays held, under its temporary name, until it
  // is given its own.
  Status close() override {
    if (!open_) return Status::Error("Bad file descriptor");
    open_ = false;
    if (owner_ == nullptr) {
      // A shared reader was given a set its name was never put in, so this leaves a writer's hold
      // on the same name alone.
      held_->erase(name_);
      return Status::OK();
    }
    // Refusals of close are looked up by the final name, so they reach files of openReplacing
    // alone. The file counts as closed even so, and its temporary entry goes.
    if (auto refusal = owner_->closeRefusals_.find(target_);
        refusal != owner_->closeRefusals_.end()) {
      discard();
      return Status::Error(refusal->second);
    }
    closedWell_ = true;
    return Status::OK();
  }

  Status replace() override {
    if (!readyToName()) return Status::Error("Bad file descriptor");
    if (owner_->isDirectory(target_)) {
      discard();
      return Status::Error("Is a directory");
    }
    giveName();
    return Status::OK();
  }

  Status placeIfFree(bool* placed) override {
    *placed = false;
    if (!readyToName()) return Status::Error("Bad file descriptor");
    if (owner_->exists(target_) || owner_->isDirectory(target_)) {
      discard();
      return Status::OK();
    }
    giveName();
    *placed = true;
    return Status::OK();
  }

  Status truncate(uint64_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return Status::Error("Bad file descriptor");
    std::string& content = entry_->content;
    // Growth alone is held to the limit, so a file already over it can still be cut shorter.
    if (length > content.size() && length > entry_->limit) {
      return Status::Error("No space left on device");
    }
    content.resize(static_cast<size_t>(length), '\0');
    return Status::OK();
  }

 private:
  // gone_ makes naming a one-time act: a second rename would ask files_.at() for a temporary name
  // that is no longer there, and throw.
  bool readyToName() const { return owner_ != nullptr && closedWell_ && !gone_; }

  void giveName() {
    held_->erase(name_);
    owner_->rename(name_, target_);
    gone_ = true;
  }

  // Removes a file of openReplacing that has not got its name.
  void discard() {
    if (owner_ == nullptr || gone_) return;
    held_->erase(name_);
    owner_->files_.erase(name_);
    gone_ = true;
  }

  // Stores what fits below the size limit; returns how much that is.
  size_t store(uint64_t offset, std::string_view data) {
    std::string& content = entry_->content;
    // The test keeps the subtraction from wrapping when the offset lies past the limit. With a
    // limit of 10, offset 8 leaves room for 2.
    uint64_t room = offset < entry_->limit ? entry_->limit - offset : 0;
    auto stored = static_cast<size_t>(std::min<uint64_t>(room, data.size()));
    // Returns before the resize, so a write with no room does not stretch the file with zeros.
    if (stored == 0) return 0;
    if (content.size() < offset + stored) content.resize(offset + stored, '\0');
    content.replace(offset, stored, data.substr(0, stored));
    return stored;
  }

  std::string name_;
  // Shared with the name, and kept when the name goes to another file.
  std::shared_ptr<MemoryFiles::Entry> entry_;
  std::set<std::string>* held_;
  MemoryFiles* owner_;  // for a file of openReplacing: where it gets its name
  std::string target_;  // that name
  uint64_t position_ = 0;
  bool open_ = true;
  bool closedWell_ = false;  // a file of openReplacing, closed and not yet named
  bool gone_ = false;        // named, or removed
  std::mutex mutex_;
};

MemoryFiles::Entry& MemoryFiles::entry(const std::string& name) {
  std::shared_ptr<Entry>& entry = files_[name];
  if (!entry) entry = std::make_shared<Entry>();
  return *entry;
}

void MemoryFiles::put(const std::string& name, std::string content) {
  // Keeps an entry already there, with its size limit and write count, and a file open on it sees
  // the new content.
  entry(name).content = std::move(content);
}

std::vector<std::string> MemoryFiles::names() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : files_) names.push_back(name);
  return names;
}

// The name must exist, or at() throws. The reference holds as long as the entry does: removing or
// replacing the file can end it.
const std::string& MemoryFiles::content(const std::string& name) const {
  return files_.at(name)->content;
}

uint64_t MemoryFiles::writeCount(const std::string& name) const { return files_.at(name)->writes; }

// Checked by open(), makeDirectory() and openReplacing(), against the name as usableFileName()
// gives it; lookUp() and remove() pass it by.
void MemoryFiles::refuseOpen(const std::string& name, std::string message) {
  refusals_[name] = std::move(message);
}

// Makes the file if it is missing. The limit stays with the entry, so a file renamed onto this
// name brings its own.
void MemoryFiles::limitSize(const std::string& name, uint64_t limit) { entry(name).limit = limit; }

void MemoryFiles::refuseClose(const std::string& name, std::string message) {
  closeRefusals_[name] = std::move(message);
}

bool MemoryFiles::holdsDirectory(std::string_view path) const {
  // The current directory and the root are always there.
  return path.empty() || path == "." || isDirectory(std::string(path));
}

Status MemoryFiles::open(std::string_view name, Mode mode, std::unique_ptr<File>* file) {
  file->reset();
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  if (auto refusal = refusals_.find(path); refusal != refusals_.end()) {
    return Status::Error(refusal->second);
  }
  if (isDirectory(path)) return Status::Error("Is a directory");
  if (mode != Mode::kWriteEmptied && !exists(path)) {
    return Status::Error("No such file or directory");
  }
  // A shared reader is held by nobody.
  if (mode == Mode::kReadShared) {
    *file = std::make_unique<MemoryFile>(path, files_[path], &sharedReaders_);
    return Status::OK();
  }
  // A file is made only in a directory that is there.
  if (!exists(path) && !holdsDirectory(parentOf(path))) {
    return Status::Error("No such file or directory");
  }
  // Tested before the content is cleared, so a refused open leaves the holder's data alone.
  if (held_.count(path) != 0) return Status::Error("the file is already open in this run");
  Entry& made = entry(path);
  if (mode == Mode::kWriteEmptied) {
    made.content.clear();
    made.writes = 0;
  }
  held_.insert(path);
  *file = std::make_unique<MemoryFile>(path, files_[path], &held_);
  return Status::OK();
}

Status MemoryFiles::lookUp(std::string_view name, std::optional<FoundFile>* found) {
  found->reset();
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  // "out/" names the directory "out", never a file.
  const bool directoryOnly = path.size() > 1 && path.back() == '/';
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const bool file = exists(path) && !directoryOnly;
  // A name that leads nowhere is no failure: OK, with *found empty. The identity is made from the
  // path, so it stays with the name when another entry moves there.
  if (!file && !isDirectory(path)) return Status::OK();
  *found =
      FoundFile{FileIdentity{0, std::hash<std::string>{}(path)}, file ? content(path).size() : 0};
  return Status::OK();
}

Status MemoryFiles::makeDirectory(std::string_view name) {
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  // "out/" is the directory "out", as on a disk.
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (exists(path)) return Status::Error("Not a directory");
  if (auto refusal = refusals_.find(path); refusal != refusals_.end()) {
    return Status::Error(refusal->second);
  }
  // Its parents first, as mkdir -p makes them.
  if (const std::string_view parent = parentOf(path); !holdsDirectory(parent)) {
    // Climbs by recursion until a directory is there: for "a/b/c" it makes "a", then "a/b". The
    // tests above run on the way up, before the first insert, so a failed call makes no directory.
    Status made = makeDirectory(parent);
    if (!made.ok()) return made;
  }
  directories_.insert(path);
  return Status::OK();
}

Status MemoryFiles::remove(std::string_view name) {
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  if (!exists(path)) {
    return Status::Error(isDirectory(path) ? "Is a directory" : "No such file or directory");
  }
  // An open file's entry is where its writes go: it must outlive the file.
  if (held_.count(path) != 0) return Status::Error("Device or resource busy");
  files_.erase(path);
  return Status::OK();
}

void MemoryFiles::rename(const std::string& from, const std::string& to) {
  // The open files of the entry still reach it, and those of the file that
  // had the name keep theirs.
  std::shared_ptr<Entry> moved = files_.at(from);
  // Erased before the new name is set, so a rename onto itself keeps the entry.
  files_.erase(from);
  files_[to] = std::move(moved);
}

Status MemoryFiles::listDirectory(std::string_view name, std::vector<std::string>* names) {
  names->clear();
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == ".") path.clear();
  // The names right below `path` of every file and directory under it: a
  // folder of put() files is there as on a disk, made or not.
  std::set<std::string> below;
  // Climbs from an entry to the name just below `path`: for "a" and "a/b/c" it goes up to "a/b"
  // and takes "b". The set joins the many entries of one folder into one name.
  auto take = [&](std::string entry) {
    for (;;) {
      const std::string parent(parentOf(entry));
      // Asked before the empty-parent test, because for the current directory `path` is empty too.
      if (parent == path) {
        below.insert(std::string(baseNameOf(entry)));
        return;
      }
      if (parent.empty()) return;
      entry = parent;
    }
  };
  for (const auto& [entry, content] : files_) take(entry);
  for (const std::string& directory : directories_) take(directory);
  if (below.empty() && !holdsDirectory(path)) return Status::Error("No such file or directory");
  names->assign(below.begin(), below.end());
  return Status::OK();
}

// Opens a new entry under a temporary name, and leaves the target as it is until the file is
// named. `durable` changes nothing here, since an entry has no separate synced state.
Status MemoryFiles::openReplacing(std::string_view name, bool /*durable*/,
                                  std::unique_ptr<ReplacingFile>* file) {
  file->reset();
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  if (auto refusal = refusals_.find(path); refusal != refusals_.end()) {
    return Status::Error(refusal->second);
  }
  if (isDirectory(path)) return Status::Error("Is a directory");
  // Made again where it is missing, as the system's layer makes it.
  if (!holdsDirectory(parentOf(path))) {
    Status made = makeDirectory(parentOf(path));
    if (!made.ok()) return made;
  }
  std::string temporary;
  do {
    temporary = temporaryNameFor(path, "0", temporarySerial_++);
  } while (exists(temporary));
  (void)entry(temporary);
  // The hold is what keeps removeLeftovers() from taking the file while it is being written.
  held_.insert(temporary);
  *file = std::make_unique<MemoryFile>(temporary, files_[temporary], &held_, this, path);
  return Status::OK();
}

Status MemoryFiles::syncDirectory(std::string_view name) {
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  return holdsDirectory(path) ? Status::OK() : Status::Error("No such file or directory");
}

Status MemoryFiles::claimTemporaries(std::string_view name) { return removeLeftovers(name); }

Status MemoryFiles::releaseTemporaries(std::string_view name, bool cleaning) {
  return cleaning ? removeLeftovers(name) : Status::OK();
}

Status MemoryFiles::removeLeftovers(std::string_view name) {
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  for (auto it = files_.begin(); it != files_.end();) {
    const std::string_view parent = parentOf(it->first);
    // A bare name has an empty parent, which stands for "." as well.
    const bool inside = parent == path || (parent.empty() && (path == "." || path.empty()));
    const bool leftover = inside && isTemporaryName(it->first) && held_.count(it->first) == 0;
    // erase() gives the next iterator; the erased one can no longer be stepped from.
    it = leftover ? files_.erase(it) : std::next(it);
  }
  return Status::OK();
}

}  // namespace fitsfloat
