#include "image/sample_type.h"

#include <cmath>

#include "header/numeric_text.h"

namespace fitsfloat {

std::optional<SampleType> sampleTypeFor(int16_t bitpix) {
  switch (bitpix) {
    case 8:
      return SampleType{8, 1, true, 0, UINT8_MAX};
    case 16:
      return SampleType{16, 2, true, INT16_MIN, INT16_MAX};
    case 32:
      return SampleType{32, 4, true, INT32_MIN, INT32_MAX};
    case 64:
      return SampleType{64, 8, true, INT64_MIN, INT64_MAX};
    case -32:
      return SampleType{-32, 4, false, 0, 0};
    case -64:
      return SampleType{-64, 8, false, 0, 0};
    default:
      return std::nullopt;
  }
}

std::optional<int64_t> nullSample(const SampleType& type, long double blank) {
  if (!type.isInteger) return std::nullopt;
  if (type.bitpix == 16) return toInt16(blank);
  // rintl rounds halves to even under the run's round-to-nearest mode;
  // both limits are exact in the extended format, 2^63 - 1 included.
  const long double rounded = std::rintl(blank);
  if (!(rounded >= static_cast<long double>(type.lowest) &&
        rounded <= static_cast<long double>(type.highest))) {
    return std::nullopt;  // NaN fails both tests
  }
  return static_cast<int64_t>(rounded);
}

}  // namespace fitsfloat
