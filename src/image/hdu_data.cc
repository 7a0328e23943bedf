#include "image/hdu_data.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace fitsfloat {

Status ConvertedData::fill(uint64_t offset, size_t count, ByteBuffer& scratch,
                           unsigned char* out) const {
  return pixels_.convert(static_cast<int64_t>(offset / 4), count / 4, scratch, out);
}

Status CopiedData::measure(uint64_t* held) {
  Status status = input_.held(offset_, length_, &bytesHeld_);
  *held = bytesHeld_;
  return status;
}

Status CopiedData::fill(uint64_t offset, size_t count, ByteBuffer&, unsigned char* out) const {
  // Straight into the output block: a copy needs no working space.
  size_t got = 0;
  Status status = input_.readAt(offset_ + offset, reinterpret_cast<char*>(out), count, &got);
  if (!status.ok()) return status;
  bytesDelivered_ += got;
  std::memset(out + got, 0, count - got);
  return Status::OK();
}

Status CopiedData::checkNothingWasLost() const {
  if (bytesDelivered_ >= bytesHeld_) return Status::OK();
  return Status::Error(
      "was shortened while it was being copied: " + std::to_string(bytesHeld_ - bytesDelivered_) +
      " data bytes were lost and written as zeros");
}

Status DecompressedData::fill(uint64_t offset, size_t count, ByteBuffer& scratch,
                              unsigned char* out) const {
  const size_t samples = count / 4;
  unsigned char* in = scratch.bytes(samples * sampleSize_);
  Status status = Status::OK();
  {
    std::unique_lock<std::mutex> lock(turnMutex_);
    // Every block taken is filled, failed or not, and passes the turn on:
    // no worker waits for a block that nobody fills.
    if (offset != 0) turnChanged_.wait(lock, [&] { return nextOffset_ == offset; });
    status = image_.readSamples(static_cast<int64_t>(offset / 4), samples, in);
    nextOffset_ = offset + count;
  }
  turnChanged_.notify_all();
  if (!status.ok()) return status;
  converter_.convert(in, samples, out);
  return Status::OK();
}

}  // namespace fitsfloat
