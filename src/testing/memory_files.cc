#include "testing/memory_files.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "platform/file_name.h"

namespace fitsfloat {

class MemoryFile : public File {
 public:
  MemoryFile(std::string name, MemoryFiles::Entry* entry, std::set<std::string>* held,
             MemoryFiles* owner = nullptr, std::string target = "")
      : name_(std::move(name)),
        entry_(*entry),
        held_(held),
        owner_(owner),
        target_(std::move(target)) {}
  ~MemoryFile() override { close(); }

  // Positioned reads and writes may come from two threads at once, as from
  // the output writer's workers.
  Status readAt(uint64_t offset, char* buffer, size_t n, size_t* got) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *got = 0;
    if (!open_) return Status::Error("Bad file descriptor");
    const std::string& content = entry_.content;
    if (offset < content.size()) {
      *got = static_cast<size_t>(std::min<uint64_t>(n, content.size() - offset));
      std::memcpy(buffer, content.data() + offset, *got);
    }
    return Status::OK();
  }

  Status write(std::string_view data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return Status::Error("Bad file descriptor");
    ++entry_.writes;
    size_t stored = store(position_, data);
    position_ += stored;
    return stored == data.size() ? Status::OK() : Status::Error("No space left on device");
  }

  Status writeAt(uint64_t offset, std::string_view data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return Status::Error("Bad file descriptor");
    ++entry_.writes;
    size_t stored = store(offset, data);
    return stored == data.size() ? Status::OK() : Status::Error("No space left on device");
  }

  Status size(uint64_t* bytes) override {
    *bytes = entry_.content.size();
    return open_ ? Status::OK() : Status::Error("Bad file descriptor");
  }

  Status sync() override { return open_ ? Status::OK() : Status::Error("Bad file descriptor"); }

  Status close() override {
    if (!open_) return Status::Error("Bad file descriptor");
    open_ = false;
    held_->erase(name_);
    if (owner_ != nullptr) owner_->rename(name_, target_);
    return Status::OK();
  }

 private:
  // Stores what fits below the size limit; returns how much that is.
  size_t store(uint64_t offset, std::string_view data) {
    std::string& content = entry_.content;
    uint64_t room = offset < entry_.limit ? entry_.limit - offset : 0;
    auto stored = static_cast<size_t>(std::min<uint64_t>(room, data.size()));
    if (stored == 0) return 0;
    if (content.size() < offset + stored) content.resize(offset + stored, '\0');
    content.replace(offset, stored, data.substr(0, stored));
    return stored;
  }

  std::string name_;
  MemoryFiles::Entry& entry_;
  std::set<std::string>* held_;
  MemoryFiles* owner_;  // for a file of openReplacing: where it gets its name
  std::string target_;  // that name
  uint64_t position_ = 0;
  bool open_ = true;
  std::mutex mutex_;
};

void MemoryFiles::put(const std::string& name, std::string content) {
  files_[name].content = std::move(content);
}

std::vector<std::string> MemoryFiles::names() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : files_) names.push_back(name);
  return names;
}

const std::string& MemoryFiles::content(const std::string& name) const {
  return files_.at(name).content;
}

uint64_t MemoryFiles::writeCount(const std::string& name) const { return files_.at(name).writes; }

void MemoryFiles::refuseOpen(const std::string& name, std::string message) {
  refusals_[name] = std::move(message);
}

void MemoryFiles::limitSize(const std::string& name, uint64_t limit) { files_[name].limit = limit; }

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
  if (mode == Mode::kReadExisting && !exists(path)) {
    return Status::Error("No such file or directory");
  }
  // A file is made only in a directory that is there.
  if (!exists(path) && !holdsDirectory(parentOf(path))) {
    return Status::Error("No such file or directory");
  }
  if (held_.count(path) != 0) return Status::Error("the file is already open in this run");
  Entry& entry = files_[path];
  if (mode == Mode::kWriteEmptied) {
    entry.content.clear();
    entry.writes = 0;
  }
  held_.insert(path);
  *file = std::make_unique<MemoryFile>(path, &entry, &held_);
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
  // A map's node keeps its address when it is moved: the open files of the
  // entry still reach it.
  auto node = files_.extract(from);
  node.key() = to;
  files_.erase(to);
  files_.insert(std::move(node));
}

Status MemoryFiles::openReplacing(std::string_view name, bool /*durable*/,
                                  std::unique_ptr<File>* file) {
  file->reset();
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  if (auto refusal = refusals_.find(path); refusal != refusals_.end()) {
    return Status::Error(refusal->second);
  }
  if (isDirectory(path)) return Status::Error("Is a directory");
  if (!holdsDirectory(parentOf(path))) return Status::Error("No such file or directory");
  std::string temporary;
  do {
    temporary = temporaryNameFor(path, 0, temporarySerial_++);
  } while (exists(temporary));
  Entry& entry = files_[temporary];
  held_.insert(temporary);
  *file = std::make_unique<MemoryFile>(temporary, &entry, &held_, this, path);
  return Status::OK();
}

Status MemoryFiles::syncDirectory(std::string_view name) {
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  return holdsDirectory(path) ? Status::OK() : Status::Error("No such file or directory");
}

Status MemoryFiles::removeLeftovers(std::string_view name) {
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  for (auto it = files_.begin(); it != files_.end();) {
    const std::string_view parent = parentOf(it->first);
    const bool inside = parent == path || (parent.empty() && (path == "." || path.empty()));
    const bool leftover = inside && isTemporaryName(it->first) && held_.count(it->first) == 0;
    it = leftover ? files_.erase(it) : std::next(it);
  }
  return Status::OK();
}

}  // namespace fitsfloat
