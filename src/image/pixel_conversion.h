// The input's pixel data, read and converted block by block into big-endian
// single-precision values (see sample_converter.h for the arithmetic).
#ifndef FITSFLOAT_IMAGE_PIXEL_CONVERSION_H_
#define FITSFLOAT_IMAGE_PIXEL_CONVERSION_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/byte_buffer.h"
#include "image/sample_converter.h"
#include "platform/files.h"
#include "platform/status.h"

namespace fitsfloat {

// The most samples an image may have: their bytes in the input (8 a sample at
// most) and in the output still count in 64 bits. Anything near it exceeds
// every file system anyway, which then fails the write.
constexpr int64_t kMaxSampleCount = int64_t{1} << 59;

// The number of samples of an image with these axis lengths (0 for no axes).
// Fails for a negative length and for more than kMaxSampleCount samples.
Status imageSampleCount(const std::vector<int64_t>& axes, int64_t* count);

class PixelConversion {
 public:
  // Converts the `sampleCount` samples that begin at the 1-based position
  // `dataStart` of `input`. Failures give the reason alone; the caller knows
  // which file it is and names it.
  PixelConversion(File& input, int64_t dataStart, int64_t sampleCount, const PixelScaling& scaling);

  // The whole samples the input holds for the image, at most sampleCount.
  // Fails when the input's size cannot be read.
  Status countSamplesRead(int64_t* samplesRead);

  // Converts samples first .. first + count - 1 into `out` (4 bytes each),
  // reading them into `scratch`. What the input does not hold is read as
  // zero bytes: a missing sample is 0, and a sample cut short keeps the bytes
  // that are there. Threads may convert at once, each with its own scratch.
  // Fails when the input cannot be read.
  Status convert(int64_t first, size_t count, ByteBuffer& scratch, unsigned char* out) const;

  // After every sample has been converted: fails when the input delivered
  // fewer data bytes than it held when the samples were counted, that is when
  // another program shortened it meanwhile, so that the log's count and the
  // output no longer agree.
  Status checkNothingWasLost() const;

 private:
  File& input_;
  uint64_t dataOffset_;
  int64_t sampleCount_;
  SampleConverter converter_;
  size_t sampleSize_;
  uint64_t bytesHeld_ = 0;                           // data bytes there when counted
  mutable std::atomic<uint64_t> bytesDelivered_{0};  // data bytes the reads gave
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_IMAGE_PIXEL_CONVERSION_H_
