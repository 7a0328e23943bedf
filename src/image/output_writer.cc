#include "image/output_writer.h"

#include <mutex>
#include <string>

#include "fits/checksum.h"

namespace fitsfloat {
namespace {

// What the system copies by itself goes first; the blocks make the rest, from
// wherever that copy stopped. Positioned writes let the blocks land in any
// order. Unless the data keep blocks of their own, the blocks end where the
// output's pages do (after a short first block), so that no page is written
// in two parts: the system then writes them a good deal faster.
HduWriteStatus writeData(File& output, uint64_t dataOffset, const OutputData& data) {
  // Data start after whole header blocks, so at a multiple of 4.
  static_assert(kBlockSize % 4 == 0 && kDataBlockBytes % 4 == 0);
  const uint64_t start = data.copyBySystem(output, dataOffset);
  const uint64_t alignedTo = data.blocksAlignedToData() ? start : dataOffset + start;
  const size_t firstBlockBytes = kDataBlockBytes - alignedTo % kDataBlockBytes;
  return forEachBlock(
      data, start, firstBlockBytes, [&](uint64_t first, const unsigned char* bytes, size_t count) {
        return output.writeAt(dataOffset + first,
                              std::string_view(reinterpret_cast<const char*>(bytes), count));
      });
}

HduWriteStatus outputFailed(const Status& status) { return {status, false}; }

}  // namespace

uint64_t hduOutputLength(const FitsHeader& header, const OutputData& data) {
  return headerLength(header) + data.length() +
         static_cast<uint64_t>(paddingLength(static_cast<int64_t>(data.length())));
}

HduWriteStatus writeHdu(File& output, uint64_t offset, const FitsHeader& header,
                        const OutputData& data) {
  output.reserve(offset, hduOutputLength(header, data));
  Status status = output.writeAt(offset, header.text);
  if (!status.ok()) return outputFailed(status);

  // The data go to the end of the header blocks whatever the text's length.
  // The bytes in between (a short last header block) are zero, written here
  // so that the header keeps its whole block even when no data follow.
  const uint64_t blocksLength = headerLength(header);
  if (header.text.size() < blocksLength) {
    status = output.writeAt(offset + header.text.size(),
                            std::string(blocksLength - header.text.size(), '\0'));
    if (!status.ok()) return outputFailed(status);
  }
  const uint64_t dataOffset = offset + blocksLength;
  HduWriteStatus written = writeData(output, dataOffset, data);
  if (!written.status.ok()) return written;

  const int64_t padding = paddingLength(static_cast<int64_t>(data.length()));
  status =
      output.writeAt(dataOffset + data.length(), std::string(static_cast<size_t>(padding), '\0'));
  if (!status.ok()) return outputFailed(status);
  return {};
}

HduWriteStatus sumData(const OutputData& data, uint32_t* sum) {
  std::mutex sumMutex;
  OnesComplementSum total;
  // Every block but the last is a whole number of words, so that the blocks'
  // sums add up in any order.
  auto addBlock = [&](uint64_t, const unsigned char* bytes, size_t count) {
    OnesComplementSum blockSum;
    blockSum.add(bytes, count);
    std::lock_guard<std::mutex> lock(sumMutex);
    total.addSum(blockSum.value());
    return Status::OK();
  };
  HduWriteStatus summed = forEachBlock(data, 0, kDataBlockBytes, addBlock);
  *sum = total.value();
  return summed;
}

}  // namespace fitsfloat
