#include "batch/replacing_conversion.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "batch/finished_conversion.h"
#include "platform/file_name.h"

namespace fitsfloat {
namespace {

std::string quoted(std::string_view name) { return std::string("'").append(name).append("'"); }

// A log kept in memory until its conversion has ended, when it is written
// whole, in one write.
class LogInMemory : public File {
 public:
  explicit LogInMemory(std::string* text) : text_(*text) {}

  Status readAt(uint64_t offset, char* buffer, size_t n, size_t* got) override {
    *got = offset < text_.size() ? std::min<size_t>(n, text_.size() - offset) : 0;
    if (*got > 0) std::memcpy(buffer, text_.data() + offset, *got);
    return Status::OK();
  }
  Status write(std::string_view data) override {
    text_.append(data);
    return Status::OK();
  }
  Status writeAt(uint64_t offset, std::string_view data) override {
    if (text_.size() < offset + data.size()) text_.resize(offset + data.size(), '\0');
    text_.replace(offset, data.size(), data);
    return Status::OK();
  }
  Status size(uint64_t* bytes) override {
    *bytes = text_.size();
    return Status::OK();
  }
  Status close() override { return Status::OK(); }

 private:
  std::string& text_;
};

// The files of one conversion: its input read beside any other reader, its
// output written through openReplacing and kept without its name, its log
// in memory; everything else as the worker's files open it.
class ConversionFiles : public FilesWrapper {
 public:
  ConversionFiles(Files& files, const BatchItem& item, bool durable)
      : FilesWrapper(files), item_(item), durable_(durable) {}

  Status open(std::string_view name, Mode mode, std::unique_ptr<File>* file) override {
    file->reset();
    if (mode == Mode::kWriteEmptied && name == item_.output) {
      output_.reset();
      Status opened = FilesWrapper::openReplacing(name, durable_, &output_);
      if (opened.ok()) *file = std::make_unique<WatchedOutput>(*output_, &outputFailed_);
      outputFailed_ = !opened.ok();
      return opened;
    }
    if (mode == Mode::kWriteEmptied && name == item_.log) {
      log_.clear();
      *file = std::make_unique<LogInMemory>(&log_);
      return Status::OK();
    }
    if (mode == Mode::kReadExisting) mode = Mode::kReadShared;
    return FilesWrapper::open(name, mode, file);
  }

  // The output, closed by the conversion when it ended well; nullptr when
  // it was never opened.
  std::unique_ptr<ReplacingFile> takeOutput() { return std::move(output_); }
  const std::string& log() const { return log_; }
  // Whether opening, writing or closing the output failed.
  bool outputFailed() const { return outputFailed_; }

 private:
  // The output as the conversion writes it, its failures noted.
  class WatchedOutput : public FileWrapper {
   public:
    WatchedOutput(File& output, bool* failed) : FileWrapper(output), failed_(*failed) {}
    Status write(std::string_view data) override { return noted(FileWrapper::write(data)); }
    Status writeAt(uint64_t offset, std::string_view data) override {
      return noted(FileWrapper::writeAt(offset, data));
    }
    Status truncate(uint64_t length) override { return noted(FileWrapper::truncate(length)); }
    Status close() override { return noted(FileWrapper::close()); }

   private:
    Status noted(Status status) {
      failed_ = failed_ || !status.ok();
      return status;
    }
    bool& failed_;
  };

