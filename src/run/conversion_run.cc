#include "run/conversion_run.h"

#include <memory>
#include <optional>
#include <string>

#include "header/fits_header.h"
#include "header/header_info.h"
#include "log/run_log.h"
#include "platform/process.h"
#include "run/console_dialogue.h"

namespace fitsfloat {
namespace {

std::string quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

// The values that pass from one step of the run to the next.
class ConversionRun {
 public:
  ConversionRun(Files& files, Console& console) : files_(files), console_(console) {}

  int run() {
    console_.prepareConsole();
    claimInterruptKeys();
    setFloatingPointEnvironment();

    showBanner(console_);
    std::optional<std::string> inputName = askFileName(console_, kInputPrompt);
    std::optional<std::string> outputName;
    if (inputName) outputName = askFileName(console_, kOutputPrompt);
    if (!outputName) {
      // Nothing has been opened yet, so there is no log to write to.
      console_.showMessage("ERROR: the console was lost before both file names were typed");
      return kExitFailed;
    }
    inputName_ = std::move(*inputName);
    outputName_ = std::move(*outputName);

    Status logOpened = log_.openLog(files_);
    if (!logOpened.ok()) {
      // The conversion does not depend on the log; the user is told and the
      // run goes on.
      console_.showMessage("WARNING: cannot open the log " + quoted(kLogName) + ": " +
                           logOpened.message() + "; going on without a log");
    }
    log_.logFileNames(inputName_, outputName_);

    Status opened = files_.open(inputName_, Files::Mode::kReadExisting, &input_);
    if (!opened.ok()) {
      return fail("cannot open input file " + quoted(inputName_) + ": " + opened.message());
    }
    Status read = readFitsHeader(*input_, &header_);
    if (!read.ok()) return fail("input file " + quoted(inputName_) + " " + read.message());
    log_.logInputHeader(header_.text);
    info_ = extractHeaderInfo(header_, log_);
    return kExitDone;
  }

 private:
  int fail(const std::string& message) {
    console_.showMessage("ERROR: " + message);
    log_.logError(message);
    return kExitFailed;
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
