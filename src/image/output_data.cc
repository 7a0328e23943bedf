/*
 * Produces the bytes of an output block, either copied or converted to 4-byte samples, from input
 * bytes or decompressed tiles. Stored samples pass from InputStretch through the worker's scratch
 * buffer into the converter. Compressed ones are read in strict block order under a mutex, then
 * converted outside it. Delivered bytes are tallied against the measured count, so measuring must
 * come before the final loss check.
 */
#include "image/output_data.h"

#include <cstring>
#include <optional>
#include <string>

namespace fitsfloat {

Status InputStretch::measure(uint64_t* held) {
  Status status = input_.held(offset_, length_, &bytesHeld_);
  *held = bytesHeld_;
  return status;
}

Status InputStretch::read(uint64_t at, unsigned char* out, size_t n) const {
  size_t got = 0;
  Status status = input_.readAt(offset_ + at, reinterpret_cast<char*>(out), n, &got);
  if (!status.ok()) return status;
  bytesDelivered_ += got;
  // The buffers are never zero-filled, so a short read must clear its tail: with n = 100 and got =
  // 60, the last 40 bytes become zeros.
  std::memset(out + got, 0, n - got);
  return Status::OK();
}

uint64_t InputStretch::copyTo(uint64_t at, uint64_t n, File& output, uint64_t outputOffset) const {
  const uint64_t copied = input_.copyTo(output, offset_ + at, outputOffset, n);
  bytesDelivered_ += copied;
  return copied;
}

Status InputStretch::checkNothingWasLost(const char* done) const {
  // Without an earlier measure(), bytesHeld_ is 0 and this passes.
  if (bytesDelivered_ >= bytesHeld_) return Status::OK();
  return Status::Error(std::string("was shortened while it was being ") + done + ": " +
                       std::to_string(bytesHeld_ - bytesDelivered_) +
                       " data bytes were lost and written as zeros");
}

// samples_ takes its length from sampleSize_, so sampleSize_ must stay declared before it.
StoredImageData::StoredImageData(File& input, uint64_t dataOffset, int64_t sampleCount,
                                 const PixelScaling& scaling)
    : ImageData(sampleCount),
      converter_(scaling),
      sampleSize_(static_cast<size_t>(scaling.type.bytes)),
      samples_(input, dataOffset, static_cast<uint64_t>(sampleCount) * sampleSize_) {}

Status StoredImageData::countSamplesRead(int64_t* samplesRead) {
  uint64_t held = 0;
  Status status = samples_.measure(&held);
  *samplesRead = static_cast<int64_t>(held / sampleSize_);
  return status;
}

Status StoredImageData::fill(uint64_t offset, size_t count, ByteBuffer& scratch,
                             unsigned char* out) const {
  const size_t samples = count / 4;
  if (samples == 0) return Status::OK();
  const size_t bytes = samples * sampleSize_;
  unsigned char* in = scratch.bytes(bytes);
  // Maps output to input position: with 2-byte samples, output offset 131072 is sample 32768, at
  // input byte 65536.
  Status status = samples_.read(offset / 4 * sampleSize_, in, bytes);
  if (!status.ok()) return status;
  converter_.convert(in, samples, out);
  return Status::OK();
}

Status DecompressedImageData::fill(uint64_t offset, size_t count, ByteBuffer& scratch,
                                   unsigned char* out) const {
  const size_t samples = count / 4;
  unsigned char* in = scratch.bytes(samples * sampleSize_);
  Status status = Status::OK();
  {
    // Held through readSamples, so one thread at a time uses image_. beginPass must have reset
    // nextOffset_ to 0, or a new pass's first block would wait forever.
    std::unique_lock<std::mutex> lock(turnMutex_);
    // Every block taken is filled, failed or not, and passes the turn on:
    // no worker waits for a block that nobody fills.
    turnChanged_.wait(lock, [&] { return nextOffset_ == offset; });
    status = image_.readSamples(static_cast<int64_t>(offset / 4), samples, in);
    nextOffset_ = offset + count;
  }
  turnChanged_.notify_all();
  if (!status.ok()) return status;
  converter_.convert(in, samples, out);
  return Status::OK();
}

}  // namespace fitsfloat
