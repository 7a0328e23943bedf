#include "image/block_workers.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "image/byte_buffer.h"
#include "platform/process.h"

namespace fitsfloat {
namespace {

// The buffers of one worker, sized at once for the largest block (and its
// samples, up to twice its bytes), so that the short first block does not
// make them grow and fresh memory is touched once.
struct WorkerBuffers {
  WorkerBuffers() {
    scratch.bytes(2 * kDataBlockBytes);
    block.bytes(kDataBlockBytes);
  }
  ByteBuffer scratch;
  ByteBuffer block;
};

// The two workers' buffers, made when first needed and kept, for every HDU,
// until the process ends: giving memory back to the system costs more than
// the memory is worth here (each release empties the processors' address
// caches, a millisecond's fraction that a small image notices), and the end
// of the process releases it all at once. One pass over data uses them at a
// time, whoever asks.
class KeptBuffers {
 public:
  KeptBuffers() : lock_(mutex_) {}
  WorkerBuffers& of(int worker) {
    static WorkerBuffers* kept[2] = {};
    // Never deleted: see above.
    if (kept[worker] == nullptr) kept[worker] = new WorkerBuffers;
    return *kept[worker];
  }

 private:
  static inline std::mutex mutex_;
  std::lock_guard<std::mutex> lock_;
};

}  // namespace

// The work of a block is the same on either core. Each worker reuses its
// buffers from block to block and never zero-fills them: every byte is
// written before it is used.
HduWriteStatus forEachBlock(const OutputData& data, uint64_t start, size_t firstBlockBytes,
                            const BlockUse& use) {
  data.beginPass();
  KeptBuffers buffers;
  const uint64_t length = data.length();
  // Block k > 0 begins at start + firstBlockBytes + (k - 1) * kDataBlockBytes.
  const uint64_t shift = kDataBlockBytes - firstBlockBytes;
  std::atomic<uint64_t> nextBlock{0};
  std::atomic<bool> failed{false};
  std::mutex failureMutex;
  HduWriteStatus failure;
  auto work = [&](WorkerBuffers& own) {
    // Every thread has a floating-point environment of its own.
    setFloatingPointEnvironment();
    ByteBuffer& scratch = own.scratch;
    ByteBuffer& block = own.block;
    while (!failed) {
      const uint64_t index = nextBlock.fetch_add(1);
      const uint64_t first = index == 0 ? start : start + index * kDataBlockBytes - shift;
      if (first >= length) return;
      const uint64_t end = start + (index + 1) * kDataBlockBytes - shift;
      const auto count = static_cast<size_t>(std::min(end, length) - first);
      unsigned char* bytes = block.bytes(count);
      HduWriteStatus outcome;
      outcome.status = data.fill(first, count, scratch, bytes);
      outcome.inputFailed = !outcome.status.ok();
      if (outcome.status.ok()) outcome.status = use(first, bytes, count);
      if (!outcome.status.ok()) {
        std::lock_guard<std::mutex> lock(failureMutex);
        if (!failed.exchange(true)) failure = outcome;
        return;
      }
    }
  };
  std::optional<std::thread> second;
  if (length > start && length - start > kSecondWorkerBytes) {
    try {
      second.emplace(work, std::ref(buffers.of(1)));
    } catch (const std::system_error&) {
      // Without a second thread, this one does every block.
    }
  }
  work(buffers.of(0));
  if (second) second->join();

  return failure;
}

}  // namespace fitsfloat
