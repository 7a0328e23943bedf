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

void tell(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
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
  std::unique_ptr<Files> files = makeFiles();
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
  settings.progress = standardErrorIsTerminal();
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
  if (int exitCode = 0; fitsfloat::serveAsDecompressorWhenAsked(&exitCode)) return exitCode;
  try {
    return run(std::vector<std::string>(argv, argv + argc));
  } catch (const std::bad_alloc&) {
    return fitsfloat::kExitOutOfMemory;
  }
}
