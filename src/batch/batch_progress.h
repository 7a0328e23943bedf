// What a run of many conversions tells as it goes and at its end: the counts,
// the progress line shown at a terminal, and the summary.
#ifndef FITSFLOAT_BATCH_PROGRESS_H_
#define FITSFLOAT_BATCH_PROGRESS_H_

#include <cstdint>
#include <string>

namespace fitsfloat {

struct BatchTally {
  int64_t files = 0;  // to convert: the inputs less those skipped
  int64_t converted = 0;
  int64_t failed = 0;
  int64_t skipped = 0;
  int64_t notConverted = 0;  // left when the run was interrupted
  uint64_t bytes = 0;        // the inputs' to convert
  uint64_t bytesDone = 0;    // those of the files done, converted or failed
};

// One line, for a terminal's width: "12/300 files, 3.0 of 75.0 MiB,
// 41.2 MiB/s, 0:02 left, 1 failed".
std::string progressLine(const BatchTally& tally, double seconds);

// "298 converted, 2 failed", with the skipped and the interrupted counts
// when there are any.
std::string summaryLine(const BatchTally& tally);

}  // namespace fitsfloat

#endif  // FITSFLOAT_BATCH_PROGRESS_H_
