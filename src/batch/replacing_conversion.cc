#include "batch/replacing_conversion.h"

#include <memory>
#include <optional>
#include <string>

#include "platform/file_name.h"

namespace fitsfloat {
namespace {

// The files of one conversion: its output and its log are opened through
// openReplacing, everything else as the worker's files open it.
class ReplacingFiles : public FilesWrapper {
 public:
  ReplacingFiles(Files& files, const BatchItem& item, bool durable)
      : FilesWrapper(files), item_(item), durable_(durable) {}

  Status open(std::string_view name, Mode mode, std::unique_ptr<File>* file) override {
    if (mode == Mode::kWriteEmptied && (name == item_.output || name == item_.log)) {
      return openReplacing(name, durable_, file);
    }
    return FilesWrapper::open(name, mode, file);
  }

 private:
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
