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

// Receives, as they happen, the lines that a user is to see: "WARNING: " and
// a log that cannot be opened, or "ERROR: " and why the conversion failed.
using ReportLine = std::function<void(const std::string& line)>;

// Converts `names.input` into `names.output` and logs the run in `names.log`,
// all through `files`, and returns the exit code: kExitDone, or kExitFailed
// when the conversion could not be done, whose reason is then the log's last
// line and the last line reported. The calling thread's floating-point
// environment is the caller's to set first.
int convertFile(Files& files, const ConversionNames& names, const ReportLine& report);

}  // namespace fitsfloat

#endif  // FITSFLOAT_RUN_FILE_CONVERSION_H_
