#include "image/output_writer.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "image/background_writer.h"

namespace fitsfloat {
namespace {

constexpr std::string_view kBitpixCard = "BITPIX  =                  -32 /";
constexpr std::string_view kBzeroCard = "BZERO   =     0.00000000000E00 /";
constexpr std::string_view kBscaleCard = "BSCALE  =     1.00000000000E00 /";

// Samples converted and written per step: large writes, one buffer reused.
constexpr size_t kBlockSamples = size_t{1} << 18;

// Replaces the text from 1-based `position` on, cut at the end of the text.
void overwrite(std::string& text, int64_t position, std::string_view replacement) {
  if (position < 1 || static_cast<uint64_t>(position) > text.size()) return;
  auto offset = static_cast<size_t>(position - 1);
  size_t length = std::min(replacement.size(), text.size() - offset);
  text.replace(offset, length, replacement.substr(0, length));
}

std::string blankComment(int16_t blank) {
  std::string card = "COMMENT   BLANK = " + std::to_string(blank) +
                     " marked the null pixels of the integer data; they are NaN now";
  card.resize(80, ' ');
  return card;
}

}  // namespace

void rewriteOutputCards(FitsHeader& header, const HeaderInfo& info) {
  overwrite(header.text, info.bitpixCardPos, kBitpixCard);
  overwrite(header.text, info.bzeroCardPos, kBzeroCard);
  overwrite(header.text, info.bscaleCardPos, kBscaleCard);
  if (info.bitpix == 16) overwrite(header.text, info.blankCardPos, blankComment(info.blank));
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

  // The data go to dataStart whatever the header text's length: bytes in
  // between (a short last header block) stay zero. Two blocks take turns:
  // one is converted while the other is written.
  const auto dataOffset = static_cast<uint64_t>(dataStart - 1);
  const size_t blockBytes = static_cast<size_t>(std::min<int64_t>(sampleCount, kBlockSamples)) * 4;
  std::vector<unsigned char> blocks[2] = {std::vector<unsigned char>(blockBytes),
                                          std::vector<unsigned char>(blockBytes)};
  {
    BackgroundWriter writer(*output);
    int turn = 0;
    for (int64_t first = 0; first < sampleCount; first += kBlockSamples, turn ^= 1) {
      auto count = static_cast<size_t>(std::min<int64_t>(kBlockSamples, sampleCount - first));
      unsigned char* block = blocks[turn].data();
      status = pixels.convert(first, count, block);
      if (!status.ok()) return status;
      status = writer.write(dataOffset + static_cast<uint64_t>(first) * 4,
                            std::string_view(reinterpret_cast<const char*>(block), count * 4));
      if (!status.ok()) return writeFailed(status);
    }
    status = writer.finish();
    if (!status.ok()) return writeFailed(status);
  }

  status = output->writeAt(dataOffset + static_cast<uint64_t>(sampleCount) * 4,
                           std::string(static_cast<size_t>(padding), '\0'));
  if (!status.ok()) return writeFailed(status);
  status = output->close();
  return status.ok() ? status : writeFailed(status);
}

}  // namespace fitsfloat
