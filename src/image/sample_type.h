// The kinds of pixel sample an image may hold, one per BITPIX value, and
// what the rest of the program needs to know of each: its size in the file,
// whether it is an integer, and its range.
#ifndef FITSFLOAT_IMAGE_SAMPLE_TYPE_H_
#define FITSFLOAT_IMAGE_SAMPLE_TYPE_H_

#include <cstdint>
#include <optional>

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

// The sample type of an image of this BITPIX: unsigned 8-bit, signed 16-,
// 32- and 64-bit integers, IEEE single and double (-32, -64); nullopt for any
// other value.
std::optional<SampleType> sampleTypeFor(int16_t bitpix);

// The sample that a BLANK card of value `blank` marks as null, nullopt when
// it marks none. For 16-bit samples the value is narrowed as every 16-bit
// header value is (anything out of range becomes -32768); for the other
// integer types it is the nearest integer, halves to even, and marks none
// when that lies outside the type's range. Float samples have no null value.
std::optional<int64_t> nullSample(const SampleType& type, long double blank);

}  // namespace fitsfloat

#endif  // FITSFLOAT_IMAGE_SAMPLE_TYPE_H_
