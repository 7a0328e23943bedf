#include "run/conversion_run.h"

#include <memory>
#include <optional>
#include <string>

#include "header/fits_header.h"
#include "header/header_info.h"
#include "image/output_writer.h"
#include "image/pixel_conversion.h"
#include "log/run_log.h"
#include "platform/process.h"
#include "run/console_dialogue.h"
#include "run/header_values_log.h"

namespace fitsfloat {
namespace {

std::string quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

// The values that pass from one step of the run to the next. Each step
// returns false once the run has failed and its failure has been reported.
class ConversionRun {
 public:
  ConversionRun(Files& files, Console& console) : files_(files), console_(console) {}

  int run() {
    console_.prepareConsole();
    claimInterruptKeys();
    setFloatingPointEnvironment();
    bool done = askNames() && openLogAndInput() && readHeader() && convert();
    return done ? kExitDone : kExitFailed;
  }

 private:
  bool askNames() {
    showBanner(console_);
    std::optional<std::string> inputName = askFileName(console_, kInputPrompt);
    std::optional<std::string> outputName;
    if (inputName) outputName = askFileName(console_, kOutputPrompt);
    if (!outputName) {
      // Nothing has been opened yet, so there is no log to write to.
      console_.showMessage("ERROR: the console was lost before both file names were typed");
      return false;
    }
    inputName_ = std::move(*inputName);
    outputName_ = std::move(*outputName);
    return true;
  }

  bool openLogAndInput() {
    Status logOpened = log_.openLog(files_);
    if (!logOpened.ok()) {
      // The conversion does not depend on the log; the user is told and the
      // run goes on.
      console_.showMessage("WARNING: cannot open the log " + quoted(kLogName) + ": " +
                           logOpened.message() + "; going on without a log");
    }
    log_.logFileNames(inputName_, outputName_);
    // For reading only, and never created: a mistyped name must not leave an
    // empty file behind.
    Status opened = files_.open(inputName_, Files::Mode::kReadExisting, &input_);
    if (!opened.ok()) {
      return fail("cannot open input file " + quoted(inputName_) + ": " + opened.message());
    }
    return true;
  }

  bool readHeader() {
    Status read = readFitsHeader(*input_, 0, &header_);
    if (!read.ok()) return failOnInput(read);
    log_.logInputHeader(header_.text);
    info_ = extractHeaderInfo(header_);
    logHeaderValues(log_, info_);
    return true;
  }

  bool convert() {
    int64_t sampleCount = 0;
    Status size = imageSampleCount(info_.axes, &sampleCount);
    if (!size.ok()) return failOnInput(size);

    const int sampleSize = bytesPerSample(info_.bitpix);
    PixelScaling scaling{info_.bitpix, info_.bscale, info_.bzero, info_.blankCardPos != 0,
                         info_.blank};
    PixelConversion pixels(*input_, inputName_, info_.dataStart, sampleCount, scaling);
    int64_t samplesRead = 0;
    if (sampleSize != 0) {
      Status counted = pixels.countSamplesRead(&samplesRead);
      if (!counted.ok()) return fail(counted.message());
      log_.logSamplesRead(sampleSize, static_cast<int32_t>(samplesRead));
    }

    rewriteOutputCards(header_, info_);
    log_.logOutputHeader(header_.text);
    const int64_t padding = paddingLength(4 * sampleCount);
    log_.logPaddingLength(static_cast<int32_t>(padding));

    if (sampleSize == 0) {
      return failOnInput(Status::Error("has BITPIX " + std::to_string(info_.bitpix) +
                                       "; only 16 and -32 can be converted"));
    }
    Status written = writeOutputFile(files_, outputName_, header_, info_.dataStart, sampleCount,
                                     pixels, padding);
    if (!written.ok()) return fail(written.message());
    Status complete = pixels.checkNothingWasLost();
    if (!complete.ok()) return fail(complete.message());
    if (samplesRead < sampleCount) {
      return failOnInput(Status::Error("ends early: " + std::to_string(sampleCount - samplesRead) +
                                       " of its " + std::to_string(sampleCount) +
                                       " samples are missing and were written as BZERO"));
    }
    return true;
  }

  bool fail(const std::string& message) {
    console_.showMessage("ERROR: " + message);
    log_.logError(message);
    return false;
  }

  // A failure whose message says what is wrong with the input file.
  bool failOnInput(const Status& status) {
    return fail("input file " + quoted(inputName_) + " " + status.message());
  }

  Files& files_;
  Console& console_;
  RunLog log_;
  std::string inputName_;
  std::string outputName_;
  std::unique_ptr<File> input_;
  FitsHeader header_;
  HeaderInfo info_;
};

}  // namespace

int runConversion(Files& files, Console& console) {
  ConversionRun run(files, console);
  return run.run();
}

}  // namespace fitsfloat
