// One HDU's recipe, from its header as read to its place in the output: an
// image converted (its samples stored in the input, or decompressed from its
// tiles), or the HDU copied unchanged; each with its log entries reported as
// they happen.
#ifndef FITSFLOAT_HDU_HDU_CONVERSION_H_
#define FITSFLOAT_HDU_HDU_CONVERSION_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "base/status.h"
#include "hdu/hdu_reporter.h"
#include "hdu/hdu_status.h"
#include "hdu/input_hdu.h"
#include "platform/files.h"

namespace fitsfloat {

// The output as HDUs are added to it, one after the other.
struct HduOutput {
  // Opens the output file, created or emptied, into `*file`: called at the
  // first HDU written, so that nothing happens to the file before the input
  // is known to give an HDU for it.
  std::function<Status(std::unique_ptr<File>* file)> open;
  std::unique_ptr<File> file;  // once opened
  uint64_t end = 0;            // where the HDUs written so far end
};

// Converts, decompresses or copies `hdu` of `input` (as treatmentOf decides)
// and writes the result where `output` ends, reporting the HDU's entries
// after its input header. The primary keeps the log it always had: its
// entries whatever stands in the way of its conversion, and its data written
// even when they end early. An extension whose input fails once its writing
// has begun is cut off again: the output is then exactly the HDUs before
// it. On a failure of the output, what was written stays.
HduStatus convertHdu(File& input, const InputHdu& hdu, HduReporter& reporter, HduOutput& output);

}  // namespace fitsfloat

#endif  // FITSFLOAT_HDU_HDU_CONVERSION_H_
