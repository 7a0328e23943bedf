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

class CrashFile : public File {
 public:
  CrashFile(CrashFiles& files, CrashFiles::NodePtr node, std::string name, bool durable,
            std::string target)
      : files_(files),
        node_(std::move(node)),
        name_(std::move(name)),
        durable_(durable),
        target_(std::move(target)) {
    node_->held = true;
  }
  ~CrashFile() override { close(); }

  Status readAt(uint64_t offset, char* buffer, size_t n, size_t* got) override {
    std::lock_guard<std::mutex> lock(files_.mutex_);
    *got = 0;
    if (!open_) return Status::Error("Bad file descriptor");
    if (!files_.step()) return down();
    const std::string& content = node_->content;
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

  Status close() override {
    std::lock_guard<std::mutex> lock(files_.mutex_);
    if (!open_) return Status::Error("Bad file descriptor");
    open_ = false;
    node_->held = false;
    return files_.closeFile(*this);
  }

 private:
  friend class CrashFiles;

  Status store(uint64_t offset, std::string_view data) {
    if (!open_) return Status::Error("Bad file descriptor");
    if (!files_.step()) return down();
    std::string& content = node_->content;
    if (content.size() < offset + data.size()) content.resize(offset + data.size(), '\0');
    content.replace(offset, data.size(), data);
    return Status::OK();
  }

  CrashFiles& files_;
  CrashFiles::NodePtr node_;
  std::string name_;    // its name when opened
  bool durable_;        // for a file of openReplacing
  std::string target_;  // the name it gets; empty for other files
  uint64_t position_ = 0;
  bool open_ = true;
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
  crashAt_ = UINT64_MAX;
}

void CrashFiles::restartAfterSyncingAll() {
  {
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

bool CrashFiles::step() {
  if (operations_ + 1 >= crashAt_) return false;
  ++operations_;
  return true;
}

void CrashFiles::syncNames(const std::string& directory) {
  std::vector<Change> left;
  for (Change& pending : pending_) {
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

Status CrashFiles::closeFile(CrashFile& file) {
  if (file.target_.empty()) return Status::OK();
  // As the system's file layer gives a temporary file its name.
  auto gone = [&] {
    // The temporary is removed, as the real layers do, if the machine is
    // still up to do it.
    if (step()) change({{file.name_, nullptr}});
    return down();
  };
  if (file.durable_) {
    if (!step()) return gone();
    file.node_->synced = file.node_->content;
  }
  if (!step()) return gone();
  change({{file.target_, file.node_}, {file.name_, nullptr}});
  if (file.durable_) {
    if (!step()) return down();
    syncNames(directoryPart(file.target_));
  }
  return Status::OK();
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
    if (mode == Mode::kReadExisting) return Status::Error("No such file or directory");
    if (!hasDirectoryOf(path)) return Status::Error("No such file or directory");
    change({{path, std::make_shared<Node>()}});
    found = names_.find(path);
  }
  if (found->second->held) return Status::Error("the file is already open in this run");
  if (mode == Mode::kWriteEmptied) found->second->content.clear();
  *file = std::make_unique<CrashFile>(*this, found->second, path, false, "");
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

Status CrashFiles::openReplacing(std::string_view name, bool durable, std::unique_ptr<File>* file) {
  std::lock_guard<std::mutex> lock(mutex_);
  file->reset();
  std::string path;
  Status entered = begin(name, &path);
  if (!entered.ok()) return entered;
  if (!hasDirectoryOf(path)) return Status::Error("No such file or directory");
  std::string temporary;
  do {
    temporary = temporaryNameFor(path, 0, temporarySerial_++);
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

Status CrashFiles::removeLeftovers(std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string path;
  Status entered = begin(name, &path);
  if (!entered.ok()) return entered;
  path = withoutTrailingSlashes(path);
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
