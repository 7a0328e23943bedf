// One HDU's data as the output holds them, made block by block: an image's
// samples converted (from the input's stored samples or from a compressed
// image's tiles), or bytes of the input copied unchanged. The block workers
// ask for the blocks from two threads at once.
#ifndef FITSFLOAT_IMAGE_OUTPUT_DATA_H_
#define FITSFLOAT_IMAGE_OUTPUT_DATA_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/status.h"
#include "convert/sample_converter.h"
#include "image/byte_buffer.h"
#include "input/compressed_image.h"
#include "platform/files.h"

namespace fitsfloat {

// A stretch of the input that an HDU's data are made from: read where asked,
// what the input does not hold given as zero bytes, and the bytes delivered
// counted against those it held when measured, so that an input that another
// program shortens meanwhile is noticed.
class InputStretch {
 public:
  // The `length` bytes of `input` from the 0-based `offset` on; `input` must
  // outlive this object.
  InputStretch(File& input, uint64_t offset, uint64_t length) noexcept
      : input_(input), offset_(offset), length_(length) {}

  // How many of the bytes the input holds now. Fails when the input's size
  // cannot be read.
  Status measure(uint64_t* held);
  // The `n` bytes from `at` on (from the stretch's start) into `out`.
  // Threads may read at once. Fails when the input cannot be read.
  Status read(uint64_t at, unsigned char* out, size_t n) const;
  // Copies the `n` bytes from `at` on into `output` at `outputOffset` by the
  // system alone, as far as that copy goes (see File::copyTo), and returns
  // how many it copied. They count as delivered; the rest is for read().
  uint64_t copyTo(uint64_t at, uint64_t n, File& output, uint64_t outputOffset) const;
  // After every byte has been read: fails, saying what was being `done`
  // ("converted", "copied"), when the reads gave fewer bytes than were
  // measured.
  Status checkNothingWasLost(const char* done) const;

 private:
  File& input_;
  uint64_t offset_;
  uint64_t length_;
  uint64_t bytesHeld_ = 0;                           // there when measured
  mutable std::atomic<uint64_t> bytesDelivered_{0};  // what the reads gave
};

class OutputData {
 public:
  OutputData() = default;
  OutputData(const OutputData&) = delete;
  OutputData& operator=(const OutputData&) = delete;
  virtual ~OutputData() = default;

  // The data's length in the output, without the padding after them.
  virtual uint64_t length() const = 0;

  // Puts the `count` data bytes from `offset` on into `out`, with `scratch`
  // as working space. `offset` is a multiple of 4, and so is `count` unless
  // the block ends with the data, but for data that copyBySystem began to
  // write: their blocks go on from wherever that copy stopped. Threads may
  // fill at once, each with its own scratch. Fails, with the reason alone,
  // when the input cannot be read.
  virtual Status fill(uint64_t offset, size_t count, ByteBuffer& scratch,
                      unsigned char* out) const = 0;

  // After every block has been filled: fails when the input delivered less
  // than it held when the data were measured, that is when another program
  // shortened it meanwhile.
  virtual Status checkNothingWasLost() const = 0;

  // Whether blocks should begin at whole multiples of the block size from
  // the data's start, rather than where the output's pages begin.
  virtual bool blocksAlignedToData() const { return false; }

  // Writes as many of the data's first bytes as the system can copy by
  // itself into `output` at `outputOffset`, before any block is filled, and
  // returns how many; the blocks make the rest. Only bytes of the input
  // copied unchanged can be copied so; other data copy none.
  virtual uint64_t copyBySystem(File& /*output*/, uint64_t /*outputOffset*/) const { return 0; }

  // Says that a pass over the data (writing them, or summing them) begins,
  // before any block of it is filled and while no other thread is at work.
  virtual void beginPass() const {}
};

// An image's samples as big-endian single-precision values, 4 bytes each.
class ImageData : public OutputData {
 public:
  explicit ImageData(int64_t sampleCount) : sampleCount_(sampleCount) {}

  uint64_t length() const override { return static_cast<uint64_t>(sampleCount_) * 4; }

