/*
 * Counts an image's samples from its axes, then converts any run of them from the input to
 * big-endian singles. countSamplesRead() comes first and records the bytes present; convert()
 * calls add what they read to a shared atomic counter, and checkNothingWasLost() compares the two
 * at the end.
 */
#include "image/pixel_conversion.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace fitsfloat {

Status imageSampleCount(const std::vector<int64_t>& axes, int64_t* count) {
  *count = 0;
  for (size_t i = 0; i < axes.size(); ++i) {
    if (axes[i] < 0) {
      return Status::Error("has a negative axis length (NAXIS" + std::to_string(i + 1) + " = " +
                           std::to_string(axes[i]) + ")");
    }
  }
  // An empty axis empties the image, wherever it stands among the others.
  if (axes.empty() || std::find(axes.begin(), axes.end(), 0) != axes.end()) return Status::OK();
  // No length is 0 here, so the division is defined. With product 2^40 and length 2^20 the limit
  // is 2^59 / 2^20 = 2^39, and the image is refused before multiplying.
  int64_t product = 1;
  for (int64_t length : axes) {
    // Stops before the product can overflow.
    if (product > kMaxSampleCount / length) {
      return Status::Error("has an image of more than " + std::to_string(kMaxSampleCount) +
                           " samples, too large to convert");
    }
    product *= length;
  }
  *count = product;
  return Status::OK();
}

// The 1-based start becomes a 0-based offset: 2881 gives 2880.
PixelConversion::PixelConversion(File& input, int64_t dataStart, int64_t sampleCount,
                                 const PixelScaling& scaling)
    : input_(input),
      dataOffset_(static_cast<uint64_t>(dataStart - 1)),
      sampleCount_(sampleCount),
      converter_(scaling),
      sampleSize_(static_cast<size_t>(scaling.type.bytes)) {}

Status PixelConversion::countSamplesRead(int64_t* samplesRead) {
  Status status =
      input_.held(dataOffset_, static_cast<uint64_t>(sampleCount_) * sampleSize_, &bytesHeld_);
  *samplesRead = static_cast<int64_t>(bytesHeld_ / sampleSize_);
  return status;
}

Status PixelConversion::convert(int64_t first, size_t count, ByteBuffer& scratch,
                                unsigned char* out) const {
  if (count == 0) return Status::OK();
  size_t bytes = count * sampleSize_;
  unsigned char* in = scratch.bytes(bytes);
  size_t got = 0;
  Status status = input_.readAt(dataOffset_ + static_cast<uint64_t>(first) * sampleSize_,
                                reinterpret_cast<char*>(in), bytes, &got);
  if (!status.ok()) return status;
  bytesDelivered_ += got;
  // With 2-byte samples, 5 bytes got out of 8 leave two whole samples, a third with its high byte
  // only, and a fourth of 0.
  std::memset(in + got, 0, bytes - got);
  converter_.convert(in, count, out);
  return Status::OK();
}

Status PixelConversion::checkNothingWasLost() const {
  if (bytesDelivered_ >= bytesHeld_) return Status::OK();
  return Status::Error("was shortened while it was being converted: " +
                       std::to_string(bytesHeld_ - bytesDelivered_) +
                       " data bytes were lost and written as zeros");
}

}  // namespace fitsfloat
