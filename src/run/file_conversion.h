// One conversion, without a console: an input file into an output file, with
// its log. The program's dialogue asks for the names and calls it; so can any
// other caller that knows them.
#ifndef FITSFLOAT_RUN_FILE_CONVERSION_H_
#define FITSFLOAT_RUN_FILE_CONVERSION_H_

#include <functional>
#include <string>
#include <string_view>

#include "log/run_log.h"
#include "platform/files.h"

namespace fitsfloat {

// Exit codes of the program.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitOutOfMemory = 255;

struct ConversionNames {
  std::string input;   // as typed: see file_name.h
  std::string output;  // as typed
  std::string log = std::string(kLogName);
};

// What a reported line tells: a warning, after which the conversion goes on,
// or the error that failed it.
enum class LineKind { kWarning, kError };

// Receives, as they happen, the lines that a user is to see, each as its kind
// and its bare text: a log that cannot be opened (a warning), or why the
// conversion failed (an error). The caller words them for its user.
using ReportLine = std::function<void(LineKind kind, const std::string& text)>;

// The line as the user reads it, on the console or beside a batch's file
// name: "WARNING: " or "ERROR: ", then the text.
inline std::string labeledLine(LineKind kind, std::string_view text) {
  return std::string(kind == LineKind::kWarning ? "WARNING: " : "ERROR: ").append(text);
}

// Converts `names.input` into `names.output` and logs the run in `names.log`,
// all through `files`, and returns the exit code: kExitDone, or kExitFailed
// when the conversion could not be done, whose reason is then the log's last
// line and the last line reported. The calling thread's floating-point
// environment is the caller's to set first.
int convertFile(Files& files, const ConversionNames& names, const ReportLine& report);

}  // namespace fitsfloat

#endif  // FITSFLOAT_RUN_FILE_CONVERSION_H_