  const BatchItem& item_;
  bool durable_;
  std::unique_ptr<ReplacingFile> output_;
  bool outputFailed_ = false;
  std::string log_;
};

// Whether the file `name` holds exactly `content`.
bool holds(Files& files, const std::string& name, const std::string& content) {
  std::unique_ptr<File> file;
  uint64_t bytes = 0;
  if (!files.open(name, Files::Mode::kReadShared, &file).ok() || !file->size(&bytes).ok() ||
      bytes != content.size()) {
    return false;
  }
  std::string read(content.size(), '\0');
  size_t got = 0;
  return file->readAt(0, read.data(), read.size(), &got).ok() && got == read.size() &&
         read == content;
}

// The log written whole under a temporary name, closed, not yet named.
Status writeLog(Files& files, const BatchItem& item, bool durable, const std::string& log,
                std::unique_ptr<ReplacingFile>* file) {
  Status written = files.openReplacing(item.log, durable, file);
  if (written.ok()) written = (*file)->write(log);
  if (written.ok()) written = (*file)->close();
  if (!written.ok()) file->reset();
  return written;
}

// The names of a conversion that ended well: the output's, then the log's.
// A log of the name from before goes first unless it equals this one, which
// tells of the new output as it told of the old. Fails with the message for
// the user, the earlier files then as they were where it can be told.
Status nameConversion(Files& files, const BatchItem& item, bool durable, ReplacingFile& output,
                      const std::string& log, const std::function<void()>& naming) {
  std::unique_ptr<ReplacingFile> logFile;
  Status written = writeLog(files, item, durable, log, &logFile);
  if (!written.ok()) {
    return Status::Error("cannot write the log " + quoted(item.log) + ": " + written.message());
  }
  const bool earlierLogStays = item.logWasThere && holds(files, item.log, log);
  naming();
  if (item.logWasThere && !earlierLogStays) {
    // Another batch converting the same file may have removed it first, or
    // put its own log there since, which tells of this conversion too.
    for (int tried = 1;; ++tried) {
      Status removed = files.remove(item.log);
      if (removed.ok()) break;
      std::optional<FoundFile> left;
      if (files.lookUp(item.log, &left).ok() && (!left || holds(files, item.log, log))) break;
      if (tried == 3) {
        return Status::Error("cannot replace the log " + quoted(item.log) + ": " +
                             removed.message());
      }
    }
    if (durable) {
      Status synced = files.syncDirectory(directoryOf(item.log));
      if (!synced.ok()) {
        return Status::Error("cannot replace the log " + quoted(item.log) + ": " +
                             synced.message());
      }
    }
  }
  Status named = output.replace();
  if (!named.ok()) {
    return Status::Error("cannot write output file " + quoted(item.output) + ": " +
                         named.message());
  }
  named = logFile->replace();
  if (!named.ok()) {
    return Status::Error("cannot write the log " + quoted(item.log) + ": " + named.message());
  }
  return Status::OK();
}

}  // namespace

int convertReplacing(Files& files, const BatchItem& item, bool durable, const ReportLine& report,
                     const std::function<void()>& naming) {
  ConversionFiles conversion(files, item, durable);
  const int code = convertFile(conversion, {item.input, item.output, item.log}, report);
  std::unique_ptr<ReplacingFile> output = conversion.takeOutput();
  if (code == kExitDone && output != nullptr) {
    Status named = nameConversion(files, item, durable, *output, conversion.log(), naming);
    if (named.ok()) return kExitDone;
    report(LineKind::kError, named.message());
    return kExitFailed;
  }
  output.reset();
  // The failure's own record, which never takes the place of a finished
  // conversion's log: one from before, or one that another batch gives
  // its name meanwhile. A failure of the input is met alike by any batch
  // that converts it, so none can finish it meanwhile: an earlier log that
  // tells of no finished conversion (another failure, or what a machine
  // that went down left of one) is replaced. Where the output could not be
  // written, another batch may finish it: the log then takes a free name
  // only. Losing the log costs nothing that the report does not tell.
  std::unique_ptr<ReplacingFile> logFile;
  if (conversion.log().empty() ||
      !writeLog(files, item, durable, conversion.log(), &logFile).ok()) {
    return kExitFailed;
  }
  if (conversion.outputFailed()) {
    bool placed = false;
    (void)logFile->placeIfFree(&placed);
  } else if (!isFinishedConversion(files, item.output, item.log)) {
    (void)logFile->replace();
  }
  return kExitFailed;
}

}  // namespace fitsfloat
