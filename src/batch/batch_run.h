// A run of many conversions: the planned items converted by several workers
// at once, each exactly as a single run given the same names would, told as
// they go and summed up at the end.
#ifndef FITSFLOAT_BATCH_RUN_H_
#define FITSFLOAT_BATCH_RUN_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "batch/batch_plan.h"
#include "platform/files.h"
#include "platform/worker_pool.h"

namespace fitsfloat {

struct BatchSettings {
  int workers = 1;
  bool quiet = false;     // nothing told but what stops the run
  bool progress = false;  // a progress line, rewritten in place: for a terminal
  bool durable = false;   // each output and log on the disk before its name appears
};

// Where the run's messages go: standard error.
using MessageSink = std::function<void(std::string_view text)>;

// How the run gets its workers and what they work with. The program's main
// gives the system's; a test gives its own.
struct BatchWorkers {
  // Starts `workers` workers on the tasks 0 .. taskCount - 1, as
  // WorkerPool::start does.
  std::function<Status(int workers, size_t taskCount, const WorkerPool::Task& task,
                       std::unique_ptr<WorkerPool>* pool)>
      startPool;
  // Called in a worker before each conversion, to make its thread ready for
  // one: its floating-point environment, as a single run sets it.
  std::function<void()> prepare;
  // Called in a worker for each conversion: the files it goes through, owned
  // by that conversion.
  std::function<std::unique_ptr<Files>()> makeFiles;
};

// Converts every item not skipped, each by a worker of the pool `workers`
// starts, and returns the exit code: kExitDone when each was converted,
// kExitFailed when any failed or the pool could not start, or the pool's
// interrupt exit code (128 + the signal's number) when the user interrupted
// the run. Each output and log gets its name only when whole (see
// replacing_conversion.h). An interrupted run starts no further conversion,
// lets finish those that were naming their files, and removes what those it
// leaves unfinished wrote under temporary names, as it removes those that
// ended runs left; `files` is used only for that.
int runBatch(Files& files, const BatchWorkers& workers, const std::vector<BatchItem>& items,
             const BatchSettings& settings, const MessageSink& messages);

}  // namespace fitsfloat

#endif  // FITSFLOAT_BATCH_RUN_H_