  // The whole samples that the source holds for the image, at most all of
  // them; the rest are converted as zero bytes. Fails when that cannot be
  // told.
  virtual Status countSamplesRead(int64_t* samplesRead) = 0;

 protected:
  int64_t sampleCount_;
};

// The samples stored in the input, read and converted block by block (see
// sample_converter.h for the arithmetic).
class StoredImageData : public ImageData {
 public:
  // The `sampleCount` samples that begin at the 0-based `dataOffset` of
  // `input`, which must outlive this object.
  StoredImageData(File& input, uint64_t dataOffset, int64_t sampleCount,
                  const PixelScaling& scaling);

  // Fails when the input's size cannot be read.
  Status countSamplesRead(int64_t* samplesRead) override;
  // What the input does not hold is read as zero bytes: a missing sample is
  // 0, and a sample cut short keeps the bytes that are there.
  Status fill(uint64_t offset, size_t count, ByteBuffer& scratch,
              unsigned char* out) const override;
  // Fails when the input delivered fewer data bytes than it held when the
  // samples were counted, so that the log's count and the output no longer
  // agree.
  Status checkNothingWasLost() const override { return samples_.checkNothingWasLost("converted"); }

 private:
  SampleConverter converter_;
  size_t sampleSize_;
  InputStretch samples_;
};

// A tile-compressed image's samples, decompressed and converted. The blocks
// are decompressed one after the other, in their order, however the workers
// take them, so that each tile is decompressed once; their conversion runs on
// both workers.
class DecompressedImageData : public ImageData {
 public:
  // `image` must outlive this object.
  DecompressedImageData(CompressedImage& image, int64_t sampleCount, const PixelScaling& scaling)
      : ImageData(sampleCount),
        image_(image),
        converter_(scaling),
        sampleSize_(static_cast<size_t>(scaling.type.bytes)) {}

  // Decompression gives every sample or fails.
  Status countSamplesRead(int64_t* samplesRead) override {
    *samplesRead = sampleCount_;
    return Status::OK();
  }
  Status fill(uint64_t offset, size_t count, ByteBuffer& scratch,
              unsigned char* out) const override;
  Status checkNothingWasLost() const override { return Status::OK(); }
  // Tiles are decompressed whole, once for each block that holds a part of
  // one. Blocks that begin at whole multiples of the block size cut no tile
  // when the tiles are rows of a power-of-two length, as they usually are:
  // that saves more than writing whole pages does.
  bool blocksAlignedToData() const override { return true; }
  // Each pass takes the samples from the first on, in order.
  void beginPass() const override {
    image_.rewind();
    nextOffset_ = 0;
  }

 private:
  CompressedImage& image_;
  SampleConverter converter_;
  size_t sampleSize_;
  mutable std::mutex turnMutex_;
  mutable std::condition_variable turnChanged_;
  mutable uint64_t nextOffset_ = 0;  // the block whose turn it is
};

// Bytes of the input copied as they are.
class CopiedData : public OutputData {
 public:
  // The `length` bytes of `input` from the 0-based `offset` on. What the
  // input does not hold is copied as zero bytes.
  CopiedData(File& input, uint64_t offset, uint64_t length) noexcept
      : length_(length), bytes_(input, offset, length) {}

  // How many of the bytes the input holds now, which checkNothingWasLost
  // compares with at the end. Fails when the input's size cannot be read.
  Status measure(uint64_t* held) { return bytes_.measure(held); }

  uint64_t length() const override { return length_; }
  // Straight into the output block: a copy needs no working space.
  Status fill(uint64_t offset, size_t count, ByteBuffer&, unsigned char* out) const override {
    return bytes_.read(offset, out, count);
  }
  // Where the system copies between the input and the output (two plain
  // files on Linux), the bytes never pass through the program, which then
  // costs little more than cat. The copy stops where the input ends; the
  // blocks write the zeros for what it lacks.
  uint64_t copyBySystem(File& output, uint64_t outputOffset) const override {
    return bytes_.copyTo(0, length_, output, outputOffset);
  }
  Status checkNothingWasLost() const override { return bytes_.checkNothingWasLost("copied"); }

 private:
  uint64_t length_;
  InputStretch bytes_;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_IMAGE_OUTPUT_DATA_H_
