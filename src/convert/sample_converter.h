// How samples become single-precision values: BSCALE x sample + BZERO. The
// sample is taken exactly in the 80-bit extended format (every sample type
// fits in its 64-bit significand); the product with BSCALE is exact for 8-,
// 16- and 32-bit integer and single-precision samples (at most 56 significant
// bits), while for 64-bit integer and double samples it can need up to 88
// bits and is rounded to extended precision once, before the sum; the sum is
// rounded to extended precision, and that once more to single precision
// (nearest, ties to even). `convertSamplesExact` does exactly that, one sample
// at a time; `SampleConverter` picks, once per image, a faster path that
// gives the same bits for every sample (vector_kernels.h has the reasons why
// double arithmetic gives them where it is used).
#ifndef FITSFLOAT_CONVERT_SAMPLE_CONVERTER_H_
#define FITSFLOAT_CONVERT_SAMPLE_CONVERTER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "convert/vector_kernels.h"
#include "fits/sample_type.h"

namespace fitsfloat {

struct PixelScaling {
  SampleType type;
  float bscale = 1.0f;
  float bzero = 0.0f;
  // Integer types only: samples equal to `blank`, a value of the type (as
  // nullSample gives it), are null pixels and become NaN.
  std::optional<int64_t> blank = std::nullopt;
};

// Converts `count` big-endian samples at `in` into `count` big-endian
// single-precision values at `out`, by the rule itself.
void convertSamplesExact(const PixelScaling& scaling, const unsigned char* in, size_t count,
                         unsigned char* out);

class SampleConverter {
 public:
  enum class Path {
    kTable,          // 8- and 16-bit integers: every possible sample's value, looked up
    kInt8Vector,     // 8-bit integers with BSCALE 1 and an integer BZERO up to 2^23
    kInt16Vector,    // 16-bit integers with BSCALE 1 and an integer BZERO up to 2^23
    kIdentity,       // singles with BSCALE 1 and BZERO 0: the bits, as the rule leaves them
    kInt32Vector,    // 32-bit integers with BSCALE 1 and an integer BZERO up to 2^52
    kFloat64Vector,  // doubles with BSCALE 1 and BZERO +0 or -0
    kScaledVector,   // singles with any other finite BSCALE and BZERO: in single
                     // (fused) or double where that decides the rounding, else
                     // by the rule
    kExact,          // the rule itself
  };

  // `unit` is the vector unit the vector paths use: the processor's widest
  // unless a test asks for another.
  explicit SampleConverter(const PixelScaling& scaling, VectorUnit unit = widestVectorUnit());

  // Same contract as convertSamplesExact, and the same bits.
  void convert(const unsigned char* in, size_t count, unsigned char* out) const;
  Path path() const { return path_; }

 private:
  PixelScaling scaling_;
  const VectorKernels* kernels_;
  Path path_;
  // kTable: indexed by the sample's bytes as stored, read as a native word
  std::unique_ptr<uint32_t[]> table_;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_CONVERT_SAMPLE_CONVERTER_H_
