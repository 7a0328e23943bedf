// What a run of many conversions will do, settled before any of them starts:
// each input's output and log in the output directory, which inputs are
// skipped, and the refusals that keep a batch from overwriting what it reads
// or writing one file twice.
#ifndef FITSFLOAT_BATCH_PLAN_H_
#define FITSFLOAT_BATCH_PLAN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "platform/files.h"

namespace fitsfloat {

// One conversion of a batch: the same pair of names, and the same log, as a
// single run given them.
struct BatchItem {
  std::string input;        // as given
  std::string output;       // DIR/NAME
  std::string log;          // DIR/NAME.log
  uint64_t inputBytes = 0;  // the input's length when planned, for progress
  bool skipped = false;     // its output and log hold a finished conversion, to be kept
};

struct BatchRequest {
  std::string outputDirectory;
  std::vector<std::string> inputs;
  bool keepExistingOutputs = false;  // skip an input whose conversion is there, finished
};

// The name of the output of `input` in the output directory: its last part
// without a trailing ".gz" (the output is never compressed), then without a
// trailing ".fz" (a tile-compressed image is written whole). Empty when
// nothing is left, as of "night/" or ".gz".
std::string outputNameOf(std::string_view input);

// Makes the output directory when it is missing and plans one item per
// input, in order. Fails, with the reason a user is to read, and having
// written nothing but the directory, when an output name cannot be made or
// is too long, when two inputs would write one file (an output or a log),
// or when an output or a log is one of the inputs.
Status planBatch(Files& files, const BatchRequest& request, std::vector<BatchItem>* items);

}  // namespace fitsfloat

#endif  // FITSFLOAT_BATCH_PLAN_H_
