#include "run/file_conversion.h"

#include <memory>
#include <string>
#include <string_view>

#include "hdu/hdu_conversion.h"
#include "hdu/hdu_reporter.h"
#include "hdu/hdu_status.h"
#include "hdu/hdu_walk.h"
#include "hdu/input_hdu.h"
#include "input/gzip_file.h"
#include "platform/file_name.h"
#include "run/header_values_log.h"

namespace fitsfloat {
namespace {

using Action = HduStatus::Action;
using Subject = HduStatus::Subject;

const char* verb(Action action) {
  switch (action) {
    case Action::kOpen:
      return "open";
    case Action::kRead:
      return "read";
    case Action::kWrite:
      break;
  }
  return "write";
}

// The entries of the walk and of each HDU's recipe, in the run's log.
class LogReporter : public HduReporter {
 public:
  explicit LogReporter(RunLog& log) : log_(log) {}

  void inputHeader(int64_t index, std::string_view text) override {
    if (index == 0) {
      log_.logInputHeader(text);
    } else {
      log_.logExtensionHeader(index, text);
    }
  }
  void headerValues(const HeaderInfo& info) override { logHeaderValues(log_, info); }
  void samplesRead(int bytesPerSample, int64_t samples) override {
    log_.logSamplesRead(bytesPerSample, samples);
  }
  void outputHeader(int64_t index, std::string_view text) override {
    if (index == 0) {
      log_.logOutputHeader(text);
    } else {
      log_.logOutputExtensionHeader(index, text);
    }
  }
  void paddingLength(int32_t bytes) override { log_.logPaddingLength(bytes); }
  void copiedUnchanged(int64_t bytes) override { log_.logCopiedUnchanged(bytes); }
  void leftOut(int64_t bytes) override { log_.logLeftOut(bytes); }

 private:
  RunLog& log_;
};

// The values that pass from one step of the conversion to the next. Each
// step returns false once the conversion has failed and its failure has been
// reported.
class FileConversion {
 public:
  FileConversion(Files& files, const ConversionNames& names, const ReportLine& report)
      : files_(files), names_(names), report_(report), reporter_(log_) {
    // Created or emptied only once it is known to be ours alone, at the
    // first HDU written.
    output_.open = [this](std::unique_ptr<File>* file) {
      return files_.open(names_.output, Files::Mode::kWriteEmptied, file);
    };
  }

  int run() {
    bool done = openInputAndLog() && convertHdus() && checkInputIntact() && closeOutput();
    return done ? kExitDone : kExitFailed;
  }

 private:
  bool openInputAndLog() {
    // The input is opened first. A log that is the input, by its name or
    // through a link, is then refused as a file already held, before it
    // could be emptied: a log must never cost the input.
    // For reading only, and never created: a mistyped name must not leave an
    // empty file behind.
    Status inputOpened = files_.open(names_.input, Files::Mode::kReadExisting, &input_);
    Status logOpened = log_.openLog(files_, names_.log);
    if (!logOpened.ok()) {
      // The conversion does not depend on the log; the user is told and the
      // run goes on.
      report_(LineKind::kWarning, "cannot open the log " + quotedName(names_.log) + ": " +
                                      logOpened.message() + "; going on without a log");
    }
    log_.logFileNames(names_.input, names_.output);
    if (!inputOpened.ok())
      return fail(HduStatus::Cannot(Subject::kInput, Action::kOpen, inputOpened));
    // From here on everything reads the bytes a gzip-compressed input holds.
    Status unwrapped = decompressIfGzip(&input_);
    if (!unwrapped.ok()) return fail(HduStatus::Cannot(Subject::kInput, Action::kRead, unwrapped));
    return true;
  }

  // The primary, then each extension that follows it, converted or copied
  // at the end of the output, until the input ends or holds no further
  // extension.
  bool convertHdus() {
    HduWalk walk(*input_, reporter_);
    InputHdu hdu;
    for (;;) {
      bool found = false;
      HduStatus status = walk.next(&hdu, &found);
      if (status.ok() && !found) return true;
      if (status.ok()) status = convertHdu(*input_, hdu, reporter_, output_);
      if (!status.ok()) return fail(status, walk.index());
    }
  }

  // Damage in what the conversion did not need to read, such as a compressed
  // input's check value after the last HDU, still makes the input unsound.
  bool checkInputIntact() {
    Status intact = input_->checkIntact(true);
    return intact.ok() || fail(HduStatus::Faulty(Subject::kInput, intact));
  }

  bool closeOutput() {
    Status closed = output_.file->close();
    return closed.ok() || fail(HduStatus::Cannot(Subject::kOutput, Action::kWrite, closed));
  }

  std::string inputFile() const { return "input file " + quotedName(names_.input); }
  // The name of what a failure concerns: the input file, which extension
  // (`hduIndex`) of it, or the output file.
  std::string subjectName(Subject subject, int64_t hduIndex) const {
    switch (subject) {
      case Subject::kHdu:
        if (hduIndex == 0) break;
        return inputFile() + " extension " + std::to_string(hduIndex);
      case Subject::kInput:
        break;
      case Subject::kOutput:
        return "output file " + quotedName(names_.output);
    }
    return inputFile();
  }

  // Ends the conversion with `failure`, of HDU `hduIndex` where it concerns
  // one: its sentence, made here alone, is reported and becomes the log's
  // last line.
  bool fail(const HduStatus& failure, int64_t hduIndex = 0) {
    const std::string subject = subjectName(failure.subject, hduIndex);
    const std::string& reason = failure.status.message();
    const std::string message = failure.action ? "cannot " + std::string(verb(*failure.action)) +
                                                     " " + subject + ": " + reason
                                               : subject + " " + reason;
    report_(LineKind::kError, message);
    log_.logError(message);
    return false;
  }

  Files& files_;
  const ConversionNames& names_;
  const ReportLine& report_;
  RunLog log_;
  LogReporter reporter_;
  std::unique_ptr<File> input_;
  HduOutput output_;
};

}  // namespace

int convertFile(Files& files, const ConversionNames& names, const ReportLine& report) {
  FileConversion conversion(files, names, report);
  return conversion.run();
}

}  // namespace fitsfloat
