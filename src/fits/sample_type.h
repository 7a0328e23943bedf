// The kinds of pixel sample an image may hold, one per BITPIX value, and
// what the rest of the program needs to know of each: its size in the file,
// whether it is an integer, and its range.
#ifndef FITSFLOAT_FITS_SAMPLE_TYPE_H_
#define FITSFLOAT_FITS_SAMPLE_TYPE_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace fitsfloat {

struct SampleType {
  int16_t bitpix = 16;
  int bytes = 2;  // per sample in the file, big-endian
  bool isInteger = true;
  // Integer types: the lowest and the highest sample (0 for float types).
  int64_t lowest = INT16_MIN;
  int64_t highest = INT16_MAX;

  bool operator==(const SampleType&) const = default;
};

// The BITPIX values that have a sample type, as messages name them.
constexpr std::string_view kSampleTypeBitpixes = "8, 16, 32, 64, -32 and -64";

// The sample type of an image of this BITPIX: unsigned 8-bit, signed 16-,
// 32- and 64-bit integers, IEEE single and double (-32, -64); nullopt for any
// other value.
std::optional<SampleType> sampleTypeFor(int16_t bitpix);

}  // namespace fitsfloat

#endif  // FITSFLOAT_FITS_SAMPLE_TYPE_H_
