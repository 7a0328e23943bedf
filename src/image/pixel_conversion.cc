#include "image/pixel_conversion.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace fitsfloat {
namespace {

int16_t int16At(const unsigned char* bytes) {
  return static_cast<int16_t>(static_cast<uint16_t>((bytes[0] << 8) | bytes[1]));
}

float floatAt(const unsigned char* bytes) {
  uint32_t bits = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                  (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
  return std::bit_cast<float>(bits);
}

void putFloat(float value, unsigned char* bytes) {
  uint32_t bits = std::bit_cast<uint32_t>(value);
  bytes[0] = static_cast<unsigned char>(bits >> 24);
  bytes[1] = static_cast<unsigned char>(bits >> 16);
  bytes[2] = static_cast<unsigned char>(bits >> 8);
  bytes[3] = static_cast<unsigned char>(bits);
}

// Both products (single x 16-bit integer, single x single) have at most 48
// significant bits, so the extended product is exact and the sum is the one
// rounding to extended precision.
float scaled(long double sample, long double bscale, long double bzero) {
  return static_cast<float>(bscale * sample + bzero);
}

}  // namespace

Status imageSampleCount(const std::vector<int64_t>& axes, int64_t* count) {
  *count = 0;
  for (size_t i = 0; i < axes.size(); ++i) {
    if (axes[i] < 0) {
      return Status::Error("has a negative axis length (NAXIS" + std::to_string(i + 1) + " = " +
                           std::to_string(axes[i]) + ")");
    }
  }
  if (axes.empty()) return Status::OK();
  int64_t product = 1;
  for (int64_t length : axes) {
    if (length == 0) return Status::OK();
    // Stops before the product can overflow: the limit is far below 2^63 / 2^15.
    product *= length;
    if (product > kMaxSampleCount) {
      return Status::Error("has an image of more than " + std::to_string(kMaxSampleCount) +
                           " samples, too large to convert");
    }
  }
  *count = product;
  return Status::OK();
}

int bytesPerSample(int16_t bitpix) {
  switch (bitpix) {
    case 16:
      return 2;
    case -32:
      return 4;
    default:
      return 0;
  }
}

void convertSamples(const PixelScaling& scaling, const unsigned char* in, size_t count,
                    unsigned char* out) {
  const long double bscale = scaling.bscale;
  const long double bzero = scaling.bzero;
  if (scaling.bitpix == 16) {
    for (size_t i = 0; i < count; ++i, in += 2, out += 4) {
      int16_t sample = int16At(in);
      putFloat(scaling.hasBlank && sample == scaling.blank ? std::numeric_limits<float>::quiet_NaN()
                                                           : scaled(sample, bscale, bzero),
               out);
    }
  } else {
    for (size_t i = 0; i < count; ++i, in += 4, out += 4) {
      putFloat(scaled(floatAt(in), bscale, bzero), out);
    }
  }
}

PixelConversion::PixelConversion(File& input, std::string inputName, int64_t dataStart,
                                 int64_t sampleCount, const PixelScaling& scaling)
    : input_(input),
      inputName_(std::move(inputName)),
      dataOffset_(static_cast<uint64_t>(dataStart - 1)),
      sampleCount_(sampleCount),
      scaling_(scaling),
      sampleSize_(static_cast<size_t>(bytesPerSample(scaling.bitpix))) {}

Status PixelConversion::countSamplesRead(int64_t* samplesRead) {
  *samplesRead = 0;
  uint64_t size = 0;
  Status status = input_.size(&size);
  if (!status.ok())
    return Status::Error("cannot read input file '" + inputName_ + "': " + status.message());
  if (size > dataOffset_) {
    uint64_t whole = (size - dataOffset_) / sampleSize_;
    *samplesRead =
        static_cast<int64_t>(std::min<uint64_t>(whole, static_cast<uint64_t>(sampleCount_)));
  }
  return Status::OK();
}

Status PixelConversion::convert(int64_t first, size_t count, unsigned char* out) {
  if (count == 0) return Status::OK();
  size_t bytes = count * sampleSize_;

  if (raw_.size() < bytes) raw_.resize(bytes);
  size_t got = 0;
  Status status = input_.readAt(dataOffset_ + static_cast<uint64_t>(first) * sampleSize_,
                                reinterpret_cast<char*>(raw_.data()), bytes, &got);
  if (!status.ok())
    return Status::Error("cannot read input file '" + inputName_ + "': " + status.message());
  std::memset(raw_.data() + got, 0, bytes - got);
  convertSamples(scaling_, raw_.data(), count, out);
  return Status::OK();
}

}  // namespace fitsfloat
