#include "image/output_writer.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "image/checksum.h"
#include "image/sample_type.h"
#include "platform/process.h"

namespace fitsfloat {
namespace {

constexpr std::string_view kBitpixCard = "BITPIX  =                  -32 /";
constexpr std::string_view kBzeroCard = "BZERO   =     0.00000000000E00 /";
constexpr std::string_view kBscaleCard = "BSCALE  =     1.00000000000E00 /";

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

// Makes the data blocks with two workers (one for short data), each taking
// the next block in turn, reading, converting or copying it and handing it to
// `use` (which may run on both threads at once): the work of a block is the
// same on either core, so both stay busy and neither waits for the other. Each
// reuses its buffers from block to block and never zero-fills them: every byte
// is written before it is used. The first block is `firstBlockBytes` long
// (a multiple of 4, at most kDataBlockBytes), every other one kDataBlockBytes
// but the last. The first failure stops both workers and is the one returned.
template <typename UseBlock>
HduWriteStatus forEachBlock(const HduData& data, size_t firstBlockBytes, UseBlock use) {
  KeptBuffers buffers;
  const uint64_t length = data.length();
  // Block k > 0 begins at firstBlockBytes + (k - 1) * kDataBlockBytes.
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
      const uint64_t first = index == 0 ? 0 : index * kDataBlockBytes - shift;
      if (first >= length) return;
      const uint64_t end = (index + 1) * kDataBlockBytes - shift;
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
  if (length > kSecondWorkerBytes) {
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

// Positioned writes let the blocks land in any order. Unless the data keep
// blocks of their own, the blocks end where the output's pages do (after a
// short first block), so that no page is written in two parts: the system
// then writes them a good deal faster.
HduWriteStatus writeData(File& output, uint64_t dataOffset, const HduData& data) {
  // Data start after whole header blocks, so at a multiple of 4.
  static_assert(kBlockSize % 4 == 0 && kDataBlockBytes % 4 == 0);
  const size_t firstBlockBytes =
      data.blocksAlignedToData() ? kDataBlockBytes : kDataBlockBytes - dataOffset % kDataBlockBytes;
  return forEachBlock(
      data, firstBlockBytes, [&](uint64_t first, const unsigned char* bytes, size_t count) {
        return output.writeAt(dataOffset + first,
                              std::string_view(reinterpret_cast<const char*>(bytes), count));
      });
}

// Replaces the value of card `card` with the string `value`, quoted: columns 9
// and 10 become "= ", the old value (a quoted string, or whatever stands
// before a comment) goes, and what followed it stays, one column later or
// earlier as far as the lengths differ and blanks allow, the card cut at 80
// columns.
void setStringValue(FitsHeader& header, int64_t card, std::string_view value) {
  std::string text(cardText(header, card));
  text.resize(kCardSize, ' ');
  size_t end = text.find_first_not_of(' ', 10);
  if (end == std::string::npos) {
    end = text.size();
  } else if (text[end] == '\'') {
    // A quote inside a string is written twice.
    for (++end; end < text.size(); ++end) {
      if (text[end] != '\'') continue;
      if (end + 1 < text.size() && text[end + 1] == '\'') {
        ++end;
      } else {
        ++end;
        break;
      }
    }
  } else {
    end = std::min(text.find('/', end), text.size());
  }
  std::string replaced = text.substr(0, 8) + "= '" + std::string(value) + "'";
  std::string rest = text.substr(end);
  if (replaced.size() < end) {
    replaced.resize(end, ' ');
  } else {
    // A longer value takes blanks from before the comment, keeping one.
    const size_t blanks = std::min(rest.find_first_not_of(' '), rest.size());
    const size_t spare = blanks == rest.size() ? blanks : blanks - std::min<size_t>(blanks, 1);
    rest.erase(0, std::min(spare, replaced.size() - end));
  }
  replaced += rest;
  replaced.resize(kCardSize, ' ');
  overwrite(header.text, cardStart(card), replaced);
}

HduWriteStatus outputFailed(const Status& status) { return {status, false}; }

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

uint64_t hduOutputLength(const FitsHeader& header, const HduData& data) {
  const auto headerLength = static_cast<uint64_t>(dataStart(header) - 1);
  return headerLength + data.length() +
         static_cast<uint64_t>(paddingLength(static_cast<int64_t>(data.length())));
}

ChecksumCards findChecksumCards(const FitsHeader& header) {
  return {findExactKeywordCard(header, "CHECKSUM"), findExactKeywordCard(header, "DATASUM")};
}

HduWriteStatus sumData(const HduData& data, uint32_t* sum) {
  std::mutex sumMutex;
  OnesComplementSum total;
  HduWriteStatus summed =
      forEachBlock(data, kDataBlockBytes, [&](uint64_t, const unsigned char* bytes, size_t count) {
        // Every block but the last is a whole number of words, so that the
        // blocks' sums add up in any order.
        OnesComplementSum blockSum;
        blockSum.add(bytes, count);
        std::lock_guard<std::mutex> lock(sumMutex);
        total.addSum(blockSum.value());
        return Status::OK();
      });
  *sum = total.value();
  return summed;
}

void updateChecksumCards(FitsHeader& header, const ChecksumCards& cards, uint32_t dataSum) {
  if (cards.datasum != 0) {
    std::string datasum = datasumText(dataSum);
    // Short strings take 8 characters, as the FITS standard's fixed format has it.
    if (datasum.size() < 8) datasum.resize(8, ' ');
    setStringValue(header, cards.datasum, datasum);
  }
  if (cards.checksum != 0) {
    setStringValue(header, cards.checksum, std::string(16, '0'));
    OnesComplementSum headerSum;
    headerSum.add(header.text);
    setStringValue(header, cards.checksum, checksumText(addSums(headerSum.value(), dataSum)));
  }
}

HduWriteStatus writeHdu(File& output, uint64_t offset, const FitsHeader& header,
                        const HduData& data) {
  output.reserve(offset, hduOutputLength(header, data));
  Status status = output.writeAt(offset, header.text);
  if (!status.ok()) return outputFailed(status);

  // The data go to the end of the header blocks whatever the text's length.
  // The bytes in between (a short last header block) are zero, written here
  // so that the header keeps its whole block even when no data follow.
  const auto headerLength = static_cast<uint64_t>(dataStart(header) - 1);
  if (header.text.size() < headerLength) {
    status = output.writeAt(offset + header.text.size(),
                            std::string(headerLength - header.text.size(), '\0'));
    if (!status.ok()) return outputFailed(status);
  }
  const uint64_t dataOffset = offset + headerLength;
  HduWriteStatus written = writeData(output, dataOffset, data);
  if (!written.status.ok()) return written;

  const int64_t padding = paddingLength(static_cast<int64_t>(data.length()));
  status =
      output.writeAt(dataOffset + data.length(), std::string(static_cast<size_t>(padding), '\0'));
  if (!status.ok()) return outputFailed(status);
  return {};
}

}  // namespace fitsfloat
