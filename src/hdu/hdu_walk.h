// The walk over the input's HDUs, one after the other: the primary, then
// each extension that follows where the one before it ended, until the input
// ends or holds bytes that begin no HDU. Each header is reported as read.
#ifndef FITSFLOAT_HDU_HDU_WALK_H_
#define FITSFLOAT_HDU_HDU_WALK_H_

#include <cstdint>
#include <optional>

#include "hdu/hdu_reporter.h"
#include "hdu/hdu_status.h"
#include "hdu/input_hdu.h"
#include "platform/files.h"

namespace fitsfloat {

class HduWalk {
 public:
  // Walks `input`, which must outlive the walk, reporting to `reporter`.
  HduWalk(File& input, HduReporter& reporter) : input_(input), reporter_(reporter) {}
  HduWalk(const HduWalk&) = delete;
  HduWalk& operator=(const HduWalk&) = delete;

  // Looks for the HDU after the last one found (the primary at the first
  // call) and reads its header into `hdu` and reports it; `*found` tells
  // whether there was one. Bytes after the last extension that begin no HDU
  // are reported as left out; after a lone primary they are not, so that
  // such a file keeps the log it always had. A primary whose data cannot be
  // sized is the last HDU; an extension's is a failure, after its header is
  // reported. A failure ends the walk: the header cannot be read (concerning
  // the HDU), or the input after the last HDU (the input as a whole).
  HduStatus next(InputHdu* hdu, bool* found);

  // The HDU that the last call to next() looked for: 0 for the primary.
  int64_t index() const { return index_; }

 private:
  File& input_;
  HduReporter& reporter_;
  int64_t index_ = -1;
  // Where the next HDU would begin; nullopt when nothing after the last one
  // can be found, or before the primary.
  std::optional<uint64_t> next_;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_HDU_HDU_WALK_H_
