#include "image/output_writer.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "image/sample_type.h"
#include "platform/process.h"

namespace fitsfloat {
namespace {

constexpr std::string_view kBitpixCard = "BITPIX  =                  -32 /";
constexpr std::string_view kBzeroCard = "BZERO   =     0.00000000000E00 /";
constexpr std::string_view kBscaleCard = "BSCALE  =     1.00000000000E00 /";

// Samples converted and written per step: few, large system calls, and each
// worker's buffers reused from block to block (2 MiB of output a block).
constexpr size_t kBlockSamples = size_t{1} << 19;

// Replaces the text from 1-based `position` on, cut at the end of the text.
void overwrite(std::string& text, int64_t position, std::string_view replacement) {
  if (position < 1 || static_cast<uint64_t>(position) > text.size()) return;
  auto offset = static_cast<size_t>(position - 1);
  size_t length = std::min(replacement.size(), text.size() - offset);
  text.replace(offset, length, replacement.substr(0, length));
}

// What becomes of the BLANK card of integer data: a comment that records the
// null value, or that the card marked no pixel because its value lies outside
// the samples' range.
std::string blankComment(std::optional<int64_t> blank) {
  std::string card = blank ? "COMMENT   BLANK = " + std::to_string(*blank) +
                                 " marked the null pixels of the integer data; they are NaN now"
                           : "COMMENT   BLANK marked no pixel: its value lies outside the range "
                             "of the integer data";
  card.resize(80, ' ');
  return card;
}

// Converts and writes the data blocks with two workers, each taking the next
// block in turn and reading, converting and writing it: the work of a block is
// the same on either core, so both stay busy and neither waits for the other.
// Positioned writes let the blocks land in any order. The first failure stops
// both workers and is the one returned.
template <typename WriteFailed>
Status writeData(File& output, uint64_t dataOffset, int64_t sampleCount,
                 const PixelConversion& pixels, const WriteFailed& writeFailed) {
  std::atomic<int64_t> nextBlock{0};
  std::atomic<bool> failed{false};
  std::mutex failureMutex;
  Status failure = Status::OK();
  auto work = [&] {
    // Every thread has a floating-point environment of its own.
    setFloatingPointEnvironment();
    std::vector<unsigned char> scratch;
    std::vector<unsigned char> block;
    while (!failed) {
      const int64_t first = nextBlock.fetch_add(1) * kBlockSamples;
      if (first >= sampleCount) return;
      const auto count = static_cast<size_t>(std::min<int64_t>(kBlockSamples, sampleCount - first));
      block.resize(count * 4);
      Status status = pixels.convert(first, count, scratch, block.data());
      if (status.ok()) {
        status = output.writeAt(
            dataOffset + static_cast<uint64_t>(first) * 4,
            std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
        if (!status.ok()) status = writeFailed(status);
      }
      if (!status.ok()) {
        std::lock_guard<std::mutex> lock(failureMutex);
        if (!failed.exchange(true)) failure = status;
        return;
      }
    }
  };
  std::optional<std::thread> second;
  if (sampleCount > static_cast<int64_t>(kBlockSamples)) {
    try {
      second.emplace(work);
    } catch (const std::system_error&) {
      // Without a second thread, this one does every block.
    }
  }
  work();
  if (second) second->join();

  return failure;
}

}  // namespace

void rewriteOutputCards(FitsHeader& header, const HeaderInfo& info) {
  overwrite(header.text, info.bitpixCardPos, kBitpixCard);
  overwrite(header.text, info.bzeroCardPos, kBzeroCard);
  overwrite(header.text, info.bscaleCardPos, kBscaleCard);
  const std::optional<SampleType> type = sampleTypeFor(info.bitpix);
  if (type && type->isInteger) {
    overwrite(header.text, info.blankCardPos, blankComment(nullSample(*type, info.blank)));
  }
}

int64_t paddingLength(int64_t dataLength) {
  return (kBlockSize - dataLength % kBlockSize) % kBlockSize;
}

Status writeOutputFile(Files& files, std::string_view outputName, const FitsHeader& header,
                       int64_t dataStart, int64_t sampleCount, PixelConversion& pixels,
                       int64_t padding) {
  const std::string name(outputName);
  std::unique_ptr<File> output;
  Status status = files.open(outputName, Files::Mode::kWriteEmptied, &output);
  if (!status.ok())
    return Status::Error("cannot open output file '" + name + "': " + status.message());
  auto writeFailed = [&name](const Status& failure) {
    return Status::Error("cannot write output file '" + name + "': " + failure.message());
  };

  status = output->writeAt(0, header.text);
  if (!status.ok()) return writeFailed(status);

  // The data go to dataStart whatever the header text's length. The bytes in
  // between (a short last header block) are zero, written here so that the
  // header keeps its whole block even when no data follow.
  const auto dataOffset = static_cast<uint64_t>(dataStart - 1);
  if (header.text.size() < dataOffset) {
    status =
        output->writeAt(header.text.size(), std::string(dataOffset - header.text.size(), '\0'));
    if (!status.ok()) return writeFailed(status);
  }
  status = writeData(*output, dataOffset, sampleCount, pixels, writeFailed);
  if (!status.ok()) return status;

  status = output->writeAt(dataOffset + static_cast<uint64_t>(sampleCount) * 4,
                           std::string(static_cast<size_t>(padding), '\0'));
  if (!status.ok()) return writeFailed(status);
  status = output->close();
  return status.ok() ? status : writeFailed(status);
}

}  // namespace fitsfloat
