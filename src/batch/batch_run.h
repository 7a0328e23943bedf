// A run of many conversions: the planned items converted by several workers
// at once, each exactly as a single run given the same names would, told as
// they go and summed up at the end.
#ifndef FITSFLOAT_BATCH_RUN_H_
#define FITSFLOAT_BATCH_RUN_H_

#include <functional>
#include <string_view>
#include <vector>

#include "batch/batch_plan.h"
#include "platform/files.h"

namespace fitsfloat {

struct BatchSettings {
  int workers = 1;
  bool quiet = false;     // nothing told but what stops the run
  bool progress = false;  // a progress line, rewritten in place: for a terminal
};

// Where the run's messages go: standard error.
using MessageSink = std::function<void(std::string_view text)>;

// Converts every item not skipped and returns the exit code: kExitDone when
// each was converted, kExitFailed when any failed, or 128 + the signal's
// number when the user interrupted the run. An interrupted run starts no
// further conversion and removes the outputs and logs of those it leaves
// unfinished. Each worker's floating-point environment is set here; `files`
// is used only to remove what is left unfinished.
int runBatch(Files& files, const std::vector<BatchItem>& items, const BatchSettings& settings,
             const MessageSink& messages);

}  // namespace fitsfloat

#endif  // FITSFLOAT_BATCH_RUN_H_
