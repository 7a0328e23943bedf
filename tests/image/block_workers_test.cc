// The block workers over data whose every byte is known: which blocks they
// make and hand on, with what bytes, and how a failing block ends the pass.
#include "image/block_workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fitsfloat {
namespace {

unsigned char byteAt(uint64_t offset) { return static_cast<unsigned char>(offset * 7 % 251); }

// Data of `length` bytes, each byteAt() its offset; the block that holds the
// byte `failAt` cannot be read.
class PatternData : public OutputData {
 public:
  explicit PatternData(uint64_t length, uint64_t failAt = UINT64_MAX)
      : length_(length), failAt_(failAt) {}

  uint64_t length() const override { return length_; }
  Status fill(uint64_t offset, size_t count, ByteBuffer&, unsigned char* out) const override {
    if (passes_ != 1) misuse_ = true;
    if (offset <= failAt_ && failAt_ < offset + count) return Status::Error("cannot read");
    for (size_t i = 0; i < count; ++i) out[i] = byteAt(offset + i);
    return Status::OK();
  }
  Status checkNothingWasLost() const override { return Status::OK(); }
  void beginPass() const override { ++passes_; }

  // Whether a block was filled other than within the one pass begun.
  bool misused() const { return misuse_; }

 private:
  uint64_t length_;
  uint64_t failAt_;
  mutable std::atomic<int> passes_{0};
  mutable std::atomic<bool> misuse_{false};
};

using Block = std::pair<uint64_t, size_t>;  // its first byte, its length

// The blocks the contract promises, one after the other.
std::vector<Block> blocksOf(uint64_t length, uint64_t start, size_t firstBlockBytes) {
  std::vector<Block> blocks;
  for (uint64_t first = start, size = firstBlockBytes; first < length;
       first += size, size = kDataBlockBytes) {
    blocks.emplace_back(first, static_cast<size_t>(std::min<uint64_t>(size, length - first)));
  }
  return blocks;
}

// A use of the blocks that records them, checks their bytes, and fails on
// the block that holds the byte `failAt`.
class RecordingUse {
 public:
  explicit RecordingUse(uint64_t failAt = UINT64_MAX) : failAt_(failAt) {}

  BlockUse use() {
    return [this](uint64_t first, const unsigned char* bytes, size_t count) {
      std::lock_guard<std::mutex> lock(mutex_);
      blocks_.emplace_back(first, count);
      for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != byteAt(first + i)) wrongBytes_ = true;
      }
      if (first <= failAt_ && failAt_ < first + count) return Status::Error("cannot write");
      return Status::OK();
    };
  }

  // In the order of the data.
  std::vector<Block> blocks() {
    std::sort(blocks_.begin(), blocks_.end());
    return blocks_;
  }
  bool wrongBytes() const { return wrongBytes_; }

 private:
  uint64_t failAt_;
  std::mutex mutex_;
  std::vector<Block> blocks_;
  bool wrongBytes_ = false;
};

TEST(BlockWorkers, HandOnEveryBlockOnceWithItsBytes) {
  constexpr uint64_t kBlock = kDataBlockBytes;
  const struct {
    const char* what;
    uint64_t length;
    uint64_t start;
    size_t firstBlockBytes;
  } kCases[] = {
      {"no data", 0, 0, kBlock},
      {"exactly one block", kBlock, 0, kBlock},
      {"one byte past a block", kBlock + 1, 0, kBlock},
      // the first block ends where an output page does
      {"a short first block", 3 * kBlock + 8, 0, kBlock - 2880},
      // the system copied the first bytes, up to an odd offset
      {"begun by the system", 2 * kBlock, 1001, kBlock - 3881},
      {"all begun by the system", 4000, 4000, kBlock},
      // two workers
      {"long data", kSecondWorkerBytes + 5 * kBlock + 12, 0, kBlock},
      {"long data begun by the system", kSecondWorkerBytes + kBlock + 2, 2880 * 7, kBlock - 8000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    PatternData data(c.length);
    RecordingUse recording;
    HduWriteStatus done = forEachBlock(data, c.start, c.firstBlockBytes, recording.use());
    EXPECT_TRUE(done.status.ok()) << done.status.message();
    EXPECT_FALSE(done.inputFailed);
    EXPECT_EQ(recording.blocks(), blocksOf(c.length, c.start, c.firstBlockBytes));
    EXPECT_FALSE(recording.wrongBytes());
    EXPECT_FALSE(data.misused());
  }
}

// One worker, so that which blocks come before the failure is settled; then
// two, where the other worker's blocks meanwhile are not.
TEST(BlockWorkers, AFailingBlockEndsThePassWithItsReason) {
  constexpr uint64_t kBlock = kDataBlockBytes;
  constexpr uint64_t kLength = 5 * kBlock + 3;
  const struct {
    const char* what;
    uint64_t readFailsAt;
    uint64_t useFailsAt;
    size_t blocksUsed;  // of the data's, from the first
    const char* reason;
    bool inputFailed;
  } kCases[] = {
      {"the first block's read", 0, UINT64_MAX, 0, "cannot read", true},
      {"a middle block's read", 2 * kBlock + 5, UINT64_MAX, 2, "cannot read", true},
      {"the last byte's read", kLength - 1, UINT64_MAX, 5, "cannot read", true},
      {"the first block's use", UINT64_MAX, 0, 1, "cannot write", false},
      {"the last block's use", UINT64_MAX, kLength - 1, 6, "cannot write", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    PatternData data(kLength, c.readFailsAt);
    RecordingUse recording(c.useFailsAt);
    HduWriteStatus done = forEachBlock(data, 0, kBlock, recording.use());
    EXPECT_EQ(done.status.message(), c.reason);
    EXPECT_FALSE(done.status.ok());
    EXPECT_EQ(done.inputFailed, c.inputFailed);
    std::vector<Block> want = blocksOf(kLength, 0, kBlock);
    want.resize(c.blocksUsed);
    EXPECT_EQ(recording.blocks(), want);
  }

  constexpr uint64_t kLongLength = kSecondWorkerBytes + 3 * kBlock;
  const uint64_t kFailures[] = {0, kLongLength / 2, kLongLength - 1};
  for (uint64_t failAt : kFailures) {
    SCOPED_TRACE("two workers, the use fails at " + std::to_string(failAt));
    PatternData data(kLongLength);
    RecordingUse recording(failAt);
    HduWriteStatus done = forEachBlock(data, 0, kBlock, recording.use());
    EXPECT_EQ(done.status.message(), "cannot write");
    EXPECT_FALSE(done.inputFailed);
    // The failing block, and blocks of the data at most once each.
    const std::vector<Block> all = blocksOf(kLongLength, 0, kBlock);
    const std::vector<Block> used = recording.blocks();
    EXPECT_TRUE(std::includes(all.begin(), all.end(), used.begin(), used.end()));
    const Block failed = all[failAt / kBlock];
    EXPECT_TRUE(std::binary_search(used.begin(), used.end(), failed));
  }
}

}  // namespace
}  // namespace fitsfloat
