// How samples become single-precision values: BSCALE x sample + BZERO with
// the product exact, the sum rounded to the 80-bit extended format and then
// once more to single precision. `convertSamplesExact` does exactly that, one
// sample at a time; `SampleConverter` picks, once per image, a faster path
// that gives the same bits for every sample.
#ifndef FITSFLOAT_IMAGE_SAMPLE_CONVERTER_H_
#define FITSFLOAT_IMAGE_SAMPLE_CONVERTER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fitsfloat {

struct PixelScaling {
  int16_t bitpix = 16;  // 16 or -32
  float bscale = 1.0f;
  float bzero = 0.0f;
  // BITPIX 16 only: samples equal to `blank` are null pixels and become NaN.
  bool hasBlank = false;
  int16_t blank = 0;
};

// Bytes per input sample: 2 for BITPIX 16, 4 for BITPIX -32, 0 for any other.
int bytesPerSample(int16_t bitpix);

// Converts `count` big-endian samples at `in` into `count` big-endian
// single-precision values at `out`, by the rule itself.
void convertSamplesExact(const PixelScaling& scaling, const unsigned char* in, size_t count,
                         unsigned char* out);

class SampleConverter {
 public:
  enum class Path {
    kTable,     // BITPIX 16: every possible sample's value, looked up
    kIdentity,  // BITPIX -32 with BSCALE 1 and BZERO 0: the bits, as the rule leaves them
    kExact,     // the rule itself
  };

  explicit SampleConverter(const PixelScaling& scaling);

  // Same contract as convertSamplesExact, and the same bits.
  void convert(const unsigned char* in, size_t count, unsigned char* out) const;
  Path path() const { return path_; }

 private:
  PixelScaling scaling_;
  Path path_;
  std::vector<uint32_t> table_;  // kTable: indexed by the sample's two bytes as stored
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_IMAGE_SAMPLE_CONVERTER_H_
