/*
 * Maps a BITPIX value to a fixed description, whose byte count is the value's magnitude divided by
 * 8.
 */
#include "fits/sample_type.h"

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
    // The zero range is no real limit, so isInteger must be checked before using it.
    case -32:
      return SampleType{-32, 4, false, 0, 0};
    case -64:
      return SampleType{-64, 8, false, 0, 0};
    default:
      return std::nullopt;
  }
}

}  // namespace fitsfloat
