#include "batch/replacing_conversion.h"

#include <memory>
#include <optional>
#include <string>

#include "platform/file_name.h"

namespace fitsfloat {
namespace {

// The files of one conversion: its output and its log are opened through
// openReplacing, everything else as the worker's files open it.
class ReplacingFiles : public Files {
 public:
  ReplacingFiles(Files& files, const BatchItem& item, bool durable)
      : files_(files), item_(item), durable_(durable) {}

  Status open(std::string_view name, Mode mode, std::unique_ptr<File>* file) override {
    if (mode == Mode::kWriteEmptied && (name == item_.output || name == item_.log)) {
      return files_.openReplacing(name, durable_, file);
    }
    return files_.open(name, mode, file);
  }
  Status lookUp(std::string_view name, std::optional<FoundFile>* found) override {
    return files_.lookUp(name, found);
  }
  Status makeDirectory(std::string_view name) override { return files_.makeDirectory(name); }
  Status remove(std::string_view name) override { return files_.remove(name); }
  Status openReplacing(std::string_view name, bool durable, std::unique_ptr<File>* file) override {
    return files_.openReplacing(name, durable, file);
  }
  Status syncDirectory(std::string_view name) override { return files_.syncDirectory(name); }
  Status removeLeftovers(std::string_view name) override { return files_.removeLeftovers(name); }

 private:
  Files& files_;
  const BatchItem& item_;
  bool durable_;
};

}  // namespace

std::string directoryOf(std::string_view path) {
  const std::string_view parent = parentOf(path);
  if (!parent.empty()) return std::string(parent);
  return !path.empty() && isPathSeparator(path.front()) ? std::string(path.substr(0, 1)) : ".";
}

int convertReplacing(Files& files, const BatchItem& item, bool durable, const ReportLine& report) {
  // Most often there is none. An empty file takes its place, which no one
  // takes for a finished log: replaced rather than removed, since a removal
  // can reach through a link (wine's does) where a rename never does. One
  // that cannot be replaced (a directory of its name) is replaced, or not,
  // by the new log, as it would be anyway.
  std::optional<FoundFile> earlier;
  std::unique_ptr<File> emptied;
  if (files.lookUp(item.log, &earlier).ok() && earlier &&
      files.openReplacing(item.log, durable, &emptied).ok()) {
    (void)emptied->close();
  }
  ReplacingFiles replacing(files, item, durable);
  return convertFile(replacing, {item.input, item.output, item.log}, report);
}

}  // namespace fitsfloat
