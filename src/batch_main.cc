// fitsfloat-batch: converts many FITS files at once, each exactly as
// fitsfloat converts one, into a directory of outputs with a log for each.
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_options.h"
#include "batch/batch_plan.h"
#include "batch/batch_run.h"
#include "input/decompressor_child.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/worker_pool.h"
#include "run/file_conversion.h"

namespace {

// Writes by length, since a string_view need not end in a null byte. runBatch gets this same
// function for its messages.
void tell(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Appends the names of the list `options` gives, if any, to the inputs.
// Fails with the message for the user.
bool readList(fitsfloat::BatchOptions* options, std::string* error) {
  using namespace fitsfloat;
  if (!options->listGiven) return true;
  std::unique_ptr<ByteSource> source;
  Status opened = Status::OK();
  if (options->listFile == "-") {
    source = standardInput();
  } else {
    opened = openSharedReading(options->listFile, &source);
  }
  Status read =
      opened.ok() ? readNameList([&](char* buffer, size_t n,
                                     size_t* got) { return source->read(buffer, n, got); },
                                 options->listNulSeparated ? '\0' : '\n', &options->request.inputs)
                  : opened;
  const std::string list =
      options->listFile == "-" ? "standard input" : "the list '" + options->listFile + "'";
  if (!read.ok()) {
    *error = "cannot read " + list + ": " + read.message();
    return false;
  }
  if (options->request.inputs.empty()) {
    *error = "no FITS file to convert: " + list + " names none";
    return false;
  }
  return true;
}

int run(const std::vector<std::string>& arguments) {
  using namespace fitsfloat;
  BatchOptions options;
  std::string error;
  switch (readCommandLine(arguments, &options, &error)) {
    case CommandLine::kHelp:
      std::fputs(usageText().c_str(), stdout);
      return kExitDone;
    case CommandLine::kVersion:
      std::puts("fitsfloat-batch " FITSFLOAT_VERSION);
      return kExitDone;
    case CommandLine::kWrong:
      tell("fitsfloat-batch: " + error + "\nTry 'fitsfloat-batch --help' for more.\n");
      return kExitUsage;
    case CommandLine::kRun:
      break;
  }
  if (!readList(&options, &error)) {
    tell("fitsfloat-batch: " + error + "\n");
    return kExitUsage;
  }
  std::unique_ptr<Files> files = makeFiles();
  const bool progress = standardErrorIsTerminal() && !options.quiet;
  // The progress line tells bytes: only then is each input looked at.
  options.request.measureInputs = progress;
  std::vector<BatchItem> items;
  Status planned = planBatch(*files, options.request, &items);
  if (!planned.ok()) {
    tell("fitsfloat-batch: " + planned.message() + "; nothing was converted\n");
    return kExitUsage;
  }
  BatchSettings settings;
  settings.workers = options.jobs > 0
                         ? options.jobs
                         : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  settings.quiet = options.quiet;
  settings.durable = options.sync;
  settings.progress = progress;
  BatchWorkers workers;
  workers.startPool = WorkerPool::start;
  // Every worker's thread (on Windows) or process needs the environment a
  // single run sets, and its own files.
  workers.prepare = setFloatingPointEnvironment;
  workers.makeFiles = makeFiles;
  return runBatch(*files, workers, items, settings, tell);
}

}  // namespace

int main(int argc, char** argv) {
  // Must stay ahead of the command line: when this returns true, the process ends with the code it
  // set and the arguments are never parsed.
  if (int exitCode = 0; fitsfloat::serveAsDecompressorWhenAsked(&exitCode)) return exitCode;
  try {
    return run(std::vector<std::string>(argv, argv + argc));
  } catch (const std::bad_alloc&) {
    // Reports by exit code alone, as building a message could need memory again. Exceptions thrown
    // on other threads do not arrive here.
    return fitsfloat::kExitOutOfMemory;
  }
}
