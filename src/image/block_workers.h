// The two workers that make an HDU's data block by block, for writing them or
// for summing them: each takes the next block in turn, reads, converts or
// copies it and hands it on, so that both cores stay busy and neither waits
// for the other.
#ifndef FITSFLOAT_IMAGE_BLOCK_WORKERS_H_
#define FITSFLOAT_IMAGE_BLOCK_WORKERS_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/status.h"
#include "image/output_data.h"

namespace fitsfloat {

// Data bytes made and handed on per step, a multiple of 4 so that every block
// but the last holds whole output samples. Small enough that a worker's
// buffers (this and the samples read for it, up to twice as many bytes) stay
// in the processor's cache from the read through the conversion to the
// write, and that a small image costs few first touches of fresh memory; large
// enough that the system calls per block do not count.
constexpr size_t kDataBlockBytes = size_t{1} << 17;

// Data longer than this are made by two workers; for less, a second worker
// costs more to start, and to give its own fresh buffers to, than it saves.
constexpr uint64_t kSecondWorkerBytes = uint64_t{8} << 20;

// How a pass over an HDU's data ended. A failure holds the reason alone, and
// says whether reading the input's data or using the blocks failed.
struct HduWriteStatus {
  Status status = Status::OK();
  bool inputFailed = false;
};

// What is done with each block: its offset in the data, its bytes. Called on
// both workers at once.
using BlockUse = std::function<Status(uint64_t first, const unsigned char* bytes, size_t count)>;

// Makes the blocks of `data` from the data byte `start` on (0, unless the
// bytes before are written already) with two workers (one for a short
// stretch) and hands each to `use`. The first block is `firstBlockBytes`
// long (at most kDataBlockBytes; a multiple of 4, as `start` is, unless the
// data were begun by copyBySystem), every other one kDataBlockBytes but the
// last. The first failure stops both workers and is the one returned.
HduWriteStatus forEachBlock(const OutputData& data, uint64_t start, size_t firstBlockBytes,
                            const BlockUse& use);

}  // namespace fitsfloat

#endif  // FITSFLOAT_IMAGE_BLOCK_WORKERS_H_
