// One HDU's data as the output holds them, made block by block: converted
// from the input's samples, or copied from the input unchanged. The output
// writer asks for the blocks from two threads at once.
#ifndef FITSFLOAT_IMAGE_HDU_DATA_H_
#define FITSFLOAT_IMAGE_HDU_DATA_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "image/byte_buffer.h"
#include "image/compressed_image.h"
#include "image/pixel_conversion.h"
#include "image/sample_converter.h"
#include "platform/files.h"
#include "platform/status.h"

namespace fitsfloat {

class HduData {
 public:
  HduData() = default;
  HduData(const HduData&) = delete;
  HduData& operator=(const HduData&) = delete;
  virtual ~HduData() = default;

  // The data's length in the output, without the padding after them.
  virtual uint64_t length() const = 0;

  // Puts the `count` data bytes from `offset` on into `out`, with `scratch`
  // as working space. `offset` is a multiple of 4, and so is `count` unless
  // the block ends with the data. Threads may fill at once, each with its own
  // scratch. Fails, with the reason alone, when the input cannot be read.
  virtual Status fill(uint64_t offset, size_t count, ByteBuffer& scratch,
                      unsigned char* out) const = 0;

  // After every block has been filled: fails when the input delivered less
  // than it held when the data were measured, that is when another program
  // shortened it meanwhile.
  virtual Status checkNothingWasLost() const = 0;

  // Whether blocks should begin at whole multiples of the block size from
  // the data's start, rather than where the output's pages begin.
  virtual bool blocksAlignedToData() const { return false; }
};

// The image's samples as big-endian single-precision values, 4 bytes each.
class ConvertedData : public HduData {
 public:
  // `pixels` must outlive this object.
  ConvertedData(const PixelConversion& pixels, int64_t sampleCount)
      : pixels_(pixels), sampleCount_(sampleCount) {}

  uint64_t length() const override { return static_cast<uint64_t>(sampleCount_) * 4; }
  Status fill(uint64_t offset, size_t count, ByteBuffer& scratch,
              unsigned char* out) const override;
  Status checkNothingWasLost() const override { return pixels_.checkNothingWasLost(); }

 private:
  const PixelConversion& pixels_;
  int64_t sampleCount_;
};

// Bytes of the input copied as they are.
class CopiedData : public HduData {
 public:
  // The `length` bytes of `input` from the 0-based `offset` on. What the
  // input does not hold is copied as zero bytes.
  CopiedData(File& input, uint64_t offset, uint64_t length) noexcept
      : input_(input), offset_(offset), length_(length) {}

  // How many of the bytes the input holds now, which checkNothingWasLost
  // compares with at the end. Fails when the input's size cannot be read.
  Status measure(uint64_t* held);

  uint64_t length() const override { return length_; }
  Status fill(uint64_t offset, size_t count, ByteBuffer& scratch,
              unsigned char* out) const override;
  Status checkNothingWasLost() const override;

 private:
  File& input_;
  uint64_t offset_;
  uint64_t length_;
  uint64_t bytesHeld_ = 0;
  mutable std::atomic<uint64_t> bytesDelivered_{0};
};

// A tile-compressed image's samples, decompressed and converted as big-endian
// single-precision values, 4 bytes each. The blocks are decompressed one
// after the other, in their order, however the workers take them, so that
// each tile is decompressed once; their conversion runs on both workers.
class DecompressedData : public HduData {
 public:
  // `image` must outlive this object.
  DecompressedData(CompressedImage& image, int64_t sampleCount, const PixelScaling& scaling)
      : image_(image),
        sampleCount_(sampleCount),
        converter_(scaling),
        sampleSize_(static_cast<size_t>(scaling.type.bytes)) {}

  uint64_t length() const override { return static_cast<uint64_t>(sampleCount_) * 4; }
  // A pass over the data (writing them, or summing them first) begins with
  // the block at offset 0, which starts the blocks' order anew.
  Status fill(uint64_t offset, size_t count, ByteBuffer& scratch,
              unsigned char* out) const override;
  // Decompression gives every sample or fails.
  Status checkNothingWasLost() const override { return Status::OK(); }
  // Tiles are decompressed whole, once for each block that holds a part of
  // one. Blocks that begin at whole multiples of the block size cut no tile
  // when the tiles are rows of a power-of-two length, as they usually are:
  // that saves more than writing whole pages does.
  bool blocksAlignedToData() const override { return true; }

 private:
  CompressedImage& image_;
  int64_t sampleCount_;
  SampleConverter converter_;
  size_t sampleSize_;
  mutable std::mutex turnMutex_;
  mutable std::condition_variable turnChanged_;
  mutable uint64_t nextOffset_ = 0;  // the block whose turn it is
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_IMAGE_HDU_DATA_H_
