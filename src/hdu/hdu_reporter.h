// What the walk over the HDUs and their recipes have to log, told as it
// happens to whoever keeps the log: the run words it in its RunLog. A few
// calls per HDU, never per block or sample.
#ifndef FITSFLOAT_HDU_HDU_REPORTER_H_
#define FITSFLOAT_HDU_HDU_REPORTER_H_

#include <cstdint>
#include <string_view>

#include "header/header_info.h"

namespace fitsfloat {

// Abstract so that tests can record what is reported. Each call is one
// entry, in the order the log holds them; `index` is 0 for the primary and k
// for extension k.
class HduReporter {
 public:
  virtual ~HduReporter() = default;

  // The header of HDU `index` as read.
  virtual void inputHeader(int64_t index, std::string_view text) = 0;
  // The values found in the header of an image about to be converted.
  virtual void headerValues(const HeaderInfo& info) = 0;
  // How many samples of `bytesPerSample` bytes the input held of an image.
  virtual void samplesRead(int bytesPerSample, int64_t samples) = 0;
  // The header written for converted HDU `index`.
  virtual void outputHeader(int64_t index, std::string_view text) = 0;
  // The zero bytes that end a converted image's data.
  virtual void paddingLength(int32_t bytes) = 0;
  // The data, with padding, of an HDU carried over unchanged.
  virtual void copiedUnchanged(int64_t bytes) = 0;
  // The bytes after the last extension that begin no HDU.
  virtual void leftOut(int64_t bytes) = 0;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_HDU_HDU_REPORTER_H_
