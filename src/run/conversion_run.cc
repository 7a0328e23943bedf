#include "run/conversion_run.h"

#include <memory>
#include <optional>
#include <string>

#include "header/fits_header.h"
#include "header/header_info.h"
#include "image/hdu_data.h"
#include "image/output_writer.h"
#include "image/pixel_conversion.h"
#include "image/sample_type.h"
#include "log/run_log.h"
#include "run/console_dialogue.h"
#include "run/header_values_log.h"

namespace fitsfloat {
namespace {

std::string quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

// What a failed step was doing to the file it names, if anything: "cannot
// read input file 'x': why" rather than "input file 'x' why".
enum class Action { kNone, kOpen, kRead, kWrite };

const char* verb(Action action) {
  switch (action) {
    case Action::kOpen:
      return "open";
    case Action::kRead:
      return "read";
    case Action::kWrite:
      return "write";
    case Action::kNone:
      break;
  }
  return "";
}

// One header-data unit of the input, and where it goes in the output.
struct Hdu {
  uint64_t inputOffset = 0;   // where its header begins in the input
  uint64_t outputOffset = 0;  // where it begins in the output
  FitsHeader header;
  HeaderInfo info;
};

// The values that pass from one step of the run to the next. Each step
// returns false once the run has failed and its failure has been reported.
class ConversionRun {
 public:
  ConversionRun(Files& files, Console& console) : files_(files), console_(console) {}

  int run() {
    console_.prepareConsole();
    bool done = askNames() && openLogAndInput() && readHeader(primary_) && convert(primary_);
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
      return fail("the console", Action::kNone,
                  Status::Error("was lost before both file names were typed"));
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
    if (!opened.ok()) return fail(inputFile(), Action::kOpen, opened);
    return true;
  }

  bool readHeader(Hdu& hdu) {
    Status read = readFitsHeader(*input_, hdu.inputOffset, &hdu.header);
    if (!read.ok()) return fail(inputFile(), Action::kNone, read);
    log_.logInputHeader(hdu.header.text);
    hdu.info = extractHeaderInfo(hdu.header);
    logHeaderValues(log_, hdu.info);
    return true;
  }

  bool convert(Hdu& hdu) {
    const HeaderInfo& info = hdu.info;
    int64_t sampleCount = 0;
    Status size = imageSampleCount(info.axes, &sampleCount);
    if (!size.ok()) return fail(inputFile(), Action::kNone, size);

    // Random groups are no image, whatever their samples.
    const std::optional<SampleType> type =
        info.randomGroups ? std::nullopt : sampleTypeFor(info.bitpix);
    std::optional<PixelConversion> pixels;
    int64_t samplesRead = 0;
    if (type) {
      const std::optional<int64_t> blank =
          info.blankCardPos != 0 ? nullSample(*type, info.blank) : std::nullopt;
      pixels.emplace(*input_, static_cast<int64_t>(hdu.inputOffset) + info.dataStart, sampleCount,
                     PixelScaling{*type, info.bscale, info.bzero, blank});
      Status counted = pixels->countSamplesRead(&samplesRead);
      if (!counted.ok()) return fail(inputFile(), Action::kRead, counted);
      log_.logSamplesRead(type->bytes, samplesRead);
    }

    rewriteOutputCards(hdu.header, info);
    log_.logOutputHeader(hdu.header.text);
    const int64_t padding = paddingLength(4 * sampleCount);
    log_.logPaddingLength(static_cast<int32_t>(padding));

    if (info.randomGroups) {
      return fail(inputFile(), Action::kNone, Status::Error("holds random groups, not an image"));
    }
    if (!type) {
      return fail(inputFile(), Action::kNone,
                  Status::Error("has BITPIX " + std::to_string(info.bitpix) +
                                "; only 8, 16, 32, 64, -32 and -64 can be converted"));
    }
    if (!openOutput()) return false;
    ConvertedData data(*pixels, sampleCount);
    if (!write(hdu, data)) return false;
    Status closed = output_->close();
    if (!closed.ok()) return fail(outputFile(), Action::kWrite, closed);
    Status complete = data.checkNothingWasLost();
    if (!complete.ok()) return fail(inputFile(), Action::kNone, complete);
    if (samplesRead < sampleCount) {
      return fail(inputFile(), Action::kNone,
                  Status::Error("ends early: " + std::to_string(sampleCount - samplesRead) +
                                " of its " + std::to_string(sampleCount) +
                                " samples are missing and were written as BZERO"));
    }
    return true;
  }

  // Creates or empties the output, only once it is known to be ours alone.
  bool openOutput() {
    Status opened = files_.open(outputName_, Files::Mode::kWriteEmptied, &output_);
    return opened.ok() || fail(outputFile(), Action::kOpen, opened);
  }

  // Writes `hdu` with `data` at its place in the output.
  bool write(const Hdu& hdu, const HduData& data) {
    HduWriteStatus written = writeHdu(*output_, hdu.outputOffset, hdu.header, data);
    if (!written.status.ok()) {
      return written.inputFailed ? fail(inputFile(), Action::kRead, written.status)
                                 : fail(outputFile(), Action::kWrite, written.status);
    }
    return true;
  }

  std::string inputFile() const { return "input file " + quoted(inputName_); }
  std::string outputFile() const { return "output file " + quoted(outputName_); }

  // Ends the run with a failure: `status` gives the reason, and `subject` what
  // it concerns, with the `action` that failed on it. The message is shown on
  // the console and becomes the log's last line.
  bool fail(const std::string& subject, Action action, const Status& status) {
    const std::string message =
        action == Action::kNone
            ? subject + " " + status.message()
            : "cannot " + std::string(verb(action)) + " " + subject + ": " + status.message();
    console_.showMessage("ERROR: " + message);
    log_.logError(message);
    return false;
  }

  Files& files_;
  Console& console_;
  RunLog log_;
  std::string inputName_;
  std::string outputName_;
  std::unique_ptr<File> input_;
  std::unique_ptr<File> output_;
  Hdu primary_;
};

}  // namespace

int runConversion(Files& files, Console& console) {
  ConversionRun run(files, console);
  return run.run();
}

}  // namespace fitsfloat
